#pragma once
// The game's one global state, kept in the engine context: the player record the save holds,
// the packs folder (also the folder of the save), the current pack, the fallback save folder,
// two cells shared with background threads, and the one-shot flags flows use to tell each other
// what happened. Everything but the two shared cells is main-thread only.

#include "state/player.hpp"
#include "state/save.hpp"
#include "state/save_worker.hpp"
#include "text.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvane {
class Ctx;
}
namespace quorvane::storage {
class Storage;
}

namespace kelmoran::state {

// The newest program version the pack server reported; written by a background check.
struct LatestVersion {
  std::mutex mutex;
  std::optional<std::string> value;

  void set(std::string v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

// What a save attempt did, for the context wrapper and the tests.
struct SaveOutcome {
  bool ok = false;
  bool to_fallback = false;
  std::string error;  // the first error's message when it failed
  // The record was too large to be saved within this bound (nothing was written).
  std::optional<std::size_t> over_bound;
};

class Beat {
public:
  Beat(std::filesystem::path packs_dir, std::optional<std::filesystem::path> fallback_dir);

  // Makes the named pack current: `pack` = name, `pack_dir` = packs_dir/name. Nothing is saved.
  // A name that is not one plain folder name (from a hand-edited or imported save, say) would
  // point outside the packs folder; it is treated as a missing pack, so "default" becomes current.
  void set_pack(const std::string& name);
  // Keeps the current pack when its folder holds "bpm.txt"; otherwise makes "default" current
  // and answers whether that one is installed. `player.pack` is not changed.
  bool ensure_pack();

  player::Player player;
  std::optional<std::uint64_t> save_timer;
  std::filesystem::path packs_dir;
  std::string pack = "default";
  std::filesystem::path pack_dir;
  std::optional<std::filesystem::path> fallback_dir;
  std::shared_ptr<LatestVersion> latest_version = std::make_shared<LatestVersion>();
  std::shared_ptr<std::atomic<std::uint32_t>> open_games = std::make_shared<std::atomic<std::uint32_t>>(0);
  bool pack_boot_pending = false;
  bool pack_switched = false;
  bool promo_offered = false;
  bool logo_passed = false;
  bool runs_counted = false;
  bool pack_dir_pinned = false;
  bool save_error_reported = false;
  // The damaged main save found at start could not be set aside: saving must set it aside first.
  bool damaged_save_in_place = false;
  // A save that went to the fallback folder has already been spoken; cleared by a save that
  // did not, so the player hears one message per run of fallback saves.
  bool save_fallback_reported = false;
  // The durable writes run here, off the frame; their outcomes are collected once a frame by
  // the timer `save_collector` while any are outstanding.
  std::shared_ptr<SaveWorker> saves = std::make_shared<SaveWorker>();
  std::optional<std::uint64_t> save_collector;
  // Saves whose outcome a flow awaits (it speaks a failure itself), and their outcomes once known.
  std::set<std::uint64_t> saves_awaited;
  std::map<std::uint64_t, SaveOutcome> save_outcomes;
  // The start's backup refresh, queued before any save: its failure is logged, never spoken.
  std::optional<std::uint64_t> backup_ticket;
  // The longest save text written: kMaxSaveBytes, unless a test shortened it to see a record
  // refused without building one of that size.
  std::size_t save_bound = player::kMaxSaveBytes;
  // The longest text export puts on the clipboard and import takes from it: the platform's own
  // limit (`platform::clipboard_limit`) for export and a save's own for import, unless a test
  // shortened both, to see a record refused without building one of that size.
  std::optional<std::size_t> clipboard_bound;
  // How long an import waits for the clipboard in all, and how long the rest of a text it stopped
  // taking is still received, unread: a minute each, unless a test shortened them, to see an owner
  // that sends a byte a second outlast them.
  std::optional<std::chrono::milliseconds> import_wait_limit;
  std::optional<std::chrono::milliseconds> paste_let_go;
  // How long the speech settings wait for the voice list in one go before asking again: as long
  // as the speech thread holds the question, unless a test shortened it, to see a wait that runs
  // out before the thread answers.
  std::optional<std::chrono::milliseconds> voice_list_wait;
};

inline constexpr std::string_view kPackDirectoryKey = "packDirectory";
inline constexpr std::string_view kFallbackSaveKey = "fallbackSavePath";

// The probe file is_writable makes and removes at once.
inline constexpr std::string_view kWriteProbeName = ".kelmoran-write-test";
// Whether a probe file can be written in the folder (false for anything but a folder).
bool is_writable(const std::filesystem::path& path);
// The home folder joined with "kelmpacks" (the relative "kelmpacks" without a home).
std::filesystem::path default_packs_dir();

// Chooses the packs folder: `KELMORAN_PACKS` when set (unchanged; empty means the current
// folder), else the stored "packDirectory" when writable, else the default (then stored).
std::filesystem::path resolve_packs_dir(quorvane::Ctx& ctx);
std::filesystem::path resolve_packs_dir(const char* env_value, quorvane::storage::Storage& storage);
void remember_packs_dir(quorvane::Ctx& ctx, const std::filesystem::path& path);

// The fallback save folder searched at start: the stored "fallbackSavePath" when it is present
// and not empty, else the default packs folder, where a failed save goes. Recording the fallback
// can fail with the very disk that made the save fall back, so the setting alone is not enough.
std::filesystem::path start_fallback_dir(const quorvane::storage::Storage& storage);

// Builds the state the way the start flow does: the resolved packs folder and the fallback
// folder of `start_fallback_dir`.
Beat create_beat(quorvane::Ctx& ctx);

bool ensure_pack(quorvane::Ctx& ctx);

// Steps the music volume by delta within 0..1, sets the "music" bus, schedules a save and
// speaks the percentage.
void change_music_volume(quorvane::Ctx& ctx, double delta);

// How a save's outcome reaches the player: spoken by the game ("save-fallback", "save-write-error",
// each once per run of them), or kept for the flow that awaits it, which speaks a failure itself.
enum class SaveReport { Spoken, Awaited };
// What the player hears of a failed save: "save-too-large" with the bound in megabytes when the
// record was too large to be saved, else "save-write-error" with the error.
::kelmoran::text::Text save_failure_text(const SaveOutcome& outcome);
// Queues a save of the player under `name` in the packs folder, falling back once to the default
// packs folder: the writer encodes a copy of the record taken now. Returns the write's ticket.
// Never fails itself.
std::uint64_t save_to(quorvane::Ctx& ctx, std::string_view name, SaveReport report = SaveReport::Spoken);
// A debounced save of "save.kelmoran", 0.5 s after the last call.
void save_soon(quorvane::Ctx& ctx);
// Applies the outcomes of finished writes and answers whether every queued save is written.
bool saves_settled(quorvane::Ctx& ctx);
// The outcome of an awaited save once it is written and applied (then forgotten); none before.
// Flows await it frame by frame.
std::optional<SaveOutcome> save_outcome(quorvane::Ctx& ctx, std::uint64_t ticket);
// Waits (blocking) for the queued saves, then applies their outcomes: for tests, which look at
// the disk right after a frame.
void settle_saves(quorvane::Ctx& ctx);
// The last wait before the process leaves: a debounced save still pending is written now, then
// the queued saves, their outcomes applied (a fallback folder is still recorded), then the
// settings store's pending write, all within kSaveDrainLimit.
void settle_saves_at_exit(quorvane::Ctx& ctx);

// The save without the context, written at once on the calling thread: the write and the
// fallback, remembering the fallback folder in the store. Logs, but neither speaks nor touches timers.
SaveOutcome write_save(Beat& beat, quorvane::storage::Storage& storage, std::string_view name);
// The write a save asks for (a copy of the record, which the writer encodes, the packs folder and
// the fallback folder); a record that cannot be encoded within the bound is refused by the writer,
// so the old save stays. Hands the damaged save found at start over to the writer.
SaveJob save_job(Beat& beat, std::string_view name);
// The main thread's part of a finished write: a save that fell back remembers the fallback
// folder in the state and the store.
SaveOutcome note_save(Beat& beat, quorvane::storage::Storage& storage, const SaveResult& result);

// Makes a folder the current pack directly (the settings, learning and editor flows): the pack
// is named after the folder, kept on the next pack preparation, announced by its boot sound,
// saved, and all sounds stop.
void use_pack_folder(quorvane::Ctx& ctx, const std::filesystem::path& folder);
// Chooses an installed pack by name (the shop): the same, but the folder is packs_dir/name and
// the next pack preparation rebuilds it from the player's record.
void choose_pack(quorvane::Ctx& ctx, const std::string& name);
// The two halves of `choose_pack` for a purchase, whose coins and pack must reach the disk in one
// save: the pack made owned and current without saving (false, changing nothing, for a name that
// is not a plain folder name), and, once the payment has been told, every sound stopped.
bool select_pack(quorvane::Ctx& ctx, const std::string& name);
void stop_for_pack(quorvane::Ctx& ctx);
// Puts an imported record in place of the player and saves it at once (which also cancels a
// pending debounced save). Nothing else changes.
void replace_player(quorvane::Ctx& ctx, player::Player imported);
// Makes another folder the packs folder (the settings flow, after loading the save found there
// with `player::load`): remembers it, takes the loaded record when there was one (else keeps the
// current record) and saves into the new folder. The current pack is rebuilt at the next preparation.
void switch_packs_dir(quorvane::Ctx& ctx, const std::filesystem::path& folder, std::optional<player::Player> loaded);
// The pack preparation before a run: keeps a pinned folder once, else makes the player's pack
// current; then `ensure_pack`.
bool prepare_pack(quorvane::Ctx& ctx);

// The start-up load step: loads the save into the state and answers what it found.
player::StartupLoad load_at_start(quorvane::Ctx& ctx);
// The normalisation right after loading: clamps the music volume, resets an unknown key layout,
// raises negative safeguards, forgets pack names that are not plain folder names, makes the
// player's pack current, sets the music bus and saves.
void normalise_after_load(quorvane::Ctx& ctx);
// The same on the record alone (testable without a context): also what an imported record or
// one loaded from another packs folder goes through.
void normalise_player(player::Player& p);

}  // namespace kelmoran::state
