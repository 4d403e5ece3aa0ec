/*
 * Searches for the assets folder in a fixed order and returns the first folder that passes its
 * test, or a relative path when none does.
 */
#include "assets/assets.hpp"

#include <cstdlib>
#include <system_error>

namespace quorvane::assets {
namespace {

bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

std::optional<std::filesystem::path> exe_folder() {
  std::error_code ec;
  // Linux only: /proc/self/exe resolves to the running program, and any error leaves out the
  // candidates beside it.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::filesystem::path locate_from(const std::optional<std::filesystem::path>& exe_dir,
                                  const std::optional<std::filesystem::path>& dev_dir) {
  if (const char* env = std::getenv("QUORVANE_ASSETS"); env != nullptr && is_dir(env)) return env;
  if (exe_dir) {
    for (const char* rel : {"assets", "../Resources/assets", "../assets", "../../assets"}) {
      const auto candidate = *exe_dir / rel;
      // A candidate counts only if it holds sounds or locales, so an empty assets folder is passed
      // over.
      if (is_dir(candidate / "sounds") || is_dir(candidate / "locales")) return candidate;
    }
  }
  if (dev_dir && is_dir(*dev_dir)) return *dev_dir;
  // Relative, so it is resolved against the working directory.
  return "assets";
}

std::filesystem::path locate(const std::optional<std::filesystem::path>& dev_dir) {
  return locate_from(exe_folder(), dev_dir);
}

}  // namespace quorvane::assets
