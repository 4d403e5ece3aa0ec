#pragma once
// Base64 with the standard alphabet. Encoding always pads; decoding accepts the text with
// its correct padding or with none, and refuses anything else, including a last character
// whose unused bits are not zero (so every text has one spelling).

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace kelmoran::state::base64 {

std::string encode(std::string_view bytes);
tl::expected<std::string, std::string> decode(std::string_view text);

}  // namespace kelmoran::state::base64
