#pragma once
// A scripted partner's end of the session link: what the session sends is kept, the events a
// test queues are handed over on the next read, and the link can be taken down.

#include "together/session.hpp"

#include <deque>
#include <vector>

namespace together_test {

class FakeLink final : public kelmoran::together::session::Link {
public:
  bool send(const kelmoran::together::session::Json& message) override {
    if (!open) return false;
    sent.push_back(message);
    return true;
  }
  std::vector<kelmoran::together::session::PeerEvent> events() override {
    std::vector<kelmoran::together::session::PeerEvent> out(events_in.begin(), events_in.end());
    events_in.clear();
    return out;
  }
  bool is_open() const override { return open; }
  void close() override {
    closed = true;
    open = false;
  }

  // The kinds ("t") of the messages sent so far.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m.value("t", std::string()));
    return out;
  }

  bool open = true;
  bool closed = false;
  std::vector<kelmoran::together::session::Json> sent;
  std::deque<kelmoran::together::session::PeerEvent> events_in;
};

}  // namespace together_test
