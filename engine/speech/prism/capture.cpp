/*
 * A speech backend that says nothing and records each call in one process-wide record, whose mutex
 * guards the setup and the call list and whose condition variable wakes test threads waiting on
 * calls the speech thread adds. configure and reset change the record's setup; open_capture copies
 * it when a backend is created, so each CaptureDriver keeps the setup it started with. Every
 * driver method first passes through enter, which runs the setup's hook; once the hook refuses,
 * that driver stays unresponsive and its later calls fail. With a speaking_time, spoken texts
 * queue in lines_ with computed end times, which is_speaking, stop and interrupting speech read.
 */
#include "speech/prism/capture.hpp"

#include "speech/prism/driver.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvane::speech::prism::capture {
namespace {

// The default feature mask of a Setup; features() later masks off the voice bits while the voices
// are not ready or not yet asked for.
constexpr std::uint64_t kAllFeatures = PRISM_FEATURE_SPEAK | PRISM_FEATURE_STOP | PRISM_FEATURE_INTERRUPT |
                                       PRISM_FEATURE_QUEUE | PRISM_FEATURE_SET_RATE | PRISM_FEATURE_GET_RATE |
                                       PRISM_FEATURE_SET_VOLUME | PRISM_FEATURE_LIST_VOICES |
                                       PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;

struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  Setup setup;
  std::vector<Call> calls;
};

// The function-local static is initialised once, safely across threads, so every caller shares one
// record.
Record& record() {
  static Record* r = new Record();  // never destroyed: a speech thread may still record at exit
  return *r;
}

// Notifies after unlocking, so each waiter in wait_for rechecks its test against the new call.
void add(Call c) {
  Record& r = record();
  {
    std::lock_guard lock(r.mutex);
    r.calls.push_back(std::move(c));
  }
  r.changed.notify_all();
}

class CaptureDriver final : public Driver {
public:
  explicit CaptureDriver(Setup s) : setup_(std::move(s)) {}
  // Recorded without enter, so even an unresponsive instance leaves a Free call when destroyed.
  ~CaptureDriver() override { add(Call{Kind::Free, setup_.name, {}, false, 0.0f, 0, {}}); }

  const std::string& name() const { return setup_.name; }

  bool responsive() override { return responsive_; }

  std::uint64_t features() override {
    // An unresponsive driver reports no features at all.
    if (!enter("features")) return 0;
    constexpr std::uint64_t kVoiceBits = PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
    // Example: voices_on_request set and request_voices not yet called gives the features without
    // the voice bits, plus VOICES_ON_REQUEST; once requested, a voices_ready that returns false
    // gives VOICES_COMING, and also VOICES_PENDING unless list_holds_speech returns false.
    if (setup_.voices_on_request && !requested_) return (setup_.features & ~kVoiceBits) | PRISM_FEATURE_VOICES_ON_REQUEST;
    if (setup_.voices_ready && !setup_.voices_ready()) {
      const bool holds = !setup_.list_holds_speech || setup_.list_holds_speech();
      return (setup_.features & ~kVoiceBits) | PRISM_FEATURE_VOICES_COMING | (holds ? PRISM_FEATURE_VOICES_PENDING : 0) |
             (setup_.voices_on_request ? PRISM_FEATURE_VOICES_ON_REQUEST : 0);
    }
    return setup_.features;
  }

  std::int32_t speak(const char* text, bool interrupt) override {
    if (!enter("speak")) return PRISM_ERROR_SPEAK_FAILURE;
    // A forced speak status returns before anything is recorded, so a failed speak leaves no Call.
    if (setup_.speak_status != 0) return setup_.speak_status;
    Call call{Kind::Speak, setup_.name, text, interrupt, 0.0f, 0, {}};
    // Cut before hear, so the interrupting text itself is never the one recorded as cut.
    if (interrupt) call.cut = cut_off();
    hear(text);
    add(std::move(call));
    return PRISM_OK;
  }

  std::int32_t stop() override {
    if (!enter("stop")) return PRISM_ERROR_INTERNAL;
    add(Call{Kind::Stop, setup_.name, {}, false, 0.0f, 0, cut_off()});
    return PRISM_OK;
  }

  std::int32_t is_speaking(bool* speaking) override {
    if (!enter("is_speaking")) return PRISM_ERROR_INTERNAL;
    // Without a speaking time every text is heard at once: nobody need wait for an end.
    if (!setup_.speaking_time) return Driver::is_speaking(speaking);
    // Finished lines are dropped first, so only texts still being heard count.
    drop_heard();
    *speaking = !lines_.empty();
    return PRISM_OK;
  }

  std::int32_t set_rate(float rate) override {
    if (!enter("set_rate")) return PRISM_ERROR_INTERNAL;
    setup_.rate = rate;
    add(Call{Kind::Rate, setup_.name, {}, false, rate, 0, {}});
    return PRISM_OK;
  }

  std::int32_t get_rate(float* rate) override {
    if (!enter("get_rate")) return PRISM_ERROR_INTERNAL;
    // Unset rate cannot be read; a set_rate call sets it, after which get_rate succeeds.
    if (!setup_.rate) return PRISM_ERROR_NOT_IMPLEMENTED;
    *rate = *setup_.rate;
    return PRISM_OK;
  }

  std::int32_t set_volume(float volume) override {
    if (!enter("set_volume")) return PRISM_ERROR_INTERNAL;
    add(Call{Kind::Volume, setup_.name, {}, false, volume, 0, {}});
    return PRISM_OK;
  }

  std::int32_t set_voice(std::uint64_t index) override {
    if (!enter("set_voice")) return PRISM_ERROR_INTERNAL;
    // Recorded before any check: a refused or out-of-range index still appears in calls(), e.g.
    // index 5 with the five default voices gives VOICE_NOT_FOUND and leaves current_voice
    // unchanged.
    add(Call{Kind::Voice, setup_.name, {}, false, 0.0f, index, {}});
    if (setup_.set_voice_status != 0) return setup_.set_voice_status;
    if (index >= setup_.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    setup_.current_voice = index;
    return PRISM_OK;
  }

  std::int32_t get_voice(std::uint64_t* index) override {
    if (!enter("get_voice")) return PRISM_ERROR_INTERNAL;
    if (!setup_.current_voice) return PRISM_ERROR_VOICE_NOT_FOUND;
    *index = *setup_.current_voice;
    return PRISM_OK;
  }

  std::int32_t language(const char** language) override {
    if (!enter("language")) return PRISM_ERROR_INTERNAL;
    if (!setup_.language) return PRISM_ERROR_NOT_IMPLEMENTED;
    *language = setup_.language->c_str();
    return PRISM_OK;
  }

  std::int32_t request_voices() override {
    if (!enter("request_voices")) return PRISM_ERROR_INTERNAL;
    if (!setup_.voices_on_request) return PRISM_ERROR_NOT_IMPLEMENTED;
    // Only the first request records ListVoices; repeated requests succeed without a new call.
    if (!requested_) add(Call{Kind::ListVoices, setup_.name, {}, false, 0.0f, 0, {}});
    requested_ = true;
    return PRISM_OK;
  }

  std::int32_t count_voices(std::uint64_t* count) override {
    if (!enter("count_voices")) return PRISM_ERROR_INTERNAL;
    if (setup_.count_status != 0) return setup_.count_status;
    *count = setup_.voices.size();
    return PRISM_OK;
  }

  std::int32_t voice_name(std::uint64_t index, const char** name) override {
    if (!enter("voice_name")) return PRISM_ERROR_INTERNAL;
    if (index >= setup_.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    // Compares only when unreadable_name is set, so an unset value never matches an index.
    if (setup_.unreadable_name == index) return PRISM_ERROR_INTERNAL;
    *name = setup_.voices[index].name.c_str();
    return PRISM_OK;
  }

  std::int32_t voice_language(std::uint64_t index, const char** language) override {
    if (!enter("voice_language")) return PRISM_ERROR_INTERNAL;
    if (index >= setup_.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    if (setup_.unreadable_language == index) return PRISM_ERROR_INTERNAL;
    const auto& lang = setup_.voices[index].language;
    *language = lang ? lang->c_str() : nullptr;
    return lang ? PRISM_OK : PRISM_ERROR_NOT_IMPLEMENTED;
  }

private:
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string text;
    Clock::time_point end;
  };

  // A text joins the lines being heard, after the last of them.
  void hear(const char* text) {
    if (!setup_.speaking_time) return;
    drop_heard();
    // Example: with 100 ms per text, two texts handed over at t0 end at t0+100 ms and t0+200 ms; a
    // text after a silence starts at now.
    const Clock::time_point start = lines_.empty() ? Clock::now() : lines_.back().end;
    lines_.push_back(Line{text, start + setup_.speaking_time(text)});
  }

  // Pops lines whose end is at or before now, oldest first, stopping at the first still being
  // heard.
  void drop_heard() {
    const Clock::time_point now = Clock::now();
    while (!lines_.empty() && !(now < lines_.front().end)) lines_.pop_front();
  }

  // Silences everything; the text that was being heard, if any.
  std::string cut_off() {
    drop_heard();
    std::string cut = lines_.empty() ? std::string() : lines_.front().text;
    lines_.clear();
    return cut;
  }

  bool enter(std::string_view call) {
    // Once false, responsive_ is never set back, even if the hook later returns true.
    if (setup_.hook && !setup_.hook(call)) responsive_ = false;
    return responsive_;
  }

  Setup setup_;
  bool responsive_ = true;
  bool requested_ = false;  // the voices were asked for
  std::deque<Line> lines_;  // being heard, oldest first (only with a speaking time)
};

}  // namespace

// Five voices in this order; the default current_voice of 0 selects the first.
Setup::Setup()
    : features(kAllFeatures),
      voices{{"English (America)", "en-us"},
             {"English (Great Britain)", "en-gb"},
             {"Spanish (Spain)", "es"},
             {"Portuguese (Brazil)", "pt-br"},
             {"Portuguese (Portugal)", "pt"}} {}

// Drivers already created hold their own copies, so only later open_capture calls see this.
void configure(Setup setup) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.setup = std::move(setup);
}

void reset() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.setup = Setup();
  r.calls.clear();
}

// Returns a copy taken under the lock, so callers read it without holding the mutex.
std::vector<Call> calls() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.calls;
}

std::vector<std::string> spoken() {
  std::vector<std::string> out;
  for (const Call& c : calls())
    if (c.kind == Kind::Speak) out.push_back(c.text);
  return out;
}

bool wait_for(const std::function<bool(const std::vector<Call>&)>& test, std::chrono::milliseconds limit) {
  Record& r = record();
  std::unique_lock lock(r.mutex);
  // The test runs with the record's mutex held, so it must not call calls() or anything else that
  // locks the record; on timeout the test's last answer is returned.
  return r.changed.wait_for(lock, limit, [&] { return test(r.calls); });
}

bool library_fails() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.setup.library_fails;
}

const char* instance_name(const Driver& driver) {
  // Precondition: the driver came from open_capture; any other Driver makes this cast undefined.
  return static_cast<const CaptureDriver&>(driver).name().c_str();
}

}  // namespace quorvane::speech::prism::capture

namespace quorvane::speech::prism {

Probe open_capture(Shared&) {
  // Copied under the lock and released before the driver is built, so a concurrent configure
  // cannot change this backend's setup afterwards.
  capture::Setup setup;
  {
    capture::Record& r = capture::record();
    std::lock_guard lock(r.mutex);
    setup = r.setup;
  }
  if (!setup.available) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "capture set as unavailable"};
  return Probe{std::make_unique<capture::CaptureDriver>(std::move(setup)), PRISM_OK, {}};
}

}  // namespace quorvane::speech::prism
