#pragma once
// What the music quiz reads from the packs folder before it starts: the pack classes (copies of
// one pack answer as one) and the pool of music pieces, each with its fingerprint. All of it
// reads files, so it runs on a worker thread; nothing here touches the game state.
//
// A fingerprint is "<size>:<hash>": the file's whole size in decimal and the SipHash-1-3 (zero
// key) of at most its first 32 KiB as 16 lower-case hex digits. Only what really lies inside the
// packs folder is read: a pack folder or a sound that is a symbolic link, and anything that is
// not a regular file, gives nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmoran::minis::quiz {

// The bytes hashed of each file: its start only, so a long piece of music costs no more.
inline constexpr std::size_t kPrintBytes = 32768;

// SipHash-1-3 under the all-zero 128-bit key.
std::uint64_t siphash13(std::string_view bytes);

// The fingerprint of a regular file (not followed when it is a link); none when it is missing,
// empty, not a regular file or cannot be read to the end of its hashed part.
std::optional<std::string> fingerprint(const std::filesystem::path& file);

// A pack name reduced for grouping: lower-cased, accents dropped, a numbered-copy ending "(3)"
// and trailing copy words ("copy", "copia", "duplicate", "duplicado") cut, then only ASCII
// letters and digits kept. May be empty.
std::string normalise(std::string_view name);

// Pack name -> its class representative, one entry per name: two packs share a class when their
// probed sounds have the same fingerprints or their names normalise alike (and so on through
// chains of such pairs). The representative is one of the class's names: where two groups meet,
// the later pack's whole group joins the group of the earlier pack it matched.
std::map<std::string, std::string> pack_classes(const std::filesystem::path& packs_dir,
                                                const std::vector<std::string>& names);

// The root of a name in a parent map; the name's own entry is pointed straight at it.
std::string find(std::map<std::string, std::string>& parents, const std::string& name);

// One question of the quiz: a piece of music of a pack.
struct Song {
  std::string pack;
  std::string stem;  // the file name without ".ogg"
  std::optional<std::string> fingerprint;

  bool operator==(const Song&) const = default;
};

struct Scan {
  std::map<std::string, std::string> classes;
  // Per pack in the order given: "<k>music" for k = 1 .. its best level, then "loop", "fail",
  // each only when it is a regular file.
  std::vector<Song> songs;
};

// The classes and the music pool of the packs (name, best level), read in one pass: each pack
// folder is listed once, whatever its best level claims, and each file is fingerprinted once.
Scan scan(const std::filesystem::path& packs_dir, const std::vector<std::pair<std::string, std::int64_t>>& packs);

}  // namespace kelmoran::minis::quiz
