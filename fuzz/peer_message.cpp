// A partner's game sends whatever it likes over the data channel. Reading it either drops it or
// gives an object whose "t" is a string that writes back to JSON; the text cleaning the session
// applies to its members never fails either.
#include "base/utf8.hpp"
#include "together/peer_message.hpp"
#include "together/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = kelmoran::together::peer::read_message(bytes);
  if (message) {
    if (!message->is_object() || !(*message)["t"].is_string()) std::abort();
    (void)message->dump();
  }
  using namespace kelmoran::together::text;
  // What is spoken is valid UTF-8 with no space at either end.
  const auto spoken = [](const std::string& s) {
    return quorvane::base::is_valid_utf8(s) && (s.empty() || (s.front() != ' ' && s.back() != ' '));
  };
  const auto name = clean_name(bytes);
  if (name && (name->empty() || !spoken(*name))) std::abort();
  // A chat line is tidied and then cut to 200 characters: the cut may end it in a space, never
  // begin it with one, and never leaves two in a row.
  const std::string chat = clean_chat(bytes);
  if (!quorvane::base::is_valid_utf8(chat) || chat.starts_with(' ') || chat.find("  ") != std::string::npos) std::abort();
  std::size_t characters = 0;
  for (std::size_t at = 0; at < chat.size(); ++characters) (void)quorvane::base::next_code_point(chat, at);
  if (characters > 200) std::abort();
  if (const auto pack = pack_name(bytes)) {
    if (pack->empty() || *pack == "." || *pack == ".." || pack->find('/') != std::string::npos) std::abort();
  }
  return 0;
}
