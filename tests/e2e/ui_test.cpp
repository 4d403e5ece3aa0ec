// The text prompt, the line reader and the script UI operations as a player meets them: keys
// in, speech and interface sounds out, and the answer handed back to the flow.
#include "e2e/driver.hpp"
#include "e2e/since_mark.hpp"
#include "e2e/x_clients.hpp"

#include "platform.hpp"
#include "script/script.hpp"
#include "support/scoped_env.hpp"
#include "support/virtual_display.hpp"
#include "ui/ops.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::script::Script;
using kelmoran::script::Task;
using kelmoran::text::Text;
using kelmoran::text::tr;
using quorvane::Transition;
namespace ops = kelmoran::ui::ops;

using Lines = std::vector<std::string>;

// What a test flow saw.
template <typename T>
struct Seen {
  // Set once the flow has its result. For the prompt it is optional<optional<string>>: the outer
  // value being set means the flow finished, and an inner nullopt means the player cancelled.
  std::optional<T> answer;
  bool done = false;
  // frame, started and ended record when a flow began and ended, for the timing tests.
  std::uint64_t frame = 0;
  double started = 0.0;
  double ended = 0.0;
};

// Awaits the prompt, records its optional answer, and pops the script screen so the app returns to
// what was below.
Task<Transition> prompt_flow(Script s, std::string initial, std::size_t max, std::optional<Text> intro,
                             std::shared_ptr<Seen<std::optional<std::string>>> run) {
  run->answer = co_await ops::prompt(s, Text::raw("Name"), initial, std::move(intro), max);
  run->done = true;
  co_return Transition::Pop();
}

Task<Transition> read_flow(Script s, Text text, std::shared_ptr<Seen<bool>> run) {
  run->answer = co_await ops::read(s, std::move(text));
  run->done = true;
  co_return Transition::Pop();
}

Task<Transition> question_flow(Script s, std::shared_ptr<Seen<bool>> run) {
  run->answer = co_await ops::question(s, Text::raw("Delete the save?"));
  run->done = true;
  co_return Transition::Pop();
}

Task<Transition> play_wait_flow(Script s, std::string name, std::shared_ptr<Seen<bool>> run) {
  run->started = s.now();
  run->frame = s.frame();
  co_await ops::play_wait(s, name);
  run->ended = s.now();
  // true when play_wait returned within the frame it was called in, as it should for a missing
  // sound.
  run->answer = s.frame() == run->frame;  // finished in the frame it started
  run->done = true;
  co_return Transition::Pop();
}

Task<Transition> looping_flow(Script s, std::shared_ptr<Seen<bool>> run) {
  auto opts = kelmoran::sound::ui_opts();
  opts.looping = true;
  // The returned voice is empty when nothing was played, so answer records whether a voice came
  // back.
  auto voice = co_await ops::play_opts(s, "ui/keyChar", opts);
  run->answer = voice.has_value();
  run->started = s.now();
  co_await ops::wait_voice(s, voice);
  run->ended = s.now();
  run->done = true;
  ops::stop_all(s, 0.0f);
  co_return Transition::Pop();
}

Task<Transition> background_flow(Script s, bool fail, std::shared_ptr<Seen<std::optional<int>>> run) {
  run->frame = s.frame();
  // The lambda runs through s.background. A thrown exception gives an empty result instead of
  // reaching this flow.
  run->answer = co_await s.background([fail] {
    if (fail) throw std::runtime_error("server gone");
    return 5;
  });
  // The inner optional<int> holds the background result: "got 5" on success, "no result" on
  // failure.
  ops::t(s, Text::raw(run->answer.value() ? "got " + std::to_string(**run->answer) : std::string("no result")));
  run->done = true;
  co_return Transition::Pop();
}

// Wraps a Driver together with a SinceMark, so each action returns only the speech and sounds it
// caused.
class UiGame {
public:
  // `video`: SDL's video driver ("x11": on the display DISPLAY names).
  explicit UiGame(std::string video = "offscreen") : game_({.root = e2e::Driver::Root::LoadOnly, .video = std::move(video)}) {
    game_.frames(2);
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  }

  template <typename Body>
  void start(Body body) {
    // Pushes a script screen running the flow. The mark is set before the two frames, so the
    // flow's opening speech and sounds fall after it.
    game_.app().push(kelmoran::script::ScriptScreen::make("ui-test", std::move(body)));
    mark();
    game_.frames(2);
  }
  std::shared_ptr<Seen<std::optional<std::string>>> prompt(std::string initial = "", std::size_t max = 20,
                                                          std::optional<Text> intro = std::nullopt) {
    auto run = std::make_shared<Seen<std::optional<std::string>>>();
    // Captures by value, so the screen's body owns its own copies and shares the Seen with the
    // test through the shared_ptr.
    start([=](Script s) { return prompt_flow(s, initial, max, intro, run); });
    return run;
  }
  std::shared_ptr<Seen<bool>> read(std::string text) {
    auto run = std::make_shared<Seen<bool>>();
    start([=](Script s) { return read_flow(s, Text::raw(text), run); });
    return run;
  }

  // A key pressed (down, a frame, up, a frame); what was said meanwhile.
  Lines press(KeyCode key) {
    mark();
    game_.press(key);
    return said_since();
  }
  Lines type(std::string_view text) {
    mark();
    game_.type(text);
    // Typed text is handled on the next frame, so one frame runs before collecting speech.
    game_.frames(1);
    return said_since();
  }
  Lines paste() {
    mark();
    // Ctrl and V are held down together for one frame, so the paste shortcut is seen in a single
    // frame.
    game_.key_down(KeyCode::ControlLeft);
    game_.key_down(KeyCode::KeyV);
    game_.frames(1);
    game_.key_up(KeyCode::KeyV);
    game_.key_up(KeyCode::ControlLeft);
    game_.frames(1);
    return said_since();
  }
  void mark() { since_.mark(); }
  Lines said_since() const { return since_.said(); }
  Lines sounds_since() const { return since_.sounds(); }
  std::string top() { return std::string(game_.app().top()->name()); }
  e2e::Driver& game() { return game_; }

private:
  e2e::Driver game_;
  // Members are initialised in declaration order, so since_ must come after game_, which it is
  // built from.
  e2e::SinceMark since_{game_};
};

// ---- the text prompt --------------------------------------------------------------------------

TEST(UiPrompt, OpensWithIntroAndDescriptionThenEchoesTypingAndConfirms) {
  UiGame g;
  g.mark();
  auto run = g.prompt("", 20, Text::raw("Choose a name for your player"));
  // The intro comes first, then the label, the role and "blank" for an empty entry.
  EXPECT_EQ(g.said_since(), (Lines{"Choose a name for your player. Name, edit field, blank"}));
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/textOpen"}));
  EXPECT_EQ(g.top(), "prompt");

  EXPECT_EQ(g.type("A"), (Lines{"A"}));
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/keyChar"}));
  EXPECT_EQ(g.type(" "), (Lines{"space"}));
  EXPECT_EQ(g.type("é"), (Lines{"é"}));
  // Two characters within one frame go in without an echo or key sound.
  EXPECT_EQ(g.type("bc"), Lines{});
  EXPECT_EQ(g.sounds_since(), Lines{});
  // Up arrow reads the whole field back.
  EXPECT_EQ(g.press(KeyCode::ArrowUp), (Lines{"Name, edit field, A ébc"}));
  // Backspace removes one character (not one byte) and says it.
  EXPECT_EQ(g.press(KeyCode::Backspace), (Lines{"deleted c"}));
  EXPECT_EQ(g.press(KeyCode::Backspace), (Lines{"deleted b"}));
  EXPECT_EQ(g.press(KeyCode::Backspace), (Lines{"deleted é"}));

  // A character typed in the same frame as Enter is part of the entry.
  g.mark();
  // Typing "z" in the same frame as Enter still enters it: "A " (left after the three deletions)
  // plus "z" gives "A z".
  g.game().type("z");
  g.game().key_down(KeyCode::Enter);
  g.game().frames(1);
  g.game().key_up(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/keyChar", "ui/keyEnter"}));
  EXPECT_EQ(run->answer, std::optional<std::string>("A z"));
}

TEST(UiPrompt, AnIntroThatEndsASentenceGetsNoSecondStop) {
  const struct {
    const char* intro;
    const char* heard;
  } cases[] = {
      {"Between 2 and 20 characters; your partner hears it.", "Between 2 and 20 characters; your partner hears it. Name, edit field, blank"},
      {"Ready?", "Ready? Name, edit field, blank"},
      {"Your name", "Your name. Name, edit field, blank"},
  };
  // A full stop is added only when the intro does not already end in ".", "?" or similar, as in
  // "Your name."
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intro);
    UiGame g;
    g.mark();
    auto run = g.prompt("", 20, Text::raw(c.intro));
    EXPECT_EQ(g.said_since(), (Lines{c.heard}));
  }
}

TEST(UiPrompt, InitialTextIsReplacedOrDeletedWholeAndEnterKeepsIt) {
  {
    UiGame g;
    auto run = g.prompt("abc");
    // The first typed character replaces all of the initial "abc" at once.
    EXPECT_EQ(g.type("x"), (Lines{"x"}));
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, std::optional<std::string>("x"));
  }
  {
    UiGame g;
    auto run = g.prompt("abc");
    EXPECT_EQ(g.press(KeyCode::Backspace), (Lines{"deleted abc"}));
    EXPECT_EQ(g.sounds_since(), (Lines{"ui/keyDelete"}));
    // Now empty: Backspace is refused.
    EXPECT_EQ(g.press(KeyCode::Backspace), (Lines{"blank"}));
    // Backspace on an empty field is refused with the error sound and the word "blank".
    EXPECT_EQ(g.sounds_since(), (Lines{"ui/keyError"}));
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, std::optional<std::string>(""));
  }
  {
    UiGame g;
    auto run = g.prompt("abc");
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, std::optional<std::string>("abc"));
  }
}

TEST(UiPrompt, EscapeCancelsWhateverWasTyped) {
  UiGame g;
  auto run = g.prompt("abc");
  g.type("hello");
  g.press(KeyCode::Escape);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
  // Escape ends the flow with an outer value set and an inner nullopt, and plays no key sound.
  ASSERT_TRUE(run->answer.has_value());
  EXPECT_EQ(*run->answer, std::nullopt);
  EXPECT_EQ(g.sounds_since(), Lines{});
}

TEST(UiPrompt, LengthLimitRefusesTypingAndCutsPastes) {
  struct Case {
    std::size_t max;
    std::string typed;
    std::string clipboard;
    std::string entry;
    // errors counts "ui/keyError" sounds during the paste; one is expected whenever part of the
    // clipboard is cut.
    int errors;  // "ui/keyError" sounds during the paste
  };
  // Worked case: with max 3 and "ab" typed, only "x" of "xyz" fits, which gives "abx" and one
  // error sound. In the third case "\r\n" becomes two spaces, hence "two  three".
  const Case cases[] = {
      {3, "ab", "xyz", "abx", 1},
      {0, "", "xyz", "", 1},
      // Line breaks and tabs become spaces; nothing past the limit is looked at.
      {20, "", "one\ntwo\r\nthree\tfour", "one two  three four", 0},
      {5, "", std::string(100000, 'q'), "qqqqq", 1},
      // Invalid UTF-8 is replaced before the characters are counted.
      {3, "", "\xff\xfe" "abc", "\xEF\xBF\xBD\xEF\xBF\xBD" "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clipboard.substr(0, 20));
    UiGame g;
    auto run = g.prompt("", c.max);
    if (!c.typed.empty()) {
      for (char ch : c.typed) g.type(std::string(1, ch));
    }
    // SDL_SetClipboardText returns 0 on success, so a failure here stops the case before the
    // paste.
    ASSERT_EQ(SDL_SetClipboardText(c.clipboard.c_str()), 0);
    const Lines said = g.paste();
    const Lines sounds = g.sounds_since();
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "ui/keyError"), c.errors);
    // An empty resulting entry speaks nothing.
    EXPECT_EQ(said, c.entry.empty() ? Lines{} : Lines{c.entry});
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, std::optional<std::string>(c.entry));
  }
}

TEST(UiPrompt, EmptyClipboardIsSpokenAndTheEntryKept) {
  UiGame g;
  auto run = g.prompt("keep");
  SDL_SetClipboardText("");
  // An empty clipboard is reported with the platform's message, and the entry "keep" is left as it
  // was.
  EXPECT_EQ(g.paste(), (Lines{"Clipboard error: " + std::string(kelmoran::platform::kClipboardEmpty)}));
  g.press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
  EXPECT_EQ(run->answer, std::optional<std::string>("keep"));
}

// Under X another program's text comes off the frame, slowly or in pieces: the frames go on
// meanwhile, the prompt takes only what fits (and no more of the text is read), and the program
// keeps the clipboard.
TEST(UiPrompt, UnderXAnotherProgramsTextComesOffTheFrameAndOnlyWhatFits) {
  test_support::VirtualDisplay display;
  // Without an Xvfb display the test is skipped; DISPLAY is then pointed at the virtual display so
  // SDL's x11 driver uses it.
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  test_support::ScopedEnv env("DISPLAY", display.name().c_str());
  using Style = test_support::ClipboardOwner::Style;
  // style sets the owner's delay before answering and, through held_after, how much it sends
  // before holding the rest. entry is the five characters the prompt keeps.
  const struct {
    const char* name;
    std::string text;
    Style style;
    std::string entry;
  } cases[] = {
      {"an owner answering after 1.5 s", "slowly", Style{std::chrono::milliseconds(1500), 0, 0}, "slowl"},
      // Held after its first piece: the prompt takes what fits without waiting for the rest.
      {"a long text in pieces", std::string(1 << 20, 'q'), Style{std::chrono::milliseconds(0), 64 * 1024, 64 * 1024},
       "qqqqq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiGame g("x11");
    auto run = g.prompt("", 5);
    test_support::ClipboardOwner owner(display.name(), c.text, c.style);
    // The other program must own the clipboard before the paste, or the test would read some other
    // owner.
    ASSERT_TRUE(owner.owns_from_start());
    g.game().key_down(KeyCode::ControlLeft);
    g.game().key_down(KeyCode::KeyV);
    g.game().frames(1);
    g.game().key_up(KeyCode::KeyV);
    g.game().key_up(KeyCode::ControlLeft);
    // The frame of the key did not wait for a program that answers seconds later.
    if (c.style.delay.count() > 0) EXPECT_NE(g.game().last_said(), c.entry);
    // Up to 100 frames are allowed for the text to arrive and be spoken; the transcript is printed
    // if it never does.
    ASSERT_TRUE(g.game().frames_until([&] { return g.game().last_said() == c.entry; }, 100))
        << ::testing::PrintToString(g.game().transcript());
    if (c.style.held_after > 0) {
      // Fewer bytes sent than the full 1 MiB text shows that the prompt stopped reading once five
      // characters fitted.
      EXPECT_LT(owner.bytes_sent(), c.text.size());
      owner.release();
      // Its connection closed too, before the display goes.
      ASSERT_TRUE(g.game().realtime_until(
          [&] { return owner.transfers_finished() == 1 && kelmoran::platform::pastes_letting_go() == 0; }, 120.0));
    }
    // The owner still holds the clipboard afterwards; reading it did not take ownership away.
    EXPECT_TRUE(owner.holds());
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, std::optional<std::string>(c.entry));
  }
}

// ---- the line reader --------------------------------------------------------------------------

TEST(UiReader, ReadsLineByLineRepeatsAndFinishesAfterTheLast) {
  UiGame g;
  g.mark();
  // The lines are "First line", the padded "Second line" (spoken trimmed), an empty line, "Last
  // line", and the empty line after the final line feed.
  auto run = g.read("First line\n   Second line  \n\nLast line\n");
  EXPECT_EQ(g.said_since(), (Lines{"First line"}));
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/textOpen"}));
  EXPECT_EQ(g.press(KeyCode::Enter), (Lines{"Second line"}));
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/textScroll"}));
  // Up and Right repeat the current line without moving on.
  EXPECT_EQ(g.press(KeyCode::ArrowUp), (Lines{"Second line"}));
  EXPECT_EQ(g.press(KeyCode::ArrowRight), (Lines{"Second line"}));
  EXPECT_EQ(g.press(KeyCode::Enter), Lines{});  // the empty line says nothing
  EXPECT_EQ(g.press(KeyCode::Enter), (Lines{"Last line"}));
  // The text ends in a line feed: its empty last line must be passed too.
  EXPECT_EQ(g.press(KeyCode::Enter), Lines{});
  EXPECT_FALSE(run->done);
  g.press(KeyCode::Enter);
  // Enter on the final empty line closes the reader with its closing sound.
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/textClose"}));
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
  EXPECT_EQ(run->answer, true);
}

TEST(UiReader, EmptyTextAndMissingSoundsFinish) {
  {
    UiGame g;
    // Empty text still makes one empty line, which waits for Enter.
    auto run = g.read("");
    EXPECT_EQ(g.said_since(), Lines{});
    EXPECT_FALSE(run->done);
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, true);
  }
  {
    UiGame g;
    g.mark();
    // A line starting with "!" is a sound line. A missing sound is passed at once, and since it is
    // the only line the reader ends without a key.
    auto run = g.read("! no/such/sound ");
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, true);
    EXPECT_EQ(g.sounds_since(), (Lines{"ui/textOpen", "ui/textClose"}));
  }
  {
    // A long run of unplayable lines is passed over without deep recursion.
    UiGame g;
    std::string text;
    // 5000 missing sound lines are skipped before the first text line is reached.
    for (int i = 0; i < 5000; ++i) text += "!missing\n";
    text += "After the gap";
    auto run = g.read(text);
    EXPECT_EQ(g.said_since(), (Lines{"After the gap"}));
    EXPECT_FALSE(run->done);
  }
}

TEST(UiReader, SoundLineMovesOnByItselfWhenItEnds) {
  UiGame g;
  g.mark();
  auto run = g.read("!ui/keyEnter\nAfter the sound");
  EXPECT_EQ(g.sounds_since(), (Lines{"ui/textOpen", "ui/keyEnter"}));
  // The sound line advances by itself once the sound ends, within 240 frames (one second).
  EXPECT_TRUE(g.game().frames_until([&] { return g.game().said("After the sound"); }, 240));
  EXPECT_FALSE(run->done);
}

TEST(UiReader, EscapeAsksAndLeftReturnsToTheSameLine) {
  UiGame g;
  auto run = g.read("One\nTwo\nThree");
  g.press(KeyCode::Enter);
  // Escape opens a menu on top of the reader that asks whether to leave.
  const Lines asked = g.press(KeyCode::Escape);
  EXPECT_EQ(g.top(), "menu");
  EXPECT_EQ(asked, (Lines{"Leave the tutorial?"}));
  // Left leaves the menu and returns to the reader, which repeats "Two", the line it was on.
  g.press(KeyCode::ArrowLeft);
  g.game().frames(3);
  EXPECT_EQ(g.top(), "reader");
  EXPECT_EQ(g.said_since().back(), "Two");
  EXPECT_FALSE(run->done);

  // Escape again, then yes: the reader ends as not read.
  g.press(KeyCode::Escape);
  // From the question, Down reaches the first choice, "Yes, leave"; choosing it ends the reader
  // with false.
  g.press(KeyCode::ArrowDown);  // focuses and says "Yes, leave"
  EXPECT_TRUE(g.game().said("Yes, leave"));
  g.press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 20));
  EXPECT_EQ(run->answer, false);
}

TEST(UiReader, CopyingTheLastLineFinishes) {
  UiGame g;
  auto run = g.read("Alpha\nCode 1234");
  // C copies the current line to the clipboard and moves on. On the last line it also finishes the
  // reader.
  g.press(KeyCode::KeyC);  // copies "Alpha", moves on
  EXPECT_EQ(g.game().last_said(), "Code 1234");
  g.press(KeyCode::KeyC);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
  EXPECT_EQ(run->answer, true);
  // The clipboard is read back through SDL to confirm that the last copy replaced "Alpha".
  const auto clip = kelmoran::platform::paste_through_sdl(64);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->text, "Code 1234");
}

TEST(UiOps, ScreensRemovedWithoutAnAnswerCountAsLeftOrCancelled) {
  {
    UiGame g;
    auto run = g.read("One\nTwo");
    ASSERT_EQ(g.top(), "reader");
    // Popping the screen from outside still completes the flow: the reader answers false and the
    // prompt answers as cancelled.
    g.game().app().pop();
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, false);
  }
  {
    UiGame g;
    auto run = g.prompt("abc");
    ASSERT_EQ(g.top(), "prompt");
    g.game().app().pop();
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    ASSERT_TRUE(run->answer.has_value());
    EXPECT_EQ(*run->answer, std::nullopt);
  }
}

// ---- questions, sounds and background work ---------------------------------------------------

TEST(UiOps, QuestionAnswers) {
  {
    UiGame g;
    auto run = std::make_shared<Seen<bool>>();
    g.start([run](Script s) { return question_flow(s, run); });
    // Escape answers the question as false.
    g.press(KeyCode::Escape);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, false);
  }
  {
    UiGame g;
    auto run = std::make_shared<Seen<bool>>();
    g.start([run](Script s) { return question_flow(s, run); });
    // The first Down lands on the question line, which Enter cannot choose; the next Down reaches
    // the choice that answers true.
    g.press(KeyCode::ArrowDown);  // says the question line
    g.press(KeyCode::Enter);      // the question line itself cannot be chosen
    g.game().frames(3);
    EXPECT_FALSE(run->done);
    g.press(KeyCode::ArrowDown);
    g.press(KeyCode::Enter);
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 10));
    EXPECT_EQ(run->answer, true);
  }
}

TEST(UiOps, PlayWaitEndsWithTheSoundOrAtOnceWhenMissing) {
  {
    UiGame g;
    auto run = std::make_shared<Seen<bool>>();
    g.start([run](Script s) { return play_wait_flow(s, "no/such/sound", run); });
    // A missing sound ends play_wait at once, inside the frames that start() ran, so done is
    // already set.
    ASSERT_TRUE(run->done);
    EXPECT_EQ(run->answer, true);
  }
  {
    UiGame g;
    auto run = std::make_shared<Seen<bool>>();
    g.start([run](Script s) { return play_wait_flow(s, "ui/keyEnter", run); });
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 240));
    // Ended by the sound itself (0.15 s), not by the 10 s deadline.
    EXPECT_LT(run->ended - run->started, 1.0);
    // The lower bound shows that the wait did not end at once even though the sound exists.
    EXPECT_GT(run->ended - run->started, 0.05);
  }
}

TEST(UiOps, WaitingOnALoopingSoundEndsAfterItsLengthAndTenSeconds) {
  UiGame g;
  auto run = std::make_shared<Seen<bool>>();
  g.start([run](Script s) { return looping_flow(s, run); });
  // The looping sound was started and returned a voice.
  ASSERT_EQ(run->answer, true);
  ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 100, 0.25f));
  const double waited = run->ended - run->started;
  // The wait on a looping voice ends only after its ten-second limit, within 0.6 s of it.
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 10.6);
}

TEST(UiOps, BackgroundResultArrivesInALaterFrameAndFailureGivesNoResult) {
  for (bool fail : {false, true}) {
    UiGame g;
    auto run = std::make_shared<Seen<std::optional<int>>>();
    g.start([run, fail](Script s) { return background_flow(s, fail, run); });
    // The work runs off the frame, so up to 2000 frames are allowed for its result.
    ASSERT_TRUE(g.game().frames_until([&] { return run->done; }, 2000));
    EXPECT_TRUE(g.game().said(fail ? "no result" : "got 5"));
    // The thrown message reaches the game log even though the flow only sees an empty result.
    if (fail) EXPECT_TRUE(g.game().logged("server gone"));
  }
}

}  // namespace
