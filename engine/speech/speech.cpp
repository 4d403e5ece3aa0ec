#include "speech/speech.hpp"

namespace quorvane::speech {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

}  // namespace

Speech Speech::with_enabled(bool record, bool enabled) {
  Speech s;
  s.shared_ = std::make_shared<Shared>();
  s.shared_->enabled = enabled;
  s.record_transcript_ = record;
  return s;
}

void Speech::send(const std::string& text, bool) {
  const std::string trimmed = trim(text);
  if (trimmed.empty() || !shared_) return;
  if (record_transcript_) {
    std::lock_guard lock(shared_->mutex);
    shared_->transcript.push_back(trimmed);
  }
}

void Speech::stop() {}
void Speech::set_rate(float) {}
void Speech::set_voice(std::uint64_t) {}
void Speech::window_ready() {}

void Speech::set_language(const std::string& code) {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->language = code;
}

std::vector<std::string> Speech::transcript() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->transcript;
}

std::string Speech::backend_name() const {
  if (!shared_) return "none";
  std::lock_guard lock(shared_->mutex);
  return shared_->backend_name;
}

bool Speech::enabled() const { return shared_ && shared_->enabled; }

}  // namespace quorvane::speech
