/*
 * Sends one chat line to the partner, refusing it first when the previous line went out less than
 * kChatInterval seconds ago. The send time is stored only after session.send succeeds, so a
 * cancelled, empty or unsent line starts no new wait.
 */
#include "together/chat.hpp"

#include "together/text.hpp"
#include "ui/ops.hpp"

#include <cmath>

namespace kelmoran::together::session {

using kelmoran::text::tr;
namespace ops = ui::ops;

script::Task<void> compose_chat(script::Script s, Session session) {
  auto state = session.state;
  if (state->last_chat_sent) {
    const double elapsed = state->clock() - *state->last_chat_sent;
    if (elapsed < kChatInterval) {
      // The wait is said in whole seconds, rounded up and never below one: 2.9 s elapsed leaves
      // 0.1, said as 1.
      const double wait = std::fmax(1.0, std::ceil(kChatInterval - elapsed));
      ops::t(s, tr("t-chat-too-fast").arg("seconds", wait));
      co_return;
    }
  }
  std::optional<std::string> typed = co_await ops::prompt(s, tr("t-chat-label"), "", std::nullopt, kMaxChatChars);
  if (!typed) co_return;
  const std::string line = text::clean_chat(*typed);
  if (line.empty()) {
    ops::t(s, tr("t-chat-empty"));
    co_return;
  }
  Json message = Json::object();
  message["t"] = "chat";
  message["text"] = line;
  if (!session.send(message)) {
    ops::t(s, tr("t-link-lost"));
    co_return;
  }
  state->last_chat_sent = state->clock();
  co_await ops::play(s, "ui/menuSelector");
  ops::t(s, tr("t-chat-sent").arg("text", line));
}

}  // namespace kelmoran::together::session
