#pragma once
// Installed level packs: a folder is a pack when it holds "bpm.txt", whose comma-separated
// entries are the beat lengths of its levels in milliseconds (entry 0 belongs to no level).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmoran::pack {

// The beat length used for an entry that is not a positive finite number, so the numbering
// of the entries after it is kept.
inline constexpr double kDefaultBeatMs = 500.0;
// A "bpm.txt" larger than this is not read, so the folder is no pack. A real one holds a few
// hundred bytes (even ten thousand levels fit in 64 KiB); a huge one would freeze a menu while
// it is split and parsed.
inline constexpr std::size_t kMaxBpmBytes = std::size_t{1} << 20;

struct Pack {
  std::string name;              // the folder's last component (lossy), empty when it has none
  std::filesystem::path dir;     // the folder as given
  std::vector<double> bpms;      // one per entry of "bpm.txt", trailing empty entry included
  std::uint32_t levels = 0;
  std::uint32_t actions = 0;     // 0 to 9

  // Absent when "bpm.txt" cannot be read as UTF-8 text.
  static std::optional<Pack> load(const std::filesystem::path& dir);
};

// One line of the installed-pack list.
struct Installed {
  std::string name;
  std::string bpm;  // the whole text of its "bpm.txt"
  std::uint32_t music = 0;
};

// The pure readers behind "bpm.txt", exposed for the fuzzer and the tests.
std::uint32_t level_count(std::string_view bpm_text);
std::vector<double> beat_lengths(std::string_view bpm_text);

// The level count of packs_dir/name; 0 when its "bpm.txt" cannot be read or the name is not
// one plain folder name.
std::uint32_t pack_levels(const std::filesystem::path& packs_dir, std::string_view name);
// Whether packs_dir/name/"bpm.txt" is a file; false for an empty or unsafe name.
bool has_pack(const std::filesystem::path& packs_dir, std::string_view name);
// The highest k in 1..9 with "a<k>.ogg" in the folder (gaps allowed), 0 when none.
std::uint32_t count_actions(const std::filesystem::path& dir);
// Files whose name contains "music" in the folder tree; links are not followed and the walk
// stops at a fixed depth.
std::uint32_t count_music(const std::filesystem::path& dir);

// Installed packs with at least one level, sorted by sort_key of the name.
std::vector<std::pair<std::string, std::uint32_t>> playable(const std::filesystem::path& packs_dir);
// Every installed pack whose "bpm.txt" reads, sorted by sort_key of the name.
std::vector<Installed> installed(const std::filesystem::path& packs_dir);

// The owner named in the temporaries of the game's durable writes inside pack folders
// (quorvane::storage::temp_beside: ".bpm.txt.kelmoran-tmp").
inline constexpr std::string_view kWriteOwner = "kelmoran";
// Removes from every pack folder of the packs folder the temporaries of the game's writes that
// never finished (a "bpm.txt" whose write was killed, say). For the start, before anything can
// write into a pack.
void remove_write_leftovers(const std::filesystem::path& packs_dir);

// Lower-cased, decomposed, combining marks removed; then the name itself to break ties.
std::pair<std::string, std::string> sort_key(std::string_view name);

}  // namespace kelmoran::pack
