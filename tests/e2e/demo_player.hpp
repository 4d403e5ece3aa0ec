#pragma once
// A returning player of the demo pack, for the tests of the main menu's flows: the demo pack
// installed as "default", a save written before start-up (with a language and the two-player
// introduction already heard, so the game goes straight to the main menu) and no pack server answering, so start-up does not depend on the machine.

#include "e2e/driver.hpp"
#include "e2e/saved_player.hpp"
#include "state/player.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace e2e {

// A player who has started the game before.
inline kelmoran::player::Player returning_player() {
  kelmoran::player::Player p;
  p.lang = 1;
  p.togetherPromo = 3;
  return p;
}

// The demo pack and the player's save in the test's packs folder; `change_pack` may alter the
// pack's folder first.
inline Driver::Options demo_player(kelmoran::player::Player p, Driver::Root root = Driver::Root::Game,
                                   std::function<void(const std::filesystem::path& pack)> change_pack = nullptr) {
  Driver::Options options{.root = root};
  options.prepare = [p = std::move(p), change_pack = std::move(change_pack)](const std::filesystem::path& dir) {
    const std::filesystem::path pack = dir / "packs" / "default";
    std::filesystem::copy(std::filesystem::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", pack,
                          std::filesystem::copy_options::recursive);
    if (change_pack) change_pack(pack);
    std::ofstream(dir / "packs" / "save.kelmoran", std::ios::binary) << p.encode().value();
  };
  return options;
}

// KELMORAN_API at a port nothing listens on, for as long as it lives.
class NoServer : public test_support::ScopedEnv {
public:
  NoServer() : ScopedEnv("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port())) {}
};

}  // namespace e2e
