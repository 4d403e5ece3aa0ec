// The settings as a player meets them, by keys from the main menu: each preference changed and
// found again after a restart, the save carried through the clipboard to a fresh game, imports
// that must change nothing, and the packs folder moved with the system's folder picker.
#include "e2e/driver.hpp"
#include "e2e/x_clients.hpp"

#include "flow/settings.hpp"
#include "game/state_fixtures.hpp"
#include "platform.hpp"
#include "speech/prism/capture.hpp"
#include "state/beat.hpp"
#include "state/economy.hpp"
#include "state/player.hpp"
#include "state/base64.hpp"
#include "state/save.hpp"
#include "support/closed_port.hpp"
#include "support/fake_daemon.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/virtual_display.hpp"
#include "task.hpp"
#include "text.hpp"
#include "ui/menu_screen.hpp"
#include "ui/reader.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace state_fixtures;

namespace {

using e2e::Driver;
using e2e::KeyCode;
using kelmoran::player::Player;
namespace capture = quorvane::speech::prism::capture;

std::string closed_server() { return "http://127.0.0.1:" + std::to_string(test_support::closed_port()); }

void copy_demo(const fs::path& packs) {
  fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", packs / "default", fs::copy_options::recursive);
}

Player saved(const fs::path& packs) { return Player::decode(get(packs / kelmoran::player::kSaveName)).value(); }
kelmoran::state::Beat& beat(Driver& game) { return game.ctx().state_mut<kelmoran::state::Beat>(); }
std::string t(Driver& game, const std::string& key) { return game.ctx().i18n.t_args(key, {}); }

// Waits for what the test means, however slowly the machine runs: some steps wait on workers.
bool until(Driver& game, const std::function<bool()>& done) { return game.realtime_until(done, 120.0); }

bool menu_has(Driver& game, std::string_view id) {
  auto* menu = game.top_menu();
  if (menu == nullptr) return false;
  const auto& items = menu->menu().items;
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
}

// Presses Down until the item spoken begins with the label.
bool focus(Driver& game, const std::string& label) {
  for (int i = 0; i < 30; ++i) {
    game.press(KeyCode::ArrowDown);
    if (game.last_said().starts_with(label)) return true;
  }
  return false;
}

void choose(Driver& game, const std::string& label) {
  ASSERT_TRUE(focus(game, label)) << label;
  game.press(KeyCode::Enter);
}

// Chooses the item with that label and waits for the menu holding `id`.
void choose(Driver& game, const std::string& label, std::string_view id) {
  choose(game, label);
  ASSERT_TRUE(until(game, [&] { return menu_has(game, id); })) << label;
}

void open_settings(Driver& game) { choose(game, t(game, "m-settings"), "volume"); }

// Waits in real time while no frame runs (a frame would take what it waits for), for at most a
// minute: how a test makes two things meet in one frame.
bool between_frames(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (!(std::chrono::steady_clock::now() < until)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads the text on screen to its end.
void read_through(Driver& game) {
  ASSERT_TRUE(until(game, [&] { return game.top_name() == "reader"; }));
  for (int i = 0; i < 20 && game.top_name() == "reader"; ++i) game.press(KeyCode::Enter);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
}

void answer_yes(Driver& game) {
  ASSERT_TRUE(until(game, [&] { return menu_has(game, "yes"); }));
  ASSERT_TRUE(focus(game, t(game, "yes")));
  game.press(KeyCode::Enter);
}

// How many times the speech engine was asked for its voice list.
long lists_asked() {
  const auto calls = capture::calls();
  return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.kind == capture::Kind::ListVoices; });
}

// Chooses "Speech rate and voice" from the settings menu and waits for the line saying why the
// player waits, and for the voice list asked for.
void choose_speech_awaiting_voices(Driver& game) {
  game.clear_transcript();
  choose(game, t(game, "m-rate"));
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "voices-listing")) && lists_asked() == 1; }));
}

// A speech server as speech-dispatcher is: it cannot tell its voice, speaks English by itself, and
// lists its voices only when asked (they are ready once `ready` says so).
capture::Setup speech_server(std::function<bool()> ready) {
  capture::Setup setup;
  setup.current_voice = std::nullopt;
  setup.language = "en";
  setup.voices_on_request = true;
  setup.voices_ready = std::move(ready);
  return setup;
}

Driver::Options options(std::function<void(const fs::path&)> prepare = {}) {
  return Driver::Options{.prepare = [prepare](const fs::path& root) {
    copy_demo(root / "packs");
    if (prepare) prepare(root);
  }};
}

TEST(Settings, EachSettingChangedByKeysIsFoundAgainAfterARestart) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  capture::reset();
  TempDir kept;
  fs::path first_root;
  {
    Driver game(options());
    first_root = game.root();
    ASSERT_TRUE(game.to_main_menu());
    // (item label, key, what is said, what the save holds then)
    struct Case {
      const char* label;
      KeyCode key;
      std::string spoken;
      std::function<bool(const Player&)> kept;
    } cases[] = {
        {"m-key-layout", KeyCode::ArrowRight, t(game, "layout-mk2"), [](const Player& p) { return p.actionLimit == 10; }},
        {"m-score", KeyCode::ArrowLeft, t(game, "yes"), [](const Player& p) { return p.sayScore; }},
        {"m-interrupt", KeyCode::ArrowLeft, t(game, "yes"), [](const Player& p) { return p.interrupt; }},
        {"m-volume", KeyCode::ArrowLeft, "95.", [](const Player& p) { return p.musicVolume == 0.95; }},
    };
    for (const auto& c : cases) {
      open_settings(game);
      ASSERT_TRUE(focus(game, t(game, c.label))) << c.label;
      game.press(c.key);
      EXPECT_EQ(game.last_said(), c.spoken) << c.label;
      // At once, but the volume only half a second after its last change.
      game.frames(150);
      EXPECT_TRUE(c.kept(saved(game.packs_dir()))) << c.label;
      game.press(KeyCode::Escape);
      ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    }
    EXPECT_EQ(beat(game).player.musicVolume, 0.95) << "the bus and the record follow at once";

    // Speech: two steps faster, the next voice; Enter keeps both.
    open_settings(game);
    choose(game, t(game, "m-rate"));
    ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-voice") + "English (America)"); }));
    EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-voice") + "English (America)"}));
    game.press(KeyCode::ArrowRight);
    game.press(KeyCode::ArrowRight);
    EXPECT_EQ(game.last_said(), t(game, "new-rate"));
    game.press(KeyCode::ArrowUp);
    EXPECT_EQ(game.last_said(), t(game, "new-voice") + "English (Great Britain)");
    game.press(KeyCode::Enter);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    EXPECT_EQ(saved(game.packs_dir()).speechRate, 0.6);
    EXPECT_EQ(saved(game.packs_dir()).voiceName, "English (Great Britain)");

    // Language: the third of the sub-menu, Portuguese; heard at once.
    open_settings(game);
    choose(game, t(game, "m-lang"), "3");
    for (int i = 0; i < 3; ++i) game.press(KeyCode::ArrowDown);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    EXPECT_EQ(game.ctx().i18n.current(), "pt");
    EXPECT_EQ(saved(game.packs_dir()).lang, 3);
    EXPECT_EQ(*game.ctx().settings.get("language"), "pt");

    game.keep_files();
  }
  fs::copy(first_root, kept.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(first_root);

  capture::reset();
  Driver again({.prepare = [&](const fs::path& root) {
    fs::copy(kept / "data", root / "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(kept / "packs", root / "packs", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }});
  ASSERT_TRUE(again.to_main_menu());
  EXPECT_EQ(again.ctx().i18n.current(), "pt");
  // The saved rate and voice reached the speech engine at start.
  const auto calls = capture::calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const capture::Call& c) {
    return c.kind == capture::Kind::Rate && std::abs(c.value - 0.6f) < 1e-6f;
  }));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const capture::Call& c) { return c.kind == capture::Kind::Voice && c.index == 1; }));
  open_settings(again);
  const auto values = again.top_menu()->menu().choice().values;
  EXPECT_EQ(values.at("layout"), 1);
  EXPECT_EQ(values.at("score"), 0);
  EXPECT_EQ(values.at("interrupt"), 0);
  EXPECT_EQ(values.at("volume"), 95);
  // And as the player hears it, in Portuguese.
  ASSERT_TRUE(focus(again, t(again, "m-key-layout")));
  EXPECT_NE(again.last_said().find(t(again, "layout-mk2")), std::string::npos) << again.last_said();
  capture::reset();
}

// Entering the speech settings keeps the voice in use: it is named, not chosen again, and nothing
// is saved that the player did not change; a speech server that cannot tell its voice
// (speech-dispatcher) gets none named or chosen for it unless the player steps to one.
TEST(Settings, EnteringTheSpeechSettingsKeepsTheVoiceInUse) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  const auto voice_calls = [] {
    std::vector<std::uint64_t> out;
    for (const auto& c : capture::calls())
      if (c.kind == capture::Kind::Voice) out.push_back(c.index);
    return out;
  };
  const auto enter_speech = [&](Driver& game) {
    open_settings(game);
    game.clear_transcript();
    choose(game, t(game, "m-rate"));
    ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-rate")) || game.said(t(game, "new-voice")); }));
  };
  {
    // The voice in use is the second English one, and the interface language fits it.
    capture::reset();
    capture::Setup setup;
    setup.current_voice = 1;
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    enter_speech(game);
    EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-voice") + "English (Great Britain)"}));
    game.press(KeyCode::Escape);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    EXPECT_EQ(saved(game.packs_dir()).voiceName, std::nullopt);
    EXPECT_EQ(saved(game.packs_dir()).speechRate, std::nullopt);
    EXPECT_TRUE(voice_calls().empty());
  }
  {
    // The server speaks English in a voice of its own, which it cannot name: nothing is named,
    // and a rate changed alone is saved alone.
    capture::reset();
    capture::Setup setup;
    setup.current_voice = std::nullopt;
    setup.language = "en";
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    EXPECT_TRUE(voice_calls().empty()) << "nothing chose a voice over the server's own";
    enter_speech(game);
    EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-rate")}));
    EXPECT_FALSE(game.said(t(game, "new-voice")));
    game.press(KeyCode::ArrowRight);
    game.press(KeyCode::Escape);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    EXPECT_EQ(saved(game.packs_dir()).voiceName, std::nullopt);
    EXPECT_EQ(saved(game.packs_dir()).speechRate, 0.55);
    EXPECT_TRUE(voice_calls().empty());
  }
  {
    // Nor does any voice fit the interface language: none is selected or announced, and only Up
    // or Down chooses one. Up starts at the first voice, Down from there wraps to the last.
    capture::reset();
    capture::Setup setup;
    setup.current_voice = std::nullopt;
    setup.language = "en";
    setup.voices = {{"Deutsch", "de"}, {"Italiano", "it"}, {"Svenska", "sv"}};
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    enter_speech(game);
    EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-rate")}));
    EXPECT_FALSE(game.said(t(game, "new-voice")));
    game.press(KeyCode::ArrowUp);
    EXPECT_EQ(game.last_said(), t(game, "new-voice") + "Deutsch");
    game.press(KeyCode::ArrowDown);
    EXPECT_EQ(game.last_said(), t(game, "new-voice") + "Svenska");
    game.press(KeyCode::Enter);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    EXPECT_EQ(saved(game.packs_dir()).voiceName, "Svenska");
    EXPECT_EQ(voice_calls(), (std::vector<std::uint64_t>{0, 2}));
  }
  capture::reset();
}

TEST(Settings, AServerThatListsItsVoicesOnlyWhenAskedIsAskedByTheSpeechSettingsAlone) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  auto listed = std::make_shared<std::atomic<bool>>(false);
  capture::reset();
  capture::configure(speech_server([listed] { return listed->load(); }));
  Driver game(options());
  ASSERT_TRUE(game.to_main_menu());
  open_settings(game);
  EXPECT_EQ(lists_asked(), 0) << "neither the start nor the settings menu asks for the voices";
  // The player hears why they wait; the frames go on meanwhile.
  ASSERT_NO_FATAL_FAILURE(choose_speech_awaiting_voices(game));
  EXPECT_TRUE(game.waiting_off_frame());
  EXPECT_FALSE(game.said(t(game, "rating")));
  // No key goes unanswered while the voices come: the rate changes, Up and Down are told.
  game.press(KeyCode::ArrowRight);
  EXPECT_EQ(game.last_said(), t(game, "new-rate"));
  game.press(KeyCode::ArrowDown);
  EXPECT_EQ(game.last_said(), t(game, "voices-coming"));
  EXPECT_TRUE(game.heard_in_order({t(game, "voices-listing"), t(game, "new-rate"), t(game, "voices-coming")}));
  game.clear_transcript();
  listed->store(true);
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-rate")); }));
  EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-rate")}));
  game.press(KeyCode::ArrowUp);
  game.press(KeyCode::ArrowUp);
  EXPECT_EQ(game.last_said(), t(game, "new-voice") + "English (Great Britain)");
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(saved(game.packs_dir()).voiceName, "English (Great Britain)");
  // Listed once for the session.
  open_settings(game);
  game.clear_transcript();
  choose(game, t(game, "m-rate"));
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-voice") + "English (Great Britain)"); }));
  EXPECT_FALSE(game.said(t(game, "voices-listing")));
  EXPECT_EQ(lists_asked(), 1);
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  capture::reset();
}

// A speech engine may know thousands of voices (a speech server over 13,000): opening the
// settings menu, on the frame, reads none of them, and still offers the speech settings, which
// take them all off the frame.
TEST(Settings, OpeningTheSettingsReadsNoVoiceOfAnEngineWithThousands) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  capture::reset();
  capture::Setup setup;
  setup.voices.clear();
  for (int i = 0; i < 13000; ++i) setup.voices.push_back({"Voice " + std::to_string(i), "en"});
  auto reads = std::make_shared<std::atomic<long>>(0);
  setup.hook = [reads](std::string_view call) {
    if (call == "count_voices" || call == "voice_name" || call == "voice_language") reads->fetch_add(1);
    return true;
  };
  capture::configure(setup);
  Driver game(options());
  ASSERT_TRUE(game.to_main_menu());
  // The start's own look at the voices is over once a later command has been answered, however
  // long that look takes on a busy machine (longer than a question is waited for).
  ASSERT_TRUE(between_frames([&] { return game.ctx().speech.voice_summary().answered; }));
  reads->store(0);
  open_settings(game);
  EXPECT_TRUE(menu_has(game, "speech"));
  EXPECT_EQ(reads->load(), 0) << "the menu's snapshot read the voices";
  game.clear_transcript();
  choose(game, t(game, "m-rate"));
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-voice") + "Voice 0"); }));
  game.press(KeyCode::ArrowDown);
  EXPECT_EQ(game.last_said(), t(game, "new-voice") + "Voice 12999");
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  capture::reset();
}

// A speech server's own voice and rate (speech-dispatcher's, set for the player's screen reader)
// are left as they are by a visit to the speech settings: a voice is chosen and saved only when the
// player steps to one, a rate only when they change it, from the rate the server told.
TEST(Settings, AVisitToTheSpeechSettingsSavesOnlyWhatThePlayerChanged) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;  // after the list came, before Escape
    std::optional<std::string> voice;  // the save's voiceName then
    std::optional<double> rate;        // the save's speechRate then
    std::vector<std::uint64_t> voices_set;
    std::vector<float> rates_set;
  } cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt, {}, {}},
      // Up or Down from no voice: the interface language's first voice (for Down, not the
      // list's last).
      {"a voice by Up", {KeyCode::ArrowUp}, "English (America)", std::nullopt, {0}, {}},
      {"a voice by Down", {KeyCode::ArrowDown}, "English (America)", std::nullopt, {0}, {}},
      // The server's rate is SSIP 25: one step faster is SSIP 36, not 10 (0.5 + 0.05).
      {"the rate", {KeyCode::ArrowRight}, std::nullopt, 0.68, {}, {0.68f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    capture::Setup setup = speech_server([] { return true; });
    setup.rate = 0.625f;
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    open_settings(game);
    game.clear_transcript();
    choose(game, t(game, "m-rate"));
    ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-rate")); }));
    EXPECT_TRUE(game.heard_in_order({t(game, "voices-listing"), t(game, "rating"), t(game, "new-rate")}));
    for (KeyCode key : c.keys) game.press(key);
    game.press(KeyCode::Escape);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    const Player p = saved(game.packs_dir());
    EXPECT_EQ(p.voiceName, c.voice);
    EXPECT_EQ(p.speechRate, c.rate);
    std::vector<std::uint64_t> voices_set;
    std::vector<float> rates_set;
    for (const auto& call : capture::calls()) {
      if (call.kind == capture::Kind::Voice) voices_set.push_back(call.index);
      if (call.kind == capture::Kind::Rate) rates_set.push_back(std::round(call.value * 100.0f) / 100.0f);
    }
    EXPECT_EQ(voices_set, c.voices_set);
    EXPECT_EQ(rates_set, c.rates_set);
  }
  capture::reset();
}

// The wait for a speech server's voice list can be left with Escape at once (with nothing changed,
// nothing is saved); when the player leaves before the line explaining the wait has been heard,
// the list is not even asked for.
TEST(Settings, EscapeLeavesTheWaitForTheVoiceListAtOnce) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  struct Case {
    const char* what;
    bool line_heard;  // the line is heard at once (so the list is asked for at once)
    long asked;       // lists asked for in the end
  } cases[] = {{"while listing", true, 1}, {"before asking", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The line alone lets the list go: no time bound does it within the test.
    quorvane::speech::detail::Limits limits;
    limits.list_after_line = std::chrono::minutes(10);
    quorvane::speech::detail::set_limits(limits);
    auto listed = std::make_shared<std::atomic<bool>>(false);
    capture::reset();
    capture::Setup setup = speech_server([listed] { return listed->load(); });
    // While set, a line is heard for an hour, unless something cuts it.
    auto slow = std::make_shared<std::atomic<bool>>(false);
    setup.speaking_time = [slow](std::string_view) {
      return slow->load() ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(0);
    };
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    open_settings(game);
    game.clear_transcript();
    ASSERT_TRUE(focus(game, t(game, "m-rate")));
    slow->store(!c.line_heard);
    game.press(KeyCode::Enter);
    const auto listing_said = [&] {
      const auto spoken = capture::spoken();
      return std::count(spoken.begin(), spoken.end(), t(game, "voices-listing")) == 1;
    };
    ASSERT_TRUE(until(game, [&] { return listing_said() && lists_asked() == (c.line_heard ? 1 : 0); }));
    slow->store(false);
    const auto spoken_before = capture::spoken().size();
    game.press(KeyCode::Escape);
    game.frames(2);
    EXPECT_TRUE(game.is_main_menu()) << "within a frame or two";
    EXPECT_FALSE(game.said(t(game, "rating")));
    // Once the menu's first words have cut the line, the thread has had every chance to ask.
    ASSERT_TRUE(until(game, [&] { return capture::spoken().size() > spoken_before; }));
    (void)game.ctx().speech.voice_state();
    EXPECT_EQ(lists_asked(), c.asked);
    EXPECT_EQ(saved(game.packs_dir()).voiceName, std::nullopt);
    EXPECT_EQ(saved(game.packs_dir()).speechRate, std::nullopt);
    listed->store(true);
  }
  quorvane::speech::detail::set_limits({});
  capture::reset();
}

// The wait for the voice list is part of the visit: Enter or Escape leave it at once, and keep what
// the player changed as they do after the list: a rate stepped from the one heard is saved as the
// engine was given it. With nothing changed, the save stays as it was. No voice comes from the
// wait: none can be chosen before the list.
TEST(Settings, EnterOrEscapeDuringTheWaitForTheVoiceListLeaveAtOnceKeepingWhatWasChanged) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;  // during the wait
    KeyCode leave;
    std::optional<double> rate;  // saved; none: the save as it was
  } cases[] = {
      {"Right, then Escape", {KeyCode::ArrowRight}, KeyCode::Escape, 0.68},
      {"Right, then Enter", {KeyCode::ArrowRight}, KeyCode::Enter, 0.68},
      {"Escape alone", {}, KeyCode::Escape, std::nullopt},
      {"Enter alone", {}, KeyCode::Enter, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    capture::Setup setup = speech_server([] { return false; });
    setup.rate = 0.625f;  // SSIP 25: one step faster is 0.68
    capture::configure(setup);
    Driver game(options());
    ASSERT_TRUE(game.to_main_menu());
    open_settings(game);
    const Player before = beat(game).player;
    ASSERT_NO_FATAL_FAILURE(choose_speech_awaiting_voices(game));
    for (KeyCode key : c.keys) game.press(key);
    game.press(c.leave);
    game.frames(2);
    EXPECT_TRUE(game.is_main_menu()) << "within a frame or two";
    EXPECT_FALSE(game.said(t(game, "rating")));
    std::vector<float> rates_set;
    for (const auto& call : capture::calls()) {
      if (call.kind == capture::Kind::Rate) rates_set.push_back(std::round(call.value * 100.0f) / 100.0f);
      EXPECT_NE(call.kind, capture::Kind::Voice);
    }
    Player expected = before;
    expected.speechRate = c.rate;
    EXPECT_EQ(saved(game.packs_dir()), expected);
    EXPECT_EQ(rates_set, c.rate ? std::vector<float>{static_cast<float>(*c.rate)} : std::vector<float>{});
  }
  capture::reset();
}

// A key pressed in the very frame in which the voice list's answer is read is answered, after the
// step's instructions (not cut by them).
TEST(Settings, AKeyInTheFrameTheVoiceListComesIsAnsweredAfterTheInstructions) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  auto listed = std::make_shared<std::atomic<bool>>(false);
  capture::reset();
  capture::configure(speech_server([listed] { return listed->load(); }));
  Driver game(options());
  ASSERT_TRUE(game.to_main_menu());
  open_settings(game);
  ASSERT_NO_FATAL_FAILURE(choose_speech_awaiting_voices(game));
  game.clear_transcript();
  listed->store(true);
  // The answer waits in its channel, unread, until the frame of the key.
  ASSERT_TRUE(between_frames([] { return kelmoran::task::running() == 0; }));
  game.press(KeyCode::ArrowDown);
  // From no voice, Down steps to the interface language's first.
  const std::string voice = t(game, "new-voice") + "English (America)";
  EXPECT_TRUE(game.heard_in_order({t(game, "rating"), t(game, "new-rate"), voice}));
  EXPECT_EQ(game.last_said(), voice);
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(saved(game.packs_dir()).voiceName, "English (America)");
  capture::reset();
}

// ---- the speech settings over speech-dispatcher -------------------------------------------------

namespace {

using test_support::FakeDaemon;

long count_of(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (FakeDaemon::upper(l).starts_with(prefix)) out.push_back(l);
  }
  return out;
}

// The game speaking through a stand-in speech-dispatcher while it answers, else through the
// capture backend; the speech library's limits shortened for the test, and put back after it.
class SpeechSettingsOverDaemon : public ::testing::Test {
protected:
  void SetUp() override {
    capture::reset();
    // Long enough for a busy machine to connect; the daemon is looked for all through the test.
    limits_.call_ms = 1000;
    limits_.open_ms = 10000;
    limits_.seek_interval_ms = 100;
    limits_.seek_window = std::chrono::minutes(30);
  }
  void TearDown() override {
    quorvane::speech::detail::set_limits({});
    capture::reset();
  }
  Driver::Options over_daemon() {
    quorvane::speech::detail::set_limits(limits_);
    Driver::Options o = options();
    o.speech = "speech-dispatcher,capture";
    return o;
  }
  // Chooses "Speech rate and voice" from the main menu and waits for the visit's instructions.
  static void enter_speech(Driver& game) {
    open_settings(game);
    game.clear_transcript();
    choose(game, t(game, "m-rate"));
    ASSERT_TRUE(until(game, [&] { return game.said(t(game, "rating")); }));
  }
  // Waits for the visit to have taken a list of that many voices.
  static bool has_voices(Driver& game, std::size_t count) {
    const std::string line = "settings: " + std::to_string(count) + " voices to choose from";
    return until(game, [&] { return game.logged(line); });
  }

  quorvane::speech::detail::Limits limits_;
  test_support::ScopedEnv api_{"KELMORAN_API", closed_server()};
  test_support::ScopedEnv address_{"SPEECHD_ADDRESS", FakeDaemon::next_address()};
};

}  // namespace

// speech-dispatcher taken (started during the visit) or dropped (killed during it): the keys then
// act on the engine that speaks, from its own rate and voices. Right steps from its rate, and what
// is saved is that and nothing else: no rate worked out for the other engine, no voice of it.
TEST_F(SpeechSettingsOverDaemon, AnEngineTakenOrDroppedDuringAVisitIsTheOneTheKeysActOn) {
  struct Case {
    const char* what;
    bool daemon_first;  // the daemon speaks when the visit opens, and is killed during it
    double saved;       // the new engine's rate and one step
  } cases[] = {{"taken", false, 0.68}, {"dropped", true, 0.55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    std::optional<FakeDaemon> daemon;
    const auto start_daemon = [&] {
      daemon.emplace();
      daemon->speak_language("en");
      daemon->speak_rate(25);
      daemon->end_at_once();
    };
    if (c.daemon_first) start_daemon();
    Driver game(over_daemon());
    ASSERT_TRUE(game.to_main_menu());
    enter_speech(game);
    ASSERT_TRUE(has_voices(game, c.daemon_first ? 4 : 5));
    // Before the change: a faster rate and another voice, on the first engine.
    game.press(KeyCode::ArrowRight);
    game.press(KeyCode::ArrowDown);
    ASSERT_TRUE(game.last_said().starts_with(t(game, "new-voice")));
    if (c.daemon_first) {
      // The voice reached the daemon before it goes.
      ASSERT_TRUE(until(game, [&] { return starting(daemon->lines(), "SET SELF SYNTHESIS_VOICE").size() == 1; }));
      daemon.reset();
    } else {
      start_daemon();
    }
    ASSERT_TRUE(until(game, [&] { return game.logged("settings: another speech engine speaks"); }));
    if (!c.daemon_first) {
      // Asked for its voices as when a visit opens: the list goes once the line saying why begins.
      ASSERT_TRUE(until(game, [&] { return count_of(daemon->lines(), t(game, "voices-listing")) == 1; }));
    }
    ASSERT_TRUE(has_voices(game, c.daemon_first ? 5 : 4));
    game.press(KeyCode::ArrowRight);
    if (!c.daemon_first) ASSERT_TRUE(until(game, [&] { return count_of(daemon->lines(), "SET SELF RATE 36") == 1; }));
    game.press(KeyCode::Enter);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
    const Player p = saved(game.packs_dir());
    ASSERT_TRUE(p.speechRate.has_value());
    EXPECT_DOUBLE_EQ(*p.speechRate, c.saved);
    EXPECT_EQ(p.voiceName, std::nullopt) << "a voice chosen on the engine that no longer speaks";
    // Each engine was given only the rate worked out from its own: 0.625 (SSIP 25) and a step on
    // the daemon, 0.5 and a step on the capture backend.
    std::vector<float> capture_rates;
    std::vector<std::uint64_t> capture_voices;
    for (const auto& call : capture::calls()) {
      if (call.kind == capture::Kind::Rate) capture_rates.push_back(std::round(call.value * 100.0f) / 100.0f);
      if (call.kind == capture::Kind::Voice) capture_voices.push_back(call.index);
    }
    EXPECT_EQ(capture_rates, std::vector<float>{0.55f});
    if (c.daemon_first) {
      EXPECT_TRUE(capture_voices.empty()) << "the daemon's voice reached the next engine";
    } else {
      EXPECT_TRUE(starting(daemon->lines(), "SET SELF SYNTHESIS_VOICE").empty()) << "a voice reached the daemon";
      EXPECT_EQ(starting(daemon->lines(), "SET SELF RATE"), std::vector<std::string>{"SET SELF RATE 36"});
    }
  }
}

// A voice list later than the while speech waits for it (a busy machine takes a minute): Up and
// Down are answered until it comes, and choose once it has, within the same visit. The daemon
// is asked for it once.
TEST_F(SpeechSettingsOverDaemon, UpAndDownAnswerBeforeALateVoiceListAndChooseOnceItComes) {
  limits_.voice_list_hold_ms = 300;
  FakeDaemon daemon;
  daemon.speak_language("en");
  daemon.end_at_once();
  daemon.list_when_told();
  Driver game(over_daemon());
  ASSERT_TRUE(game.to_main_menu());
  enter_speech(game);
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-rate")); }));
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  game.clear_transcript();
  game.press(KeyCode::ArrowDown);
  EXPECT_EQ(game.transcript(), std::vector<std::string>{t(game, "voices-coming")});
  daemon.send_list();
  ASSERT_TRUE(has_voices(game, 4));
  // What the daemon could not take while it listed, it takes once: the answer is heard once.
  ASSERT_TRUE(until(game, [&] { return count_of(daemon.lines(), t(game, "voices-coming")) == 1; }));
  game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(game.last_said().starts_with(t(game, "new-voice")));
  const std::string name = game.last_said().substr(t(game, "new-voice").size());
  ASSERT_TRUE(until(game, [&] { return count_of(daemon.lines(), "SET SELF SYNTHESIS_VOICE " + name) == 1; }));
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(saved(game.packs_dir()).voiceName, name);
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  EXPECT_EQ(count_of(daemon.lines(), t(game, "voices-coming")), 1);
}

// The visit's wait for the list can run out before the speech thread answers (the thread held up
// by a slow daemon or a busy machine): the visit asks again, and takes the list whenever it comes,
// without the daemon being asked for it twice. Up and Down are told the voices are coming, never
// that there is none.
TEST_F(SpeechSettingsOverDaemon, AWaitThatRunsOutBeforeTheVoiceListStillTakesItWhenItComes) {
  FakeDaemon daemon;
  daemon.speak_language("en");
  daemon.end_at_once();
  daemon.list_when_told();
  Driver game(over_daemon());
  ASSERT_TRUE(game.to_main_menu());
  // Far shorter than the speech thread holds the question (and than what is said waits for it).
  beat(game).voice_list_wait = std::chrono::milliseconds(200);
  enter_speech(game);
  ASSERT_TRUE(until(game, [&] { return game.said(t(game, "new-rate")); }));
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  ASSERT_TRUE(until(game, [&] { return game.logged("settings: the voice list is late"); }));
  game.clear_transcript();
  game.press(KeyCode::ArrowDown);
  EXPECT_EQ(game.transcript(), std::vector<std::string>{t(game, "voices-coming")});
  daemon.send_list();
  ASSERT_TRUE(has_voices(game, 4));
  game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(game.last_said().starts_with(t(game, "new-voice")));
  game.press(KeyCode::Escape);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
}

// Puts a text on the game's clipboard, as another program would.
void clip(const std::string& text) { ASSERT_EQ(SDL_SetClipboardText(text.c_str()), 0) << SDL_GetError(); }

TEST(Settings, ExportThenImportOnAFreshStoreGivesTheExportedRecord) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  Player mine;
  mine.kelmcoins = 1234;
  mine.safeguards = 3;
  mine.unlocks["default"].level = 4;
  mine.stats["totalRuns"] = 7;
  mine.missionCredits = 2;
  mine.lang = 1;
  std::string exported;
  Player expected;
  {
    Driver game(options([&](const fs::path& root) { put(root / "packs" / "save.kelmoran", mine.encode().value()); }));
    ASSERT_TRUE(game.to_main_menu());
    open_settings(game);
    choose(game, t(game, "m-export"));
    read_through(game);
    EXPECT_TRUE(game.said(t(game, "exported").substr(0, 20)));
    char* raw = SDL_GetClipboardText();
    exported = raw;
    SDL_free(raw);
    expected = beat(game).player;
    // The only change an export makes: a player who never lost cash can import it at once.
    EXPECT_EQ(expected.lastLost, std::string(kelmoran::flow::settings::kNeverLost));
    EXPECT_EQ(Player::decode(exported).value(), expected);
    EXPECT_EQ(saved(game.packs_dir()).lastLost, expected.lastLost);
  }

  Driver fresh(options());
  ASSERT_TRUE(fresh.to_main_menu());
  const Player before = beat(fresh).player;
  clip(exported);
  open_settings(fresh);
  choose(fresh, t(fresh, "m-import"), "yes");
  answer_yes(fresh);
  ASSERT_TRUE(until(fresh, [&] { return fresh.is_main_menu(); }));
  EXPECT_EQ(beat(fresh).player, expected);
  EXPECT_EQ(saved(fresh.packs_dir()), expected);
  EXPECT_EQ(Player::decode(get(fresh.packs_dir() / "save.kelmbackup")).value(), before)
      << "the replaced record is kept in the backup";
}

// Imports the text through the clipboard and answers the question with yes.
// Imports what the clipboard holds now.
void import_text_held(Driver& game) {
  open_settings(game);
  choose(game, t(game, "m-import"), "yes");
  answer_yes(game);
}

void import_text(Driver& game, const std::string& text) {
  clip(text);
  import_text_held(game);
}

std::string b64(const std::string& json) { return kelmoran::state::base64::encode(json); }

std::string clipboard() {
  char* raw = SDL_GetClipboardText();
  std::string text = raw != nullptr ? raw : "";
  SDL_free(raw);
  return text;
}

// The clipboard's bound, shortened to the length of the very text the game exports: one byte
// less and the export is refused before anything reaches the clipboard; at that length it goes,
// and imports back under the same bound.
TEST(Settings, AnExportTheClipboardCannotCarryIsRefusedAndToldAndOneThatFitsImportsBack) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  Player mine;
  mine.kelmcoins = 4321;
  for (int i = 0; i < 300; ++i) mine.unlocks["pack" + std::to_string(i)].level = i % 40;
  Driver game(options([&](const fs::path& root) { put(root / "packs" / "save.kelmoran", mine.encode().value()); }));
  ASSERT_TRUE(game.to_main_menu());
  Player expected = beat(game).player;
  expected.lastLost = std::string(kelmoran::flow::settings::kNeverLost);
  const std::string text = expected.encode().value();

  clip("what the player copied before");
  beat(game).clipboard_bound = text.size() - 1;
  game.clear_transcript();
  open_settings(game);
  choose(game, t(game, "m-export"));
  read_through(game);
  const std::string refused = kelmoran::text::tr("export-too-large")
                                  .arg("megabytes", 1)
                                  .arg("folder", game.packs_dir().string())
                                  .resolve(game.ctx().i18n);
  EXPECT_TRUE(game.said(refused)) << ::testing::PrintToString(game.transcript());
  EXPECT_FALSE(game.said(t(game, "exported").substr(0, 20)));
  EXPECT_EQ(clipboard(), "what the player copied before");
  EXPECT_TRUE(game.logged("export: the save would be larger than"));
  EXPECT_EQ(saved(game.packs_dir()), expected) << "the save on disk is the one the player is told of";

  beat(game).clipboard_bound = text.size();
  game.clear_transcript();
  open_settings(game);
  choose(game, t(game, "m-export"));
  read_through(game);
  EXPECT_TRUE(game.said(t(game, "exported").substr(0, 20)));
  ASSERT_EQ(clipboard(), text);

  // The record changes; the exported text brings it back.
  beat(game).player.kelmcoins = 1;
  import_text(game, text);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(beat(game).player, expected);
  EXPECT_EQ(saved(game.packs_dir()), expected);
}

// A save refused for its size is told in the player's language with the bound in megabytes, not
// with the encoder's English; the last good save stays.
TEST(Settings, ASaveTooLargeIsToldInThePlayersLanguage) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  for (const char* lang : {"es", "pt"}) {
    SCOPED_TRACE(lang);
    Driver::Options o = options();
    o.lang = lang;
    Driver game(o);
    ASSERT_TRUE(game.to_main_menu());
    const std::string good = get(game.packs_dir() / "save.kelmoran");
    beat(game).save_bound = 64;
    game.clear_transcript();
    open_settings(game);
    ASSERT_TRUE(focus(game, t(game, "m-score")));
    game.press(KeyCode::ArrowLeft);
    const std::string told = kelmoran::text::tr("save-too-large").arg("megabytes", 1).resolve(game.ctx().i18n);
    ASSERT_TRUE(until(game, [&] { return game.said(told); })) << ::testing::PrintToString(game.transcript());
    for (const auto& line : game.transcript()) {
      EXPECT_EQ(line.find("larger than"), std::string::npos) << line;
      EXPECT_EQ(line.find("bytes"), std::string::npos) << line;
    }
    EXPECT_EQ(get(game.packs_dir() / "save.kelmoran"), good);
    game.press(KeyCode::Escape);
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  }
}

TEST(Settings, HostileImportsAreRefusedOrTamed) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  Player mine;
  mine.kelmcoins = 55;
  Driver game(options([&](const fs::path& root) { put(root / "packs" / "save.kelmoran", mine.encode().value()); }));
  ASSERT_TRUE(game.to_main_menu());
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string save = mine.encode().value();
  // Without a display no request limits the clipboard: a save's own bound is an import's.
  const std::string too_large = kelmoran::text::tr("import-too-large")
                                    .arg("megabytes", 32)
                                    .resolve(game.ctx().i18n);
  const std::string damaged = t(game, "import-damaged");
  const std::string not_a_save = t(game, "import-error");
  // Refused, each with its reason, and the record stays as it was.
  const struct {
    const char* name;
    std::string text;
    std::string heard;
  } refused[] = {
      {"not Base64", "this is not a save!", not_a_save},
      {"Base64 of something else", b64("hello there"), not_a_save},
      {"Base64 of a list", b64("[1,2,3]"), not_a_save},
      {"a save cut short", save.substr(0, save.size() / 8 * 4), damaged},
      {"deep nesting", b64(deep), damaged},
      {"just over the clipboard's bound", std::string(kelmoran::player::kMaxSaveBytes + 1, 'A'), too_large},
  };
  for (const auto& c : refused) {
    const Player before = beat(game).player;
    game.clear_transcript();
    import_text(game, c.text);
    read_through(game);
    EXPECT_TRUE(game.said(c.heard)) << c.name << ": " << ::testing::PrintToString(game.transcript());
    EXPECT_TRUE(c.heard.ends_with(" Nothing was changed.")) << c.name;
    EXPECT_EQ(beat(game).player, before) << c.name;
    EXPECT_EQ(saved(game.packs_dir()), before) << c.name;
  }
  const auto records = game.records();
  EXPECT_GE(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.target == "kelmoran::flow::settings" && r.message.starts_with("import: "); }),
            6);

  // Taken, but tamed: numbers saturate, and pack names that would leave the packs folder count
  // as missing packs.
  import_text(game, b64(R"({"kelmcoins":1e300,"safeguards":-1e300,"stats":{"totalRuns":-1e300},)"
                        R"("pack":"../x","unlocks":{"../x":{"level":5},"/etc":{"level":1},"mine":{"level":2}},)"
                        R"("save":{"pack":"../x","level":3}})"));
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  const Player& now = beat(game).player;
  EXPECT_EQ(now.kelmcoins, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(now.safeguards, 0);
  EXPECT_EQ(now.stats.at("totalRuns"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(now.pack, "default");
  EXPECT_EQ(now.unlocks.count("../x") + now.unlocks.count("/etc"), 0u);
  EXPECT_EQ(now.unlocks.at("mine").level, 2);
  EXPECT_FALSE(now.save.pack);
  EXPECT_EQ(beat(game).pack_dir, game.packs_dir() / "default");
  // What reached the disk is the tamed record.
  const Player on_disk = saved(game.packs_dir());
  EXPECT_EQ(on_disk.kelmcoins, now.kelmcoins);
  EXPECT_EQ(on_disk.pack, "default");
  EXPECT_EQ(on_disk.unlocks, now.unlocks);
  EXPECT_EQ(on_disk.save, now.save);
  EXPECT_FALSE(fs::exists(game.packs_dir().parent_path() / "x"));

  // Within an hour of a loss nothing is even read from the clipboard.
  const auto lost_at = std::chrono::system_clock::now() - std::chrono::minutes(20);
  beat(game).player.lastLost = kelmoran::economy::rfc3339_millis(lost_at);
  const Player before = beat(game).player;
  game.clear_transcript();
  clip(mine.encode().value());
  open_settings(game);
  choose(game, t(game, "m-import"));
  read_through(game);
  // The wait is told to the second, counted when the item was chosen: "40 minutes" at once, a
  // few seconds less on a machine slow to get there.
  const auto since_loss = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - lost_at);
  bool told = false;
  for (auto left = 3600 - since_loss.count(); left <= 2400 && !told; ++left) {
    const std::string time = kelmoran::text::duration(static_cast<double>(left)).resolve(game.ctx().i18n);
    told = game.said(game.ctx().i18n.t_args("wait-data", {{"time", time}}));
  }
  EXPECT_TRUE(told) << game.last_said();
  EXPECT_EQ(beat(game).player, before);
}

// The system's folder picker, played by a script of the test's own on PATH: it answers with the
// folder the test chose, or as a cancelled dialog.
class FakePicker {
public:
  FakePicker() : path_("PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str()), display_("DISPLAY", ":97") {}
  void answer(const fs::path& folder) { write("printf '%s\\n' '" + folder.string() + "'\n"); }
  void cancel() { write("exit 1\n"); }

private:
  void write(const std::string& body) {
    const fs::path program = bin_ / "zenity";
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n" << body;
    fs::permissions(program, fs::perms::owner_all);
  }
  TempDir bin_;
  test_support::ScopedEnv path_;
  test_support::ScopedEnv display_;
};

TEST(Settings, PacksFolderMovesWithThePlayer) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  FakePicker picker;
  Player mine;
  mine.kelmcoins = 55;
  mine.lang = 1;
  Driver game(options([&](const fs::path& root) { put(root / "packs" / "save.kelmoran", mine.encode().value()); }));
  ASSERT_TRUE(game.to_main_menu());
  const fs::path home = game.packs_dir();
  const fs::path away = game.root() / "away";
  Player other;
  other.kelmcoins = 999;
  other.lang = 2;
  test_support::SmallDisk disk(256 * 1024);
  const bool read_only = disk.mounted() && disk.read_only(true);

  struct Case {
    std::string name;
    std::optional<fs::path> pick;              // none: the dialog is cancelled
    std::function<void(const fs::path&)> put;  // what the folder holds before
    bool moved;
    std::int64_t cash;        // the player's cash afterwards
    const char* locale;       // the interface afterwards
  };
  std::vector<Case> cases = {
      {"cancelled", std::nullopt, {}, false, 55, "en"},
      {"missing folder", away / "missing", {}, false, 55, "en"},
      {"empty folder", away / "empty", [](const fs::path&) {}, true, 55, "en"},
      {"another player's save", away / "other",
       [&](const fs::path& dir) { put(dir / "save.kelmoran", other.encode().value()); }, true, 999, "es"},
      {"damaged save, good backup", away / "damaged",
       [&](const fs::path& dir) {
         put(dir / "save.kelmoran", "damaged");
         put(dir / "save.kelmbackup", mine.encode().value());
       },
       true, 55, "en"},
      {"back home", home, {}, true, 55, "en"},
  };
  if (read_only) cases.insert(cases.begin() + 2, Case{"read-only disk", disk.path(), {}, false, 55, "en"});
  for (const auto& c : cases) {
    if (c.put) {
      fs::create_directories(*c.pick);
      copy_demo(*c.pick);
      c.put(*c.pick);
    }
    if (c.pick) {
      picker.answer(*c.pick);
    } else {
      picker.cancel();
    }
    const fs::path before = beat(game).packs_dir;
    const auto stored = game.ctx().storage.get("packDirectory");
    game.clear_transcript();
    open_settings(game);
    ASSERT_TRUE(focus(game, game.ctx().i18n.t_args("m-dir", {{"path", before.string()}}))) << c.name;
    game.press(KeyCode::Enter);
    if (c.pick && !c.moved) {
      read_through(game);
      EXPECT_TRUE(game.said(game.first_line("folder-error", {{"error", c.pick->string()}}))) << c.name;
    }
    ASSERT_TRUE(until(game, [&] { return game.is_main_menu() && beat(game).packs_dir == (c.moved ? *c.pick : before); }))
        << c.name;
    EXPECT_EQ(game.ctx().storage.get("packDirectory"), c.moved ? std::optional<std::string>(c.pick->string()) : stored)
        << c.name;
    EXPECT_EQ(beat(game).player.kelmcoins, c.cash) << c.name;
    EXPECT_EQ(game.ctx().i18n.current(), c.locale) << c.name;
    if (c.moved) {
      EXPECT_EQ(saved(*c.pick).kelmcoins, c.cash) << c.name << ": the progress is saved in the new folder";
      EXPECT_EQ(beat(game).pack_dir, *c.pick / "default") << c.name;
    }
  }
  // The damaged save was set aside there, never written over.
  std::string aside;
  for (const auto& e : fs::directory_iterator(away / "damaged")) {
    if (e.path().filename().string().starts_with("save.kelmoran.corrupt-")) aside = get(e.path());
  }
  EXPECT_EQ(aside, "damaged");
  EXPECT_EQ(saved(away / "other").kelmcoins, 999) << "the folder moved away from keeps its save";
}

}  // namespace

// ---- the clipboard among other programs, under a real X server ----------------------------

namespace {

// A game whose window is on a virtual X display of the test's own; none without Xvfb.
struct GameUnderX {
  test_support::VirtualDisplay display;
  std::optional<test_support::ScopedEnv> env;
  std::optional<Driver> game;

  explicit GameUnderX(std::function<void(const fs::path&)> prepare = {}) {
    if (display.name().empty()) return;
    env.emplace("DISPLAY", display.name().c_str());
    Driver::Options o = options(std::move(prepare));
    o.video = "x11";
    game.emplace(std::move(o));
  }
};

// The game under a display of its own, at its main menu, with no pack server to reach.
class SettingsUnderX : public ::testing::Test {
protected:
  void SetUp() override {
    if (!x.game) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.game->to_main_menu());
  }

  test_support::ScopedEnv api{"KELMORAN_API", closed_server()};
  GameUnderX x;
};

// Runs frames until another program's paste has come, and gives it.
std::optional<std::string> paste_beside(Driver& game, test_support::XClient& other) {
  auto pasted = std::async(std::launch::async, [&] { return other.paste(); });
  EXPECT_TRUE(until(game, [&] { return pasted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return pasted.get();
}

// Programs that ask for the game's export and quit before the answer make SDL's answer fail
// (BadWindow): each error is logged and the game goes on, and a program that stays still gets
// the whole text.
TEST_F(SettingsUnderX, ProgramsThatAskForTheExportAndVanishNeverEndTheGame) {
  Driver& game = *x.game;
  open_settings(game);
  choose(game, t(game, "m-export"));
  read_through(game);
  ASSERT_TRUE(game.said(t(game, "exported").substr(0, 20))) << ::testing::PrintToString(game.transcript());
  const std::string exported = clipboard();
  ASSERT_FALSE(exported.empty());

  const auto x_warnings = [&] {
    std::vector<std::string> out;
    for (const auto& r : game.records()) {
      if (r.level == quorvane::log::Level::Warn && r.message.starts_with("x11: ")) out.push_back(r.message);
    }
    return out;
  };
  test_support::XClient other(x.display.name());
  ASSERT_TRUE(other.ok());
  for (int i = 0; i < 20; ++i) {
    const std::size_t before = x_warnings().size();
    other.ask_and_vanish(i % 2 == 0 ? "UTF8_STRING" : "TARGETS");
    ASSERT_TRUE(until(game, [&] { return x_warnings().size() > before; })) << i;
  }
  for (const std::string& w : x_warnings()) EXPECT_NE(w.find("BadWindow"), std::string::npos) << w;
  EXPECT_FALSE(game.app().exit_requested());
  EXPECT_EQ(paste_beside(game, other), exported);
}

// What another program holds is imported whole however it sends it, and stays with it: an owner
// slower than SDL's own wait of a second, a save sent in pieces, and a text past the bound sent in
// pieces, refused as too large before all of it has come (and then let go to its end). The game's
// own export comes back too.
TEST_F(SettingsUnderX, ImportsTakeWhatOtherProgramsHoldAndLeaveItWithThem) {
  Driver& game = *x.game;
  Player small;
  small.kelmcoins = 321;
  Player large;
  large.kelmcoins = 777;
  for (int i = 0; i < 10000; ++i) large.unlocks["pack" + std::to_string(i)].level = i % 40;
  using Style = test_support::ClipboardOwner::Style;
  const struct {
    const char* name;
    std::string text;
    Style style;
    std::optional<std::size_t> bound;  // the import's, when shortened
    std::optional<std::int64_t> cash;  // after the import; none: refused as too large
  } cases[] = {
      {"an owner answering after 1.5 s", small.encode().value(), Style{std::chrono::milliseconds(1500), 0, 0},
       std::nullopt, 321},
      {"a save in pieces of 64 KiB", large.encode().value(), Style{std::chrono::milliseconds(0), 64 * 1024, 0},
       std::nullopt, 777},
      // Held after four pieces: the refusal cannot wait for the rest.
      {"a text past the bound in pieces", std::string(1 << 20, 'A'),
       Style{std::chrono::milliseconds(0), 64 * 1024, 4 * 64 * 1024}, std::size_t{200'000}, std::nullopt},
  };
  ASSERT_GT(cases[1].text.size(), 4u * 64 * 1024);
  test_support::XClient other(x.display.name());
  ASSERT_TRUE(other.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beat(game).clipboard_bound = c.bound;
    beat(game).player.kelmcoins = 1;
    test_support::ClipboardOwner owner(x.display.name(), c.text, c.style);
    ASSERT_TRUE(owner.owns_from_start());
    game.clear_transcript();
    import_text_held(game);
    // A second and a half of silence after the key is explained.
    if (c.style.delay.count() > 0) EXPECT_TRUE(game.said(t(game, "clipboard-waiting")));
    if (c.cash) {
      ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
      EXPECT_EQ(beat(game).player.kelmcoins, *c.cash);
      EXPECT_EQ(owner.bytes_sent(), c.text.size());
    } else {
      read_through(game);
      const std::string refused =
          kelmoran::text::tr("import-too-large").arg("megabytes", kelmoran::text::megabytes(*c.bound)).resolve(game.ctx().i18n);
      EXPECT_TRUE(game.said(refused)) << ::testing::PrintToString(game.transcript());
      EXPECT_EQ(beat(game).player.kelmcoins, 1);
      EXPECT_LT(owner.bytes_sent(), c.text.size());
      // The rest is still taken, unread, so an owner that serves one paste at a time (xclip) is
      // free again for the next program.
      owner.release();
      ASSERT_TRUE(until(game, [&] {
        return owner.transfers_finished() == 1 && kelmoran::platform::pastes_letting_go() == 0;
      }));
    }
    EXPECT_TRUE(owner.holds());
    EXPECT_EQ(other.clipboard_owner(), owner.window());
    if (c.style.piece == 0) EXPECT_EQ(paste_beside(game, other), c.text);
  }

  // The game's own export, imported back.
  beat(game).clipboard_bound.reset();
  open_settings(game);
  choose(game, t(game, "m-export"));
  read_through(game);
  const Player exported = beat(game).player;
  beat(game).player.kelmcoins = 5;
  import_text_held(game);
  ASSERT_TRUE(until(game, [&] { return game.is_main_menu(); }));
  EXPECT_EQ(beat(game).player, exported);
}

// What an import that changes nothing leaves as it was: the player in play and the backup file
// (written only once an import is accepted).
struct Kept {
  Player player;
  std::string backup;
};
Kept kept(Driver& game) {
  game.settle_saves();
  const fs::path backup = game.packs_dir() / kelmoran::player::kBackupName;
  return Kept{beat(game).player, fs::exists(backup) ? get(backup) : std::string("(none)")};
}
void expect_unchanged(Driver& game, const Kept& before) {
  const Kept now = kept(game);
  EXPECT_EQ(now.player, before.player);
  EXPECT_EQ(saved(game.packs_dir()), before.player) << "the save on disk holds it";
  EXPECT_EQ(now.backup, before.backup);
}

// Whether anything said since `from` told of the clipboard or asked about the import.
bool told_of_the_clipboard(Driver& game, std::size_t from) {
  const auto said = game.transcript();
  const std::string error = game.ctx().i18n.t_args("clipboard-error", {{"error", ""}});
  for (std::size_t i = from; i < said.size(); ++i) {
    for (const std::string& key : {"import-question", "import-error", "import-damaged", "clipboard-waiting"}) {
      if (said[i].find(t(game, key).substr(0, 20)) != std::string::npos) return true;
    }
    if (said[i].find(error) != std::string::npos) return true;
  }
  return false;
}

// The owner is done with the game's read: no transfer of it open, and the game's connection gone.
bool owner_freed(const test_support::ClipboardOwner& owner) {
  return owner.transfers_open() == 0 && kelmoran::platform::pastes_letting_go() == 0;
}

// Escape while an import waits for a slow program leaves it within the frames of the key: nothing
// is changed or said of the clipboard, the player is where a refused import leaves them, and the
// game still takes what the program sends, unread, so the program ends its transfer as with any
// other and keeps its text for the next. Other keys do nothing meanwhile. When the text comes in
// the very frame of the Escape, the Escape wins and nothing is asked.
TEST_F(SettingsUnderX, EscapeLeavesAnImportsWaitAtOnceAndTheTextStaysWithItsOwner) {
  Driver& game = *x.game;
  test_support::XClient other(x.display.name());
  ASSERT_TRUE(other.ok());
  using Style = test_support::ClipboardOwner::Style;
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    std::string text;
    Style style;
  } cases[] = {
      {"before an owner answers, 3 s late", "three seconds", Style{milliseconds(3000), 0, 0, milliseconds(0)}},
      {"while an owner sends a byte a second", "bytewise", Style{milliseconds(0), 1, 0, milliseconds(1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ClipboardOwner owner(x.display.name(), c.text, c.style);
    ASSERT_TRUE(owner.owns_from_start());
    const Kept before = kept(game);
    open_settings(game);
    game.clear_transcript();
    choose(game, t(game, "m-import"));
    // Well into the wait: told, and for the pieces, the first byte taken.
    ASSERT_TRUE(until(game, [&] {
      return game.said(t(game, "clipboard-waiting")) && (c.style.piece == 0 || owner.bytes_sent() >= 1);
    }));
    const std::string top = game.top_name();
    for (const KeyCode key : {KeyCode::Enter, KeyCode::ArrowDown, KeyCode::Space}) game.press(key);
    EXPECT_EQ(game.top_name(), top) << "other keys do nothing";
    EXPECT_LT(owner.bytes_sent(), c.text.size());
    const std::size_t said_before = game.transcript().size();
    game.press(KeyCode::Escape);
    game.frames(2);
    EXPECT_TRUE(game.is_main_menu()) << "within the frames of the key";
    game.frames(10);
    EXPECT_TRUE(game.is_main_menu()) << "the Escape does nothing more";
    EXPECT_FALSE(game.quit());
    EXPECT_FALSE(told_of_the_clipboard(game, said_before)) << ::testing::PrintToString(game.transcript());
    expect_unchanged(game, before);
    // The rest is taken to its end, unread, and the game's connection closes.
    ASSERT_TRUE(until(game, [&] { return owner_freed(owner) && owner.bytes_sent() == c.text.size(); }));
    EXPECT_EQ(owner.transfers_dropped(), 0u);
    EXPECT_EQ(owner.transfers_finished(), c.style.piece == 0 ? 0u : 1u);
    EXPECT_TRUE(owner.holds());
    EXPECT_EQ(other.clipboard_owner(), owner.window());
    owner.hurry();
    EXPECT_EQ(paste_beside(game, other), c.text);
    EXPECT_FALSE(told_of_the_clipboard(game, said_before));
    expect_unchanged(game, before);
  }

  // The text and the Escape in one frame.
  Player elsewhere;
  elsewhere.kelmcoins = 321;
  const std::string save = elsewhere.encode().value();
  test_support::ClipboardOwner owner(x.display.name(), save, Style{milliseconds(1000), 0, 0, milliseconds(0)});
  ASSERT_TRUE(owner.owns_from_start());
  const Kept before = kept(game);
  const std::int64_t cash = beat(game).player.kelmcoins;
  open_settings(game);
  choose(game, t(game, "m-import"));
  ASSERT_TRUE(game.frames_until([&] { return owner.requests() == 1; }, 20)) << "the read under way";
  ASSERT_TRUE(between_frames([&] { return owner.bytes_sent() == save.size() && kelmoran::task::running() == 0; }));
  const std::size_t said_before = game.transcript().size();
  game.press(KeyCode::Escape);
  game.frames(2);
  EXPECT_TRUE(game.is_main_menu());
  EXPECT_FALSE(menu_has(game, "yes"));
  EXPECT_FALSE(told_of_the_clipboard(game, said_before)) << ::testing::PrintToString(game.transcript());
  EXPECT_EQ(beat(game).player.kelmcoins, cash);
  expect_unchanged(game, before);
  EXPECT_TRUE(owner.holds());
  EXPECT_TRUE(owner_freed(owner));
}

// An import waits for a program sending a byte a second no longer than its bound in all: past it
// the player hears that another program holds the clipboard, nothing is changed, and the rest of
// the text is still taken, unread, for the time it is let go for (to its end when that is long
// enough, else until that time, when the game's connection closes): either way the program is
// free and keeps its text.
TEST_F(SettingsUnderX, AnImportThatWaitsPastItsBoundInAllIsToldAndTheOwnerFreed) {
  Driver& game = *x.game;
  test_support::XClient other(x.display.name());
  ASSERT_TRUE(other.ok());
  using Style = test_support::ClipboardOwner::Style;
  using std::chrono::milliseconds;
  // Each byte takes a second at least, so neither text comes whole within the bound, and the long
  // one's rest cannot within the short time it is let go for.
  beat(game).import_wait_limit = milliseconds(1500);
  const struct {
    const char* name;
    std::string text;
    std::optional<milliseconds> let_go;
    bool to_its_end;
  } cases[] = {
      {"the rest let go to its end", "four", std::nullopt, true},
      {"the rest let go for half a second", std::string(40, 'z'), milliseconds(500), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beat(game).paste_let_go = c.let_go;
    test_support::ClipboardOwner owner(x.display.name(), c.text, Style{milliseconds(0), 1, 0, milliseconds(1000)});
    ASSERT_TRUE(owner.owns_from_start());
    const Kept before = kept(game);
    open_settings(game);
    game.clear_transcript();
    choose(game, t(game, "m-import"));
    ASSERT_TRUE(until(game, [&] { return game.top_name() == "reader" || menu_has(game, "yes"); }));
    EXPECT_EQ(game.top_name(), "reader");
    EXPECT_TRUE(game.said(game.first_line("clipboard-error",
                                          {{"error", std::string(kelmoran::platform::kClipboardOccupied)}})))
        << ::testing::PrintToString(game.transcript());
    EXPECT_LT(owner.bytes_sent(), c.text.size());
    read_through(game);
    expect_unchanged(game, before);
    ASSERT_TRUE(until(game, [&] { return owner_freed(owner); }));
    EXPECT_EQ(owner.transfers_finished(), c.to_its_end ? 1u : 0u);
    EXPECT_EQ(owner.transfers_dropped(), c.to_its_end ? 0u : 1u);
    if (!c.to_its_end) EXPECT_LT(owner.bytes_sent(), c.text.size());
    EXPECT_TRUE(owner.holds());
    EXPECT_EQ(other.clipboard_owner(), owner.window());
    owner.hurry();
    EXPECT_EQ(paste_beside(game, other), c.text);
  }
}

}  // namespace
