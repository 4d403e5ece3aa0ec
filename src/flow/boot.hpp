#pragma once
// What runs once at start, before the main menu: the game state, the logo, loading the save or
// welcoming a new player, the player's language and speech settings, and the background check
// of the newest program version.

#include "script/script.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelmoran::flow::boot {

// Builds the game state in the context (replacing any earlier one): the given packs folder, else
// the resolved one, and the fallback save folder searched at start.
void create_state(quorvane::Ctx& ctx, std::optional<std::filesystem::path> packs);

// Plays the logo ("logo", half gain) until it ends or the player cuts it with Space, Escape or
// Enter; D pressed meanwhile is remembered. Cutting it makes the pack's boot sound due.
script::Task<void> logo(script::Script s);

// Loads the save, or runs the first-run dialogue; applies the player's settings, saves, counts
// the run and starts the version check.
script::Task<void> startup(script::Script s);

// The welcome of a new player (the save was missing, or damaged and set aside as `damaged`).
script::Task<void> first_run(script::Script s, std::optional<std::string> damaged);

// Starts the background check of the newest version; the answer lands in the state's cell.
script::Task<void> fetch_latest_version(script::Script s);

// Switches the interface, the stored "language" setting, the player record and speech to
// language 1 (English), 2 (Spanish) or 3 (Portuguese). The caller saves the player.
void set_language(quorvane::Ctx& ctx, std::uint8_t lang);
// The language to use: `explicit_lang` when 1..3, else QUORVANE_LANG, else the player's, else
// the active locale when Spanish or Portuguese, else English (the same rule without a context).
std::uint8_t choose_language(std::uint8_t explicit_lang, const char* env, std::optional<std::int64_t> saved,
                             const std::string& active);
// `choose_language` over the context, then `set_language`.
script::Task<void> apply_language(script::Script s, std::uint8_t explicit_lang);
// Gives the speech engine the player's saved rate (clamped to 0..1) and voice (matched by exact
// name). Asks the speech thread first, waiting up to its 2 s limit.
void apply_speech_settings(quorvane::Ctx& ctx);

}  // namespace kelmoran::flow::boot
