#pragma once
// The speech front end: a small handle every copy of which shares one transcript and one
// speech thread. This first version only trims and records texts; the speech thread and its
// backends replace the insides.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::speech {

class Speech {
public:
  // record: keep a transcript of every text sent; enabled: texts are passed on to speech.
  static Speech with_enabled(bool record, bool enabled);

  // Speaks a text, cutting off what is being said when interrupt is set.
  void send(const std::string& text, bool interrupt);
  void stop();
  void set_rate(float rate);
  void set_voice(std::uint64_t index);
  // Tells speech that a window exists (the backend choice is tried once more).
  void window_ready();
  // Tells speech the active interface language.
  void set_language(const std::string& code);

  // Every text sent while recording is on, in order.
  std::vector<std::string> transcript() const;
  std::string backend_name() const;
  bool enabled() const;

private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<std::string> transcript;
    std::string backend_name = "none";
    std::string language;
    bool enabled = true;
  };
  std::shared_ptr<Shared> shared_;
  bool record_transcript_ = false;
};

}  // namespace quorvane::speech
