#pragma once
// Whether a pack name from the server may become a folder name in the packs folder.

#include <cstddef>
#include <string_view>

namespace kelmoran::api {

// What the game keeps in the packs folder besides packs: the save and its companions
// ("save.kelmoran", "save.kelmbackup", their temporary and set-aside copies, the old "save.kelm")
// and its own working files (the write probe, installation staging folders).
inline constexpr std::string_view kSaveFilePrefix = "save.kelm";
inline constexpr std::string_view kWorkFilePrefix = ".kelmoran";

// Whether `name` is `prefix` followed by the six letters or digits that mkstemp and mkdtemp put in
// place of "XXXXXX": a fresh name the game made for a file or folder of its own.
bool is_unique_name(std::string_view name, std::string_view prefix);

// The longest file name the file systems a packs folder lives on take, in bytes: a longer name
// can never be a folder.
inline constexpr std::size_t kPackNameMaxBytes = 255;

// False for a name longer than kPackNameMaxBytes, that is empty or only white space, "." or "..", holds "/", "\", ":" or a
// control character (U+0000 to U+001F, U+007F to U+009F), is not valid UTF-8, or begins like one
// of the game's own files (kSaveFilePrefix, kWorkFilePrefix): installing such a pack would
// replace the player's save. Leading and trailing spaces stay part of an accepted name.
bool safe_pack_name(std::string_view name);

}  // namespace kelmoran::api
