// The committed game sounds (written by tools/make-sounds) all decode and are not silent.
#include "audio/library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quorvane::audio::Library;

TEST(LibraryAssets, EveryShippedSoundDecodes) {
  const fs::path sounds = fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds";
  Library lib;
  ASSERT_GT(lib.register_dir(sounds), 0u);
  for (const auto& name : lib.names()) {
    auto sound = lib.get(name);
    ASSERT_TRUE(sound) << name;
    float peak = 0;
    for (float s : sound->samples) peak = std::fmax(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f) << name;
    EXPECT_LE(peak, 1.0f) << name;
  }
  EXPECT_TRUE(lib.has("ui/menuMove"));
  EXPECT_TRUE(lib.has("ui/textOpen"));
}

}  // namespace
