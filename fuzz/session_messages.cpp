// A partner's game sends whatever it likes: every reader the session applies to a message (its
// whole and text members, its "stats") takes any JSON without crashing, and gives figures within
// their bounds.
#include "together/peer_message.hpp"
#include "together/session.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace session = kelmoran::together::session;
  const auto message = kelmoran::together::peer::read_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  for (const char* name : {"levels", "run", "v", "seq"}) (void)session::unsigned_member(*message, name);
  for (const char* name : {"name", "reason", "text", "pack", "t"}) (void)session::text_member(*message, name);
  const auto it = message->find("stats");
  const auto* stats = it == message->end() ? nullptr : &*it;
  for (const std::uint64_t max_levels : {std::uint64_t{0}, std::uint64_t{3}, session::kMaxOfferedLevels}) {
    const auto s = session::Stats::clean(stats, max_levels);
    if (s.levels > max_levels || s.accuracy > 100 || s.actions > 100000) std::abort();
  }
  return 0;
}
