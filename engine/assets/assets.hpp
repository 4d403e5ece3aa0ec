#pragma once
// Finding the assets folder ("sounds", "locales" and the game's "docs").

#include <filesystem>
#include <optional>

namespace quorvane::assets {

// QUORVANE_ASSETS when it names a folder; else the first of "assets", "../Resources/assets",
// "../assets" and "../../assets" beside the program that holds "sounds" or "locales"; else the
// development folder when it exists; else the relative path "assets".
std::filesystem::path locate(const std::optional<std::filesystem::path>& dev_dir);

// The same search beside a given program folder (tests).
std::filesystem::path locate_from(const std::optional<std::filesystem::path>& exe_dir,
                                  const std::optional<std::filesystem::path>& dev_dir);

}  // namespace quorvane::assets
