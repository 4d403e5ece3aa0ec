/*
 * Checks that Stage starts pack and built-in sounds and reports each start, rate, gain, pause and
 * stop to its callback as a Cue, and that MirrorPlayer replays such cues from a partner without
 * leaving the pack folder or holding too many voices. StageBench writes short ogg files into a
 * temporary pack folder, a decoy file beside it, and then builds a level_fixture::Bench context
 * that both classes play through. Stage tests compare the recorded cue list; MirrorPlayer tests
 * judge each cue by size and has.
 */
#include "game/stage.hpp"

#include "game/level_fixture.hpp"
#include "sound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelmoran::game::stage::Cue;
using kelmoran::game::stage::CueGain;
using kelmoran::game::stage::CuePause;
using kelmoran::game::stage::CuePlay;
using kelmoran::game::stage::CueRate;
using kelmoran::game::stage::CueStop;
using kelmoran::game::stage::MirrorPlayer;
using kelmoran::game::stage::PlaySpec;
using kelmoran::game::stage::Stage;
using kelmoran::game::stage::Voice;
namespace fs = std::filesystem;

struct StageBench {
  StageBench() {
    pack = tmp.path() / "p";
    level_fixture::write_ogg(pack / "a2.ogg", 0.2);
    level_fixture::write_ogg(pack / "sub" / "x.ogg", 0.2);
    // The decoy outside the pack is a real, decodable file, so any escaping name would find
    // something to open.
    level_fixture::write_ogg(tmp.path() / "outside" / "secret.ogg", 0.2);
    level_fixture::write_ogg(pack / "loop.ogg", 0.5);
    bench = std::make_unique<level_fixture::Bench>(tmp.path());
  }
  quorvane::Ctx& ctx() { return *bench->ctx; }
  // True once the library holds the file's key, i.e. the file was registered for playing.
  bool registered(const fs::path& file) {
    return ctx().audio.library.has(kelmoran::sound::file_name(file));
  }

  level_fixture::TempDir tmp;
  fs::path pack;
  std::unique_ptr<level_fixture::Bench> bench;
};

TEST(Stage, CuesFollowWhatPlayed) {
  StageBench b;
  std::vector<Cue> cues;
  Stage stage(b.pack, [&](const Cue& c) { cues.push_back(c); });
  // A play that fails still uses up an id (1 here) but gets no handle.
  const Voice missing = stage.pack(b.ctx(), "nothing", PlaySpec{});
  EXPECT_FALSE(missing.has_handle());
  EXPECT_EQ(missing.id, 1u);
  EXPECT_TRUE(cues.empty()) << "a sound that did not start is never announced";
  // Controls on it do nothing and say nothing.
  stage.set_gain(missing, 0.5f, 0.1f);
  stage.set_rate(missing, 2.0f, 0.1f);
  stage.set_paused(missing, true);
  stage.stop(missing, 0.1f);
  EXPECT_TRUE(cues.empty());

  PlaySpec spec;
  spec.rate = 1.3f;
  spec.looping = true;
  spec.music = true;
  const Voice a2 = stage.pack(b.ctx(), "a2", spec);
  ASSERT_TRUE(a2.has_handle());
  EXPECT_EQ(a2.id, 2u) << "the failed play used id 1";
  // Built-in assets are announced with an "@" prefix, as in "@locator" below.
  const Voice tick = stage.asset(b.ctx(), "locator", PlaySpec{});
  ASSERT_TRUE(tick.has_handle());
  stage.set_rate(a2, 0.1f, 0.5f);
  stage.set_gain(a2, 0.0f, 0.03f);
  stage.set_paused(a2, true);
  stage.stop(tick, 0.005f);
  // One cue per successful call, in call order; the play cue carries the pack-relative name, the
  // rate 1.3 and the looping flag from the spec.
  const std::vector<Cue> expected = {
      Cue{CuePlay{2, "a2", 1.3f, 1.0f, true}}, Cue{CuePlay{3, "@locator", 1.0f, 1.0f, false}},
      Cue{CueRate{2, 0.1f, 0.5f}},           Cue{CueGain{2, 0.0f, 0.03f}},
      Cue{CuePause{2, true}},                Cue{CueStop{3, 0.005f}},
  };
  EXPECT_EQ(cues, expected);
  // The handle, unlike the cue, holds the full library key of the file.
  EXPECT_EQ(a2.handle->name ? *a2.handle->name : "", kelmoran::sound::file_name(b.pack / "a2.ogg"));
}

// What a hostile partner might send. Names that would leave the pack folder, odd characters and
// over-long names play nothing; the rest play, with values kept in bounds.
TEST(MirrorPlayer, HostileCues) {
  StageBench b;
  MirrorPlayer mirror(b.pack);
  const std::string outside = (b.tmp.path() / "outside" / "secret").string();
  struct Case {
    std::string src;
    bool plays;
  };
  // Only the last three cases play; the others are absolute or climbing paths, blanks, a trailing
  // dot, doubled or edge slashes, non-ASCII bytes and an unknown asset.
  const std::vector<Case> cases = {
      {outside, false},                      // absolute: would replace the pack folder
      {"../outside/secret", false},          // climbs out
      {"sub/../../outside/secret", false},
      {"", false},
      {"a2 ", false},
      {"a2.", false},
      {"sub//x", false},
      {"sub/x/", false},
      {"/sub/x", false},
      {"\xc3\xa1" "2", false},
      {"@nonexistent", false},
      {"a2", true},
      {"sub/x", true},
      {"@locator", true},
  };
  // Ids run 1 to 14, one per case, so the three voices that play get ids 12 ("a2"), 13 and 14.
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    const std::size_t before = mirror.size();
    // Rate 20 and gain -1 are out of range; the play is still expected to start.
    mirror.apply(b.ctx(), Cue{CuePlay{id, c.src, 20.0f, -1.0f, false}});
    EXPECT_EQ(mirror.size(), before + (c.plays ? 1 : 0)) << c.src;
    EXPECT_EQ(mirror.has(id), c.plays) << c.src;
    ++id;
  }
  // Proves no rejected name led to the decoy being registered.
  EXPECT_FALSE(b.registered(b.tmp.path() / "outside" / "secret.ogg")) << "nothing outside the pack was opened";
  EXPECT_TRUE(b.registered(b.pack / "sub" / "x.ogg"));

  // Huge and non-finite values on a live voice are taken without harm.
  const float inf = std::numeric_limits<float>::infinity();
  // Id 12 is the live "a2" voice, so these cues reach a real handle.
  mirror.apply(b.ctx(), Cue{CueRate{12, inf, -inf}});
  mirror.apply(b.ctx(), Cue{CueGain{12, std::nanf(""), 1e30f}});
  mirror.apply(b.ctx(), Cue{CuePause{12, true}});
  // A stop for an unknown id changes nothing: still three voices.
  mirror.apply(b.ctx(), Cue{CueStop{999, 9.0f}});  // unknown id
  EXPECT_EQ(mirror.size(), 3u);
  mirror.apply(b.ctx(), Cue{CueStop{12, 9.0f}});
  EXPECT_FALSE(mirror.has(12));
  EXPECT_EQ(mirror.size(), 2u);
  mirror.stop_all();
  EXPECT_EQ(mirror.size(), 0u);
  // A second stop_all on an empty mirror must be harmless.
  mirror.stop_all();
}

// Endless loops cannot pile up: past the cap the oldest is stopped, also when a partner keeps
// reusing one id (replaced loops stay counted until they end).
TEST(MirrorPlayer, VoiceCap) {
  // Run once with a new id per loop and once with one id reused for every loop.
  for (const bool same_id : {false, true}) {
    StageBench b;
    MirrorPlayer mirror(b.pack);
    for (std::uint32_t i = 0; i < 40; ++i) {
      // Forty looping plays, well past the cap, checked after every one.
      mirror.apply(b.ctx(), Cue{CuePlay{same_id ? 7u : i, "loop", 1.0f, 1.0f, true}});
      EXPECT_LE(mirror.size(), MirrorPlayer::kMaxVoices);
    }
    EXPECT_EQ(mirror.size(), MirrorPlayer::kMaxVoices);
    if (same_id) {
      EXPECT_TRUE(mirror.has(7));
      mirror.apply(b.ctx(), Cue{CueStop{7, 0.0f}});
      // Stopping id 7 ends only its current loop; the loops it replaced stay counted, leaving
      // kMaxVoices - 1.
      EXPECT_EQ(mirror.size(), MirrorPlayer::kMaxVoices - 1) << "the replaced loops are still held";
    }
    mirror.stop_all();
    EXPECT_EQ(mirror.size(), 0u);
  }
}

}  // namespace
