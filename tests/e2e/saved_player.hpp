#pragma once
// The player record as the game last wrote it to "save.kelmoran" in the driver's packs folder.

#include "e2e/driver.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace e2e {

inline kelmoran::player::Player read_save(const Driver& game) {
  std::ifstream in(game.packs_dir() / "save.kelmoran", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto p = kelmoran::player::Player::decode(text);
  EXPECT_TRUE(p) << "the save does not decode";
  return p ? *p : kelmoran::player::Player{};
}

}  // namespace e2e
