// Two whole games playing together, headless and in real time: one hosts a two-level pack
// through the local pack server's lobby, the other (a second process, running this program's
// guest test) joins it, downloads the missing pack, and they play a level each by keys, chat,
// and both read the summary. The transcripts of both games are read back.
// A program of its own: GStreamer's threads stay out of the other test programs.

#include "e2e/beat_player.hpp"
#include "e2e/driver.hpp"
#include "flow/main_menu.hpp"
#include "game/api_packserver.hpp"
#include "script/script.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "solo/gst_leaks.hpp"
#include "together/lobby.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::script::Script;
using kelmoran::script::Task;
using quorvane::Transition;

const fs::path kDemo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default";
constexpr const char* kGuestTranscript = "KELMORAN_TEST_GUEST_TRANSCRIPT";

// The demo pack cut to two levels: one for each player.
void make_duo(const fs::path& folder) {
  fs::copy(kDemo, folder, fs::copy_options::recursive);
  std::ofstream(folder / "bpm.txt", std::ios::trunc) << "600,\n600,\n540,\n";
}

// What the main menu's "together" item does.
Task<Transition> together_item(Script s) {
  co_await kelmoran::flow::run_choice(s, "together");
  co_return Transition::Pop();
}

void open_together(e2e::Driver& game) {
  game.frames(3);
  game.app().push(kelmoran::script::ScriptScreen::make("together", [](Script s) { return together_item(s); }));
  game.frames(2);
}

bool flow_over(e2e::Driver& game) { return game.top_name() == "kelmoran"; }

// The practice of the pack's sounds opens before a game; Control + Enter goes on from it.
bool go_on_from_practice(e2e::Driver& game, const std::string& pack) {
  if (!game.realtime_until([&] { return game.said("Learn the pack " + pack); }, 60)) return false;
  game.key_down(KeyCode::ControlLeft);
  game.frames(1);
  game.press(KeyCode::Enter);
  game.key_up(KeyCode::ControlLeft);
  game.frames(1);
  return true;
}

// Moves down the open menu until an item containing the label is spoken, and chooses it.
bool choose(e2e::Driver& game, const std::string& label) {
  for (int i = 0; i < 16; ++i) {
    game.press(KeyCode::ArrowDown);
    if (game.last_said().find(label) != std::string::npos) {
      game.press(KeyCode::Enter);
      return true;
    }
  }
  return false;
}

// Real-time frames with a player at the level screen and every line reader read to its end,
// until the condition holds.
bool play_until(e2e::Driver& game, e2e::BeatPlayer& player, const std::function<bool()>& done, double seconds) {
  bool enter_down = false;
  return game.realtime_until(
      [&] {
        if (enter_down) {
          game.key_up(KeyCode::Enter);
          enter_down = false;
        } else if (game.top_name() == "reader") {
          game.key_down(KeyCode::Enter);
          enter_down = true;
        }
        player.listen();
        return done();
      },
      seconds);
}

// Ana hosts a game of "duo" (past its practice) and waits for a partner.
void host_duo(e2e::Driver& host) {
  open_together(host);
  ASSERT_TRUE(choose(host, "Host a game"));
  ASSERT_TRUE(host.frames_until([&] { return host.top_name() == "prompt"; }));
  host.type("Ana");
  host.press(KeyCode::Enter);
  ASSERT_TRUE(host.frames_until([&] { return host.said("Choose the pack"); }));
  ASSERT_TRUE(choose(host, "duo, 2 levels"));
  ASSERT_TRUE(go_on_from_practice(host, "duo"));
  ASSERT_TRUE(host.realtime_until([&] { return host.said("Waiting for a partner to join duo"); }, 30));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

pid_t start_guest(const fs::path& transcript) {
  // The host's game runs threads that read the environment: the guest's variable goes into the
  // child's own copy, never through setenv here.
  const std::string prefix = std::string(kGuestTranscript) + "=";
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind(prefix, 0) != 0) vars.emplace_back(*e);
  }
  vars.push_back(prefix + transcript.string());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RealTimeTogetherGuest.*";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data());
  return rc == 0 ? child : -1;
}

class RealTimeTogether : public ::testing::Test {
protected:
  test_support::TempDir served{"kelmoran-together-served"};
  std::optional<kelmoran::testing::PackServer> server;
  std::optional<test_support::ScopedEnv> api;
  test_support::ScopedEnv ice{"KELMORAN_ICE", "none"};
  test_support::ScopedEnv loopback{"KELMORAN_TEST_LOOPBACK", "1"};

  void SetUp() override {
    make_duo(served.path() / "duo");
    server.emplace(std::vector<std::string>{"--root", served.path().string()});
    api.emplace("KELMORAN_API", server->url());
  }
};

TEST_F(RealTimeTogether, HostAndGuestPlayALevelEachChatAndReadTheSummary) {
  e2e::Driver host({.prepare = [](const fs::path& root) { make_duo(root / "packs" / "duo"); },
                    .root = e2e::Driver::Root::LoadOnly});
  ASSERT_NO_FATAL_FAILURE(host_duo(host));

  test_support::TempDir out("kelmoran-together-guest");
  const fs::path guest_lines = out.path() / "transcript.txt";
  const pid_t guest = start_guest(guest_lines);
  ASSERT_GT(guest, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{guest};

  e2e::BeatPlayer player(host);
  ASSERT_TRUE(play_until(host, player, [&] { return host.said("Summary. What next?"); }, 240))
      << joined(host.transcript());
  // The guest reads its summary and says goodbye before the host leaves.
  ASSERT_TRUE(play_until(host, player, [&] { return host.said("Bo says: bye"); }, 60)) << joined(host.transcript());
  ASSERT_TRUE(choose(host, "Leave"));
  ASSERT_TRUE(play_until(host, player, [&] { return flow_over(host); }, 30)) << joined(host.transcript());

  int status = 0;
  ASSERT_TRUE(host.realtime_until([&] { return ::waitpid(guest, &status, WNOHANG) == guest; }, 120));
  reap.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the guest's test failed";

  const auto heard = host.transcript();
  EXPECT_TRUE(host.heard_in_order({"Connecting with Bo", "Connected with Bo. You play duo, 2 levels", "Your turn: level 1 of 2",
                                   "Bo's turn: level 2 of 2", "The pack duo is done!", "Summary. What next?",
                                   "The pack was played to its end.", "Reached level 2 of 2.", "Ana: 1 level passed",
                                   "Bo: 1 level passed", "Together: 2 of 2 levels."}))
      << joined(heard);
  EXPECT_TRUE(host.heard_in_order({"Bo says: hello there", "Bo says: bye"})) << joined(heard);

  std::ifstream in(guest_lines);
  std::vector<std::string> guest_heard;
  for (std::string line; std::getline(in, line);) guest_heard.push_back(line);
  const std::vector<std::string> expected = {"Ana plays duo, 2 levels, to download", "You don't have the pack duo",
                                             "Connected with Ana. You play duo, 2 levels", "Ana's turn: level 1 of 2",
                                             "Sent: hello there", "Your turn: level 2 of 2", "The pack duo is done!",
                                             "Summary. What next?", "The pack was played to its end.", "Reached level 2 of 2.",
                                             "Bo: 1 level passed", "Ana: 1 level passed", "Together: 2 of 2 levels.",
                                             "Waiting for Ana to choose the next run", "Sent: bye", "Ana left the game."};
  std::size_t at = 0;
  for (const auto& line : guest_heard) {
    if (at < expected.size() && line.find(expected[at]) != std::string::npos) ++at;
  }
  EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "") << "\n" << joined(guest_heard);
}

// A partner whose game vanishes while the host still sits on the greeting ("Connected with ...")
// is noticed by the link, and the greeting closes by itself to say the connection was lost.
TEST_F(RealTimeTogether, APartnerLostWhileTheGreetingIsReadIsTold) {
  e2e::Driver host({.prepare = [](const fs::path& root) { make_duo(root / "packs" / "duo"); },
                    .root = e2e::Driver::Root::LoadOnly});
  ASSERT_NO_FATAL_FAILURE(host_duo(host));

  // The partner: a bare link end in a process of its own, seated through the lobby.
  auto games = kelmoran::together::lobby::list_games();
  ASSERT_TRUE(games && games->size() == 1);
  auto seat = kelmoran::together::lobby::join(games->front().id, "Eve");
  ASSERT_TRUE(seat);
  std::vector<std::string> args = {KELMORAN_PEER_HELPER, "guest", seat->id, seat->token};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t partner = -1;
  ASSERT_EQ(::posix_spawn(&partner, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{partner};

  ASSERT_TRUE(host.realtime_until([&] { return host.said("Connected with Eve") && host.top_name() == "reader"; }, 60))
      << joined(host.transcript());
  ::kill(partner, SIGKILL);
  // The link notices a silent partner within about 30 s; nobody presses a key meanwhile.
  ASSERT_TRUE(host.realtime_until([&] { return host.said("The connection to the other player was lost."); }, 120))
      << joined(host.transcript());
  EXPECT_EQ(host.top_name(), "reader");
  host.press(KeyCode::Enter);
  EXPECT_TRUE(host.realtime_until([&] { return flow_over(host); }, 30)) << "top: " << host.top_name();
}

// The second game, started by the test above in a process of its own.
TEST(RealTimeTogetherGuest, JoinsDownloadsPlaysAndChats) {
  const char* transcript = std::getenv(kGuestTranscript);
  if (transcript == nullptr) GTEST_SKIP() << "started by RealTimeTogether only";
  const fs::path lines_file = transcript;
  e2e::Driver guest({.root = e2e::Driver::Root::LoadOnly});
  struct Keep {
    e2e::Driver& game;
    fs::path file;
    ~Keep() {
      std::ofstream out(file);
      for (const auto& l : game.transcript()) out << l << "\n";
    }
  } keep{guest, lines_file};

  open_together(guest);
  ASSERT_TRUE(choose(guest, "Join a game"));
  ASSERT_TRUE(guest.frames_until([&] { return guest.top_name() == "prompt"; }));
  guest.type("Bo");
  guest.press(KeyCode::Enter);
  ASSERT_TRUE(guest.realtime_until([&] { return guest.said("One game is waiting"); }, 30));
  ASSERT_TRUE(choose(guest, "Ana plays duo"));
  ASSERT_TRUE(guest.frames_until([&] { return guest.said("You don't have the pack duo"); }));
  ASSERT_TRUE(choose(guest, "Yes"));
  ASSERT_TRUE(go_on_from_practice(guest, "duo"));

  e2e::BeatPlayer player(guest);
  ASSERT_TRUE(play_until(guest, player, [&] { return guest.said("Ana's turn: level 1 of 2"); }, 90)) << joined(guest.transcript());
  guest.press(KeyCode::KeyC);
  ASSERT_TRUE(guest.frames_until([&] { return guest.top_name() == "prompt"; }));
  guest.type("hello there");
  guest.press(KeyCode::Enter);
  ASSERT_TRUE(play_until(guest, player, [&] { return guest.said("Summary. What next?"); }, 180)) << joined(guest.transcript());
  // Read the summary down to the choice of waiting for the host's next offer, and say goodbye.
  ASSERT_TRUE(choose(guest, "Wait for Ana"));
  ASSERT_TRUE(guest.frames_until([&] { return guest.said("Waiting for Ana to choose the next run"); }));
  guest.press(KeyCode::KeyC);
  ASSERT_TRUE(guest.frames_until([&] { return guest.top_name() == "prompt"; }));
  guest.type("bye");
  guest.press(KeyCode::Enter);
  ASSERT_TRUE(guest.frames_until([&] { return guest.said("Sent: bye"); }));
  // The host leaves: the wait ends by itself and the reason is read.
  ASSERT_TRUE(play_until(guest, player, [&] { return guest.said("Ana left the game.") && flow_over(guest); }, 60))
      << joined(guest.transcript());
}

}  // namespace
