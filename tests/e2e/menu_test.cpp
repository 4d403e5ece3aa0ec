// Spoken menus as a player meets them: keys in, speech and interface sounds out, and the choice
// handed back to the flow that awaits the menu.
#include "e2e/driver.hpp"
#include "e2e/since_mark.hpp"

#include "script/script.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "ui/menu_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::script::Script;
using kelmoran::script::Task;
using kelmoran::text::Text;
using kelmoran::text::tr;
using quorvane::Transition;
using namespace kelmoran::ui::menu;

// What the awaiting flow saw.
struct Run {
  std::optional<Choice> choice;
  bool done = false;
  std::uint64_t frame = 0;  // the frame in which the flow resumed
  double time = 0.0;
};

// The flow builds its menu first and then awaits it.
Task<Transition> menu_flow(Script s, Menu menu, std::shared_ptr<Run> run) {
  auto slot = kelmoran::script::make_slot<Choice>();
  auto screen = std::make_unique<MenuScreen>(std::move(menu), slot);
  std::optional<Choice> choice = co_await s.show(std::move(screen), slot);
  run->choice = std::move(choice);
  run->done = true;
  run->frame = s.frame();
  run->time = s.now();
  co_return Transition::Pop();
}

// A help page that says one line and goes away on Escape.
class HelpScreen final : public quorvane::Screen {
public:
  std::string_view name() const override { return "help"; }
  void on_enter(quorvane::Ctx& ctx) override { ctx.speech.send("Help for this item", true); }
  Transition update(quorvane::Ctx& ctx) override {
    return ctx.input.pressed(KeyCode::Escape) ? Transition::Pop() : Transition::None();
  }
};

class MenuGame {
public:
  explicit MenuGame(std::string lang = "") : game_(e2e::Driver::Options{.lang = std::move(lang), .root = e2e::Driver::Root::LoadOnly}) {
    game_.frames(2);
    // Interface sounds are recorded at trace level.
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  }

  std::shared_ptr<Run> show(Menu menu) {
    below_ = game_.app().top();
    auto run = std::make_shared<Run>();
    game_.app().push(kelmoran::script::ScriptScreen::make(
        "menu-test", [menu = std::move(menu), run](Script s) { return menu_flow(s, menu, run); }));
    game_.frames(2);
    return run;
  }
  // Sets the player's music volume in the game state the start flow built.
  void with_state(double music_volume) {
    game_.ctx().state_mut<kelmoran::state::Beat>().player.musicVolume = music_volume;
  }

  // Presses a key and returns what was said and which interface sounds played meanwhile.
  std::vector<std::string> press(KeyCode key) {
    mark();
    game_.press(key);
    return said_since();
  }
  void mark() { since_.mark(); }
  std::vector<std::string> said_since() const { return since_.said(); }
  std::vector<std::string> sounds_since() const { return since_.sounds(); }
  std::string top() { return std::string(game_.app().top()->name()); }
  // The screen that was on top before the test's flow was pushed.
  quorvane::Screen* below() const { return below_; }
  e2e::Driver& game() { return game_; }

private:
  e2e::Driver game_;
  quorvane::Screen* below_ = nullptr;
  e2e::SinceMark since_{game_};
};

using Lines = std::vector<std::string>;

Menu four_items() {
  Menu m;
  m.title = Title(Text::raw("Main menu"));
  m.items = {Item::plain("play", Text::raw("Play")), Item::plain("shop", Text::raw("Shop")),
             Item::plain("yes", tr("yes")), Item::plain("quit", Text::raw("Quit"))};
  return m;
}

TEST(MenuScreen, OpensWithItsTitleAndSpeaksTheFirstItemOnTheFirstArrow) {
  MenuGame g;
  g.mark();
  auto run = g.show(four_items());
  EXPECT_EQ(g.said_since(), Lines{"Main menu"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuOpen"});
  EXPECT_EQ(g.top(), "menu");

  // The first ArrowDown stays on the first item and announces it.
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Play, button, 1 of 4"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuMove"});
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Shop, button, 2 of 4"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuMove"});
  EXPECT_EQ(g.press(KeyCode::End), Lines{"Quit, button, 4 of 4"});
  EXPECT_TRUE(g.sounds_since().empty());
  // From the last item down wraps to the first, and back up wraps to the last.
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Play, button, 1 of 4"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuWrap"});
  EXPECT_EQ(g.press(KeyCode::ArrowUp), Lines{"Quit, button, 4 of 4"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuWrap"});
  EXPECT_EQ(g.press(KeyCode::Home), Lines{"Play, button, 1 of 4"});
  // Letters jump to the next item starting with them, wrapping round.
  g.mark();
  g.game().type("s");
  g.game().frames(1);
  EXPECT_EQ(g.said_since(), Lines{"Shop, button, 2 of 4"});
  EXPECT_FALSE(run->done);
}

TEST(MenuScreen, FirstArrowUpInAFreshMenuLandsOnTheLastItem) {
  MenuGame g;
  g.show(four_items());
  EXPECT_EQ(g.press(KeyCode::ArrowUp), Lines{"Quit, button, 4 of 4"});
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/menuMove", "ui/menuWrap"}));
}

TEST(MenuScreen, EnterHandsTheChoiceToTheFlowInTheNextFrame) {
  MenuGame g;
  auto run = g.show(four_items());
  g.press(KeyCode::ArrowDown);
  g.press(KeyCode::ArrowDown);
  g.mark();
  g.game().key_down(KeyCode::Enter);
  g.game().frames(1);
  const auto chosen_in = g.game().ctx().frame;
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuChoose"});
  EXPECT_FALSE(run->done) << "never in the frame of the choice";
  g.game().key_up(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
  EXPECT_LE(run->frame, chosen_in + 2);
  ASSERT_TRUE(run->choice.has_value());
  EXPECT_EQ(run->choice->id, "shop");
  EXPECT_EQ(run->choice->index, 1u);
  EXPECT_EQ(g.game().app().top(), g.below()) << "the menu and its flow are gone";
}

TEST(MenuScreen, EscapeFollowsTheCancelRule) {
  {
    MenuGame g;
    auto run = g.show(four_items());  // no cancel id: Escape does nothing
    g.press(KeyCode::Escape);
    g.game().frames(3);
    EXPECT_FALSE(run->done);
    EXPECT_EQ(g.top(), "menu");
  }
  {
    MenuGame g;
    Menu m = four_items();
    m.cancel_id = "quit";
    auto run = g.show(std::move(m));
    g.press(KeyCode::Escape);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
    EXPECT_EQ(run->choice->id, "quit");
    EXPECT_EQ(run->choice->index, 3u) << "the cancel id's item is focused";
  }
  {
    // An empty menu still ends by Escape, with no values.
    MenuGame g;
    Menu m;
    m.cancel_id = "gone";
    auto run = g.show(std::move(m));
    for (auto k : {KeyCode::ArrowDown, KeyCode::ArrowUp, KeyCode::Home, KeyCode::End, KeyCode::Enter}) g.press(k);
    EXPECT_FALSE(run->done);
    g.press(KeyCode::Escape);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
    EXPECT_EQ(run->choice->id, "gone");
    EXPECT_EQ(run->choice->index, 0u);
    EXPECT_TRUE(run->choice->values.empty());
  }
  {
    // A cancel key wins over the arrows, even on a selector.
    MenuGame g;
    Menu m;
    m.items = {Item::selector("s", Text::raw("Speed"), {Text::raw("Slow"), Text::raw("Fast")}, 0)};
    m.cancel_keys({KeyCode::ArrowLeft}, "back");
    auto run = g.show(std::move(m));
    g.press(KeyCode::ArrowLeft);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
    EXPECT_EQ(run->choice->id, "back");
    EXPECT_EQ(run->choice->value("s"), 0);
  }
  {
    // A flag the flow sets closes the menu.
    MenuGame g;
    auto flag = std::make_shared<bool>(false);
    auto run = g.show(four_items().cancel_when(flag, "closed"));
    g.game().frames(3);
    EXPECT_FALSE(run->done);
    *flag = true;
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
    EXPECT_EQ(run->choice->id, "closed");
  }
}

TEST(MenuScreen, SelectorsAndSlidersSpeakTheirValuesWithoutWrapping) {
  MenuGame g;
  auto changes = std::make_shared<std::vector<std::pair<std::string, std::int64_t>>>();
  Menu m;
  m.items = {
      Item::selector("speed", Text::raw("Speed"), {Text::raw("Slow"), Text::raw("Normal"), Text::raw("Fast")}, 1),
      Item::slider("vol", Text::raw("Volume"), 0, 100, 95, 5),
      Item::selector("far", Text::raw("Far"), {Text::raw("A"), Text::raw("B"), Text::raw("C")}, 9),
      Item::slider("big", Text::raw("Big"), 0, std::numeric_limits<std::int64_t>::max(),
                   std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max()),
      Item::plain("ok", Text::raw("OK")),
  };
  m.on_change = [changes](quorvane::Ctx&, const std::string& id, std::int64_t v) { changes->emplace_back(id, v); };
  auto run = g.show(std::move(m));

  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Speed, selector, Normal, 1 of 5"});
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"Fast"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuSelector"});
  // At the last option: the same option again, and the callback still hears it.
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"Fast"});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuSelector"});
  g.press(KeyCode::ArrowLeft);
  g.press(KeyCode::ArrowLeft);
  EXPECT_EQ(g.press(KeyCode::ArrowLeft), Lines{"Slow"}) << "no wrap below the first option";

  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Volume, slider, 95, 2 of 5"});
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"100."});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuSliderRight"});
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"100."});
  EXPECT_EQ(g.press(KeyCode::ArrowLeft), Lines{"95."});
  EXPECT_EQ(g.sounds_since(), Lines{"ui/menuSliderLeft"});

  // A selector whose index lies past its options has no value until moved.
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Far, selector, 3 of 5"});
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"C"});
  // A slider at the integer limits saturates instead of wrapping.
  g.press(KeyCode::ArrowDown);
  EXPECT_EQ(g.press(KeyCode::ArrowRight), Lines{"9223372036854775807."});
  EXPECT_EQ(g.press(KeyCode::ArrowLeft), Lines{"0."});

  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"speed", 2}, {"speed", 2}, {"speed", 1}, {"speed", 0}, {"speed", 0}, {"vol", 100}, {"vol", 100},
      {"vol", 95},  {"far", 2},   {"big", std::numeric_limits<std::int64_t>::max()},   {"big", 0}};
  EXPECT_EQ(*changes, want);

  g.press(KeyCode::ArrowDown);
  g.press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
  EXPECT_EQ(run->choice->id, "ok");
  EXPECT_EQ(run->choice->value("speed"), 0);
  EXPECT_EQ(run->choice->value("vol"), 95);
  EXPECT_EQ(run->choice->value("far"), 2);
}

TEST(MenuScreen, InertItemsReannounceTheMenu) {
  MenuGame g;
  auto run = g.show(question_menu(Text::raw("Delete the save?")));
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Delete the save?, 1 of 3"});
  EXPECT_EQ(g.press(KeyCode::Enter), Lines{"Delete the save?"});
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/menuChoose", "ui/menuOpen"}));
  g.game().frames(3);
  EXPECT_FALSE(run->done);
  EXPECT_EQ(g.press(KeyCode::ArrowDown), Lines{"Yes, button, 2 of 3"});
  g.press(KeyCode::Escape);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
  EXPECT_EQ(run->choice->id, "no");
}

TEST(MenuScreen, MusicVolumeKeysChangeTheBusAndSaveAfterTheDebounce) {
  MenuGame g;
  g.with_state(0.5);
  auto run = g.show(four_items());
  const auto save = g.game().packs_dir() / "save.kelmoran";
  // The start flow saved at once; what follows is the volume keys' own save.
  std::filesystem::remove(save);
  EXPECT_EQ(g.press(KeyCode::PageDown), Lines{"45"});
  EXPECT_EQ(g.press(KeyCode::Digit6), Lines{"40"});
  EXPECT_EQ(g.press(KeyCode::NumpadAdd), Lines{"45"});
  EXPECT_FALSE(std::filesystem::exists(save)) << "the save waits for the debounce";
  g.game().frames(60);  // past the bus fade
  {
    auto* out = g.game().ctx().audio.headless();
    ASSERT_NE(out, nullptr);
    std::lock_guard lock(out->mixer()->lock);
    auto& mixer = *out->mixer()->mixer;
    EXPECT_NEAR(mixer.bus_state(mixer.bus("music")).gain, 0.45f, 1e-6);
  }
  g.game().frames(120);  // past 0.5 s
  ASSERT_TRUE(std::filesystem::exists(save));
  const auto loaded = kelmoran::player::load(g.game().packs_dir(), std::nullopt);
  ASSERT_TRUE(loaded.player.has_value());
  EXPECT_NEAR(loaded.player->musicVolume, 0.45, 1e-9);
  EXPECT_FALSE(run->done);
}

TEST(MenuScreen, DigitsThatStartAnItemReachTheItem) {
  MenuGame g;
  g.with_state(0.5);
  Menu m;
  m.items = {Item::plain("a", Text::raw("1 pack")), Item::plain("b", Text::raw("7 packs"))};
  g.show(std::move(m));
  g.mark();
  g.game().key_down(KeyCode::Digit7);
  g.game().type("7");
  g.game().frames(1);
  g.game().key_up(KeyCode::Digit7);
  g.game().frames(1);
  EXPECT_EQ(g.said_since(), Lines{"7 packs, button, 2 of 2"});
  EXPECT_NEAR(g.game().ctx().state_mut<kelmoran::state::Beat>().player.musicVolume, 0.5, 1e-9);
  // Without such an item the digit raises the music volume.
  EXPECT_EQ(g.press(KeyCode::Digit6), Lines{"45"});
}

TEST(MenuScreen, HelpSpeaksAndTheMenuComesBack) {
  {
    // Without a help callback F1 says nothing.
    MenuGame g;
    g.show(four_items());
    g.press(KeyCode::ArrowDown);
    EXPECT_TRUE(g.press(KeyCode::F1).empty());
  }
  MenuGame g;
  Menu m = four_items();
  m.help = [](quorvane::Ctx&, const std::string& id) -> quorvane::ScreenBox {
    if (id == "shop") return std::make_unique<HelpScreen>();
    return nullptr;
  };
  auto run = g.show(std::move(m));
  g.press(KeyCode::ArrowDown);
  // No help screen for this item: it is announced again.
  EXPECT_EQ(g.press(KeyCode::F1), Lines{"Play, button, 1 of 4"});
  g.press(KeyCode::ArrowDown);
  EXPECT_EQ(g.press(KeyCode::F1), Lines{"Help for this item"});
  EXPECT_EQ(g.top(), "help");
  EXPECT_EQ(g.press(KeyCode::Escape), Lines{"Shop, button, 2 of 4"});
  EXPECT_EQ(g.top(), "menu");
  EXPECT_FALSE(run->done);
}

TEST(MenuScreen, AChoiceWaitsForTheMusicToFade) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    MenuGame g;
    g.game().ctx().audio.library.get("ui/textOpen");  // decoded, so the music starts at once
    Menu m = four_items();
    m.music = MusicSource::sound("ui/textOpen");
    m.silent = silent;
    auto run = g.show(std::move(m));
    g.mark();
    g.press(KeyCode::Enter);
    const double chose_at = g.game().ctx().time - 2.0 / 240.0;
    if (silent) EXPECT_TRUE(g.sounds_since().empty()) << "a silent menu plays no interface sound";
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 480));
    if (silent) {
      EXPECT_LT(run->time - chose_at, 0.02);
    } else {
      EXPECT_GE(run->time - chose_at, 0.6);
      EXPECT_LT(run->time - chose_at, 0.65);
    }
  }
}

// Every item kind, walked in each language, with no missing key (the driver fails on one).
TEST(MenuScreen, SampleMenuInEachLanguage) {
  const struct {
    const char* lang;
    Lines expected;
  } cases[] = {
      {"en",
       {"Kelmoran", "Yes, button, 1 of 6", "1 minute, 2 of 6", "1 hour, selector, 1 day, 3 of 6",
        "1 week", "Volume, slider, 50, 4 of 6", "60.", "Português"}},
      {"es",
       {"Kelmoran", "Sí, botón, 1 de 6", "1 minuto, 2 de 6", "1 hora, selector, 1 día, 3 de 6",
        "1 semana", "Volume, control deslizante, 50, 4 de 6", "60.", "Português"}},
      {"pt",
       {"Kelmoran", "Sim, botão, 1 de 6", "1 minuto, 2 de 6", "1 hora, seletor, 1 dia, 3 de 6",
        "1 semana", "Volume, controle deslizante, 50, 4 de 6", "60.", "Português"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    MenuGame g(c.lang);
    Menu m;
    m.title = Title(tr("window-title"));
    auto langs = language_items();
    m.items = {Item::plain("yes", tr("yes")), Item::plain("info", kelmoran::text::duration(60), true),
               Item::selector("sel", kelmoran::text::duration(3600),
                              {kelmoran::text::duration(86400), kelmoran::text::duration(604800)}, 0),
               Item::slider("vol", Text::raw("Volume"), 0, 100, 50, 10), langs[0],
               // An audio item without its recording speaks its text instead.
               Item::audio("3", "ui/noSuchRecording", tr("lang-name-3"))};
    m.cancel_id = "no";
    g.mark();
    auto run = g.show(std::move(m));
    Lines said = g.said_since();
    for (auto k : {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowDown,
                   KeyCode::ArrowRight, KeyCode::ArrowDown, KeyCode::ArrowDown}) {
      for (auto& line : g.press(k)) said.push_back(line);
    }
    g.press(KeyCode::Escape);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 4));
    EXPECT_EQ(run->choice->id, "no");
    EXPECT_EQ(run->choice->value("sel"), 1);
    EXPECT_EQ(run->choice->value("vol"), 60);
    EXPECT_EQ(said, c.expected);
    // The language item announced itself with its recording.
    EXPECT_TRUE(g.game().logged("sound: play ui/lang1"));
  }
}

}  // namespace
