#pragma once
// What the player hears of the economy and the missions: cash changes announced with their
// sounds, safeguards and achievements read out, missions brought up to date with each level-up
// announced. The rules and the record changes are the state's (state/economy.hpp,
// state/missions.hpp); these script operations make the change in a context action, which saves
// it at once, and only then speak, so closing the game mid-announcement loses nothing. Flows
// await them, so an announcement has finished before the flow goes on.

#include "script/script.hpp"
#include "state/economy.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmoran::economy {

// Seconds between the spoken cash change and its sound, and after the sound.
inline constexpr double kCashSoundDelay = 0.6;
inline constexpr double kCashAfterSound = 1.5;

// Changes the cash by gain − cost and announces it ("youwin"/"youlose" with the amount and the
// new total, then "morecash"/"lesscash"); a change of zero is saved but not announced. What the
// change pays for or comes with (`grant`) is applied in the same action and saved with it, before
// anything is said.
script::Task<void> add_cash(script::Script s, std::int64_t gain, std::int64_t cost, bool keep_balance = false,
                            Grant grant = {});
// Grants safeguards and reads "safeget" to the player; nothing for a count below 1.
script::Task<void> safeget(script::Script s, std::int64_t count);
// Adds to a statistics counter and saves. Nothing is announced.
script::Task<void> increase(script::Script s, std::string name, std::int64_t amount);
// Awards an achievement once and reads its name and text. An achievement already earned is read
// again only with `reread` (the achievements menu); otherwise nothing happens and the answer is false.
script::Task<bool> get_ach(script::Script s, std::string id, bool reread);

// Seconds between the mission sound and the reading of the new level.
inline constexpr double kMissionSoundDelay = 0.8;

// Levels up every mission, announces each level-up ("missionSound", then "mission-next"), and
// returns the progress line of every started mission, in table order.
script::Task<std::vector<text::Text>> check_missions(script::Script s);

}  // namespace kelmoran::economy
