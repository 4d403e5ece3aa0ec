#include "timers/timers.hpp"

#include <algorithm>
#include <variant>

namespace quorvane::timers {

std::uint64_t Timers::later(double delay, Callback callback) {
  const std::uint64_t id = ++next_id_;
  timers_.push_back(Timer{false, 0.0, std::move(callback), id, now_ + delay});
  return id;
}

std::uint64_t Timers::every(double interval, Callback callback) {
  const std::uint64_t id = ++next_id_;
  timers_.push_back(Timer{true, interval, std::move(callback), id, now_ + interval});
  return id;
}

void Timers::cancel(std::uint64_t id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; }),
                timers_.end());
}

void Timers::take(Ctx& ctx, double dt) {
  now_ += dt;
  // Collect first: one-shots leave the list (the last timer takes their place), repeating timers
  // move their due on by one interval and are noted by id.
  std::vector<std::variant<Callback, std::uint64_t>> noted;
  std::size_t k = 0;
  while (k < timers_.size()) {
    Timer& t = timers_[k];
    if (t.due > now_) {
      ++k;
    } else if (t.repeat) {
      t.due += t.interval;
      noted.emplace_back(t.id);
      ++k;
    } else {
      Callback cb = std::move(t.callback);
      if (k + 1 != timers_.size()) timers_[k] = std::move(timers_.back());
      timers_.pop_back();
      noted.emplace_back(std::move(cb));
    }
  }

  auto find = [this](std::uint64_t id) {
    return std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
  };
  for (auto& item : noted) {
    if (auto* cb = std::get_if<Callback>(&item)) {
      Callback once = std::move(*cb);
      if (once) once(ctx);
      continue;
    }
    const std::uint64_t id = std::get<std::uint64_t>(item);
    auto it = find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier callback of this frame
    Callback cb = std::move(it->callback);
    it->callback = [](Ctx&) {};
    if (cb) cb(ctx);
    // The list may have changed under the callback: look the id up again.
    it = find(id);
    if (it != timers_.end()) it->callback = std::move(cb);
  }
}

}  // namespace quorvane::timers
