#pragma once
// Small fixtures shared by the game-state tests: a temporary folder, file helpers, and a scope
// that moves the home folder (which decides the default packs folder) somewhere of the test's own.

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace state_fixtures {

namespace fs = std::filesystem;

using test_support::TempDir;

class HomeScope : public test_support::ScopedEnv {
public:
  explicit HomeScope(const fs::path& home) : ScopedEnv("HOME", home.c_str()) {}
};

inline void put(const fs::path& p, std::string_view bytes = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace state_fixtures
