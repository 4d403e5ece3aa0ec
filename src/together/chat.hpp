#pragma once
// Writing a chat line to the partner during a session: while following the partner's turn or
// waiting between runs (never during one's own level or inside a menu).

#include "script/script.hpp"
#include "together/session.hpp"

namespace kelmoran::together::session {

// Lines closer together than this are refused here before the partner's spacing drops them.
inline constexpr double kChatInterval = 3.0;
inline constexpr std::size_t kMaxChatChars = 200;

// Asks for a line, cleans it and sends it; says why when nothing was sent. The session's
// message handling goes on while the prompt is open.
script::Task<void> compose_chat(script::Script s, Session session);

}  // namespace kelmoran::together::session
