#pragma once
// What the player hears of a failed server call: the server's own message as it came, or, for a
// failure on the way to the server, that kind's text in the player's language (the transfer
// library's English text is for the log only).

#include "api/error.hpp"
#include "text.hpp"

namespace kelmoran::api {

text::Text reason_text(const ApiError& error);

}  // namespace kelmoran::api
