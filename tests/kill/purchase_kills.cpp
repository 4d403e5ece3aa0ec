// Kill trials of the purchases: the whole game, driven by keys like the end-to-end tests, is killed
// (SIGKILL) at a random moment of a purchase, and the save it leaves is loaded the way the next
// start loads it. Every trial must find either the coins and nothing bought, or the purchase
// whole: coins paid and the pack owned and current (shop), or the mini-game unlocked.
//
//   kill-trials [shop|minis] [trials] [seed] [window in ms, 3500 by default]
//
// Each trial starts a fresh game in a child process, goes to the purchase question and tells the
// parent the moment it answers yes; the parent waits a random time from 0 to the window (by
// default the purchase, its announcement and a little after) and kills the child. Slow (seconds a trial), so
// it is not part of the test gate; its figures are written in the closing notes.

#include "e2e/driver.hpp"

#include "state/player.hpp"
#include "state/save.hpp"
#include "support/closed_port.hpp"
#include "support/menu_keys.hpp"
#include "ui/menu_screen.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::player::Player;

constexpr std::int64_t kCoins = 10000;
constexpr int kWindowMs = 3500;

struct Kind {
  const char* name;
  std::int64_t price;
  // What the purchase buys, as the record holds it.
  bool (*owns)(const Player&);
};

const Kind kShop{"shop", 2500, [](const Player& p) { return p.unlocks.count("Loose") != 0 && p.pack == "Loose"; }};
const Kind kMinis{"minis", 8500, [](const Player& p) {
                    const auto it = p.minis.find("slot");
                    return it != p.minis.end() && it->second;
                  }};

void tell(int fd, const std::string& line) {
  const std::string out = line + "\n";
  (void)!::write(fd, out.data(), out.size());
}

[[noreturn]] void give_up(int fd, const std::string& why) {
  tell(fd, "fail " + why);
  std::_Exit(2);
}

// The child: a returning player with the coins, the demo packs, and (for the shop) a pack
// installed but not owned; then the way to the question, a yes, and play on until killed.
[[noreturn]] void child(const Kind& kind, int fd) {
  const fs::path demo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs";
  e2e::Driver::Options options;
  options.prepare = [&](const fs::path& root) {
    tell(fd, "root " + root.string());
    const fs::path packs = root / "packs";
    fs::copy(demo / "default", packs / "default", fs::copy_options::recursive);
    fs::copy(demo / "Night Shift", packs / "Loose", fs::copy_options::recursive);
    Player p;
    p.lang = 1;
    p.togetherPromo = 3;
    p.kelmcoins = kCoins;
    std::ofstream(packs / kelmoran::player::kSaveName, std::ios::binary) << p.encode().value();
  };
  e2e::Driver game(options);
  // The disk is the game's own: nothing waits for a write between frames.
  game.settle_each_frame(false);
  if (!game.to_main_menu()) give_up(fd, "no main menu");
  auto* menu = game.top_menu();
  const std::string item = kind.name == std::string("shop") ? "shop" : "minigames";
  if (menu == nullptr || !test_support::focus_item(*menu, item, [&](KeyCode k) { game.press(k); })) {
    give_up(fd, "no " + item + " item");
  }
  game.press(KeyCode::Enter);
  if (kind.name == std::string("shop")) {
    if (!game.realtime_until([&] { return game.top_name() == "shop"; }, 30)) give_up(fd, "no shop");
    game.frames(2);
    game.press(KeyCode::ArrowDown);  // the one pack for sale
    game.press(KeyCode::Enter);
    if (!game.realtime_until([&] { return game.said("Buy this pack for 2500 kelmcoins?"); }, 30)) {
      give_up(fd, "no purchase question");
    }
  } else {
    if (!game.frames_until([&] { return game.top_menu() != nullptr && !game.is_main_menu(); })) give_up(fd, "no games");
    if (!test_support::focus_item(*game.top_menu(), "slot", [&](KeyCode k) { game.press(k); })) give_up(fd, "no slot");
    game.press(KeyCode::Enter);
    if (!game.frames_until([&] { return game.said("Buy Slot machine for 8500 kelmcoins?"); })) {
      give_up(fd, "no purchase question");
    }
  }
  // The question: the first arrow speaks it, the second moves to "yes".
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  tell(fd, "pay");
  game.press(KeyCode::Enter);
  for (;;) {
    (void)game.realtime_until([&] {
      if (game.top_name() == "reader") game.press(KeyCode::Enter);
      return false;
    }, 60);
  }
}

// One line from the child, or "" when it ended or said nothing within the time.
std::string read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "shop";
  const int trials = argc > 2 ? std::atoi(argv[2]) : 200;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::random_device{}();
  const int window = argc > 4 ? std::atoi(argv[4]) : kWindowMs;
  const Kind& kind = which == "minis" ? kMinis : kShop;
  // The catalogue is not fetched: the shop lists what is installed.
  ::setenv("KELMORAN_API", ("http://127.0.0.1:" + std::to_string(test_support::closed_port())).c_str(), 1);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> wait_ms(0, window);
  std::map<std::string, int> outcomes;
  int lost = 0;
  for (int trial = 0; trial < trials; ++trial) {
    int fds[2];
    if (::pipe(fds) != 0) return 3;
    const pid_t pid = ::fork();
    if (pid < 0) return 3;
    if (pid == 0) {
      ::close(fds[0]);
      child(kind, fds[1]);
    }
    ::close(fds[1]);
    std::string root_line = read_line(fds[0], std::chrono::seconds(60));
    const std::string pay = read_line(fds[0], std::chrono::seconds(120));
    const int waited = wait_ms(rng);
    if (pay == "pay") std::this_thread::sleep_for(std::chrono::milliseconds(waited));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    if (root_line.rfind("root ", 0) != 0 || pay != "pay") {
      std::printf("trial %d: the child did not reach the purchase (%s)\n", trial, pay.c_str());
      ++outcomes["did not reach the purchase"];
      continue;
    }
    const fs::path root = root_line.substr(5);
    const auto found = kelmoran::player::load(root / "packs", root / "home" / "kelmpacks");
    std::string outcome;
    if (!found.player) {
      outcome = "no save loads";
    } else if (found.player->kelmcoins == kCoins && !kind.owns(*found.player)) {
      outcome = "before: coins kept, nothing bought";
    } else if (found.player->kelmcoins == kCoins - kind.price && kind.owns(*found.player)) {
      outcome = "after: paid and bought";
    } else {
      outcome = "LOST: coins " + std::to_string(found.player->kelmcoins) + (kind.owns(*found.player) ? ", owned" : ", not owned");
      ++lost;
      std::printf("trial %d (killed %d ms after yes): %s\n", trial, waited, outcome.c_str());
    }
    ++outcomes[outcome];
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::printf("kill trials of the %s purchase, %d trials, seed %u, kill 0-%d ms after the yes:\n", kind.name, trials,
              seed, window);
  for (const auto& [what, n] : outcomes) std::printf("  %4d  %s\n", n, what.c_str());
  std::printf("lost: %d\n", lost);
  return lost == 0 && outcomes["did not reach the purchase"] == 0 && outcomes["no save loads"] == 0 ? 0 : 1;
}
