/*
 * Runs one play session of a pack as a screen. It loads the sounds, then for each level plays an
 * intro, starts the looping music with a count-in, and fires a beat grid driven by the mixer
 * clock. On each beat it plays the sound of a randomly drawn action that the player answers with
 * the matching key. update runs a state machine over phase_: Loading, Intro, WaitMusic and
 * Playing, then the next level, Failed, or a pause. A pause slows the music (MusicStop), pushes a
 * pause screen (Paused), glides the music back (Resuming) and restarts the beats on the music's
 * grid (StartBeatsAt). Every ending passes through finish, which stops the sounds, fills the
 * shared report and sets Done so update pops the screen.
 */
#include "game/game_screen.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "clock.hpp"
#include "game/judging.hpp"
#include "sound.hpp"
#include "text.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelmoran::game {

namespace {

using quorvane::Ctx;
using quorvane::Transition;
using quorvane::input::KeyCode;

namespace log = quorvane::log;
constexpr const char* kTarget = "kelmoran::game";

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }
player::Player& player_of(Ctx& ctx) { return beat_of(ctx).player; }

void save(Ctx& ctx) { state::save_to(ctx, player::kSaveName); }

void say(Ctx& ctx, const std::string& text) { ctx.speech.send(text, true); }
// A line the screen says by itself (a level's result, an error): heard whole.
void announce(Ctx& ctx, const std::string& text) { ctx.speech.say_whole(text); }

// Index i of a layout stands for action i + 2, so the eight keys cover actions 2 to 9. Action 1
// has no key, and on_beat never demands an answer for it.
constexpr std::array<KeyCode, 8> kFirstLayout = {KeyCode::Space,     KeyCode::Tab,        KeyCode::Enter,
                                                 KeyCode::Backspace, KeyCode::ArrowUp,    KeyCode::ArrowDown,
                                                 KeyCode::ArrowRight, KeyCode::ArrowLeft};
// This layout is used when the player's actionLimit is above zero.
constexpr std::array<KeyCode, 8> kSecondLayout = {KeyCode::KeyD, KeyCode::KeyE, KeyCode::KeyF, KeyCode::KeyR,
                                                  KeyCode::KeyI, KeyCode::KeyK, KeyCode::KeyL, KeyCode::KeyJ};

stage::PlaySpec plain() { return stage::PlaySpec{}; }

}  // namespace

// Example: 3 actions give fail, win, nlevel, a1, a2, o2, a3, o3. There is no o1, and draw_action
// never draws 1 in reverse play.
std::vector<std::string> pack_stems(std::uint32_t actions) {
  std::vector<std::string> out = {"fail", "win", "nlevel"};
  for (std::uint32_t i = 1; i <= actions; ++i) {
    out.push_back(fmt::format("a{}", i));
    if (i > 1) out.push_back(fmt::format("o{}", i));
  }
  return out;
}

std::vector<std::string> level_stems(std::uint64_t level) {
  // Level 4 gives "4music" and "pre4".
  return {fmt::format("{}music", level), fmt::format("pre{}", level)};
}

std::optional<std::uint64_t> action_of_key(KeyCode key, bool second) {
  // NumpadEnter is folded into Enter, so either Enter key answers action 4 in the first layout.
  if (key == KeyCode::NumpadEnter) key = KeyCode::Enter;
  const auto& table = second ? kSecondLayout : kFirstLayout;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == key) return i + 2;
  }
  return std::nullopt;
}

GameScreen::GameScreen(pack::Pack pack, Setup setup, ReportCell report)
    : pack_(std::move(pack)),
      stage_(pack_.dir, std::move(setup.sink)),
      report_(std::move(report)),
      quit_(std::move(setup.quit)),
      reverse_(setup.reverse),
      no_stats_(setup.no_stats) {
  // A start level of 0 becomes 1. Example: a saved start of 12 in an 8-level pack resumes at 8.
  std::uint64_t start = std::max<std::uint64_t>(setup.start_level, 1);
  // A saved run of a pack since replaced by a shorter one (or a hand-edited save) resumes at the
  // pack's last level rather than being counted as a finished pack.
  if (pack_.levels > 0) start = std::min<std::uint64_t>(start, pack_.levels);
  level_ = start;
  first_level_ = start;
  const double now = now_();
  // The clock is given a 0.5 s period but stopped at once, so no beat is due until a count-in
  // starts it. beat_start_ gets a defined value before the first beat.
  clock_.start(now, 0.5);
  clock_.stop();
  beat_start_ = now;
}

// ---- entering and the frame ---------------------------------------------------------------------

void GameScreen::on_enter(Ctx& ctx) {
  ctx.input.mute_frames = 1;
  auto& player = player_of(ctx);
  // The starting count is the reference that safeguard_rate pitches the safeguard sound against.
  safeguard_peak_ = player.safeguards;
  const double volume = std::fmin(std::fmax(player.musicVolume, 0.0), 1.0);
  ctx.audio.set_volume("music", static_cast<float>(volume), 0.05f);
  std::vector<std::string> names = pack_stems(pack_.actions);
  for (auto& n : level_stems(level_)) names.push_back(std::move(n));
  // Starts decoding the pack's shared sounds and the first level's. Loading waits on the same
  // names through ready.
  sound::preload_files(ctx, pack_.dir, names);
  std::vector<std::string> assets;
  for (const char* n : {"locator", "cling", "safe"}) {
    // Library assets that are already decoded are not requested again.
    if (!ctx.audio.library.is_decoded(n)) assets.emplace_back(n);
  }
  if (!assets.empty()) ctx.audio.library.preload(std::move(assets));
}

namespace {
// Time played runs from the intro to the end of the level: not while loading, nor once the level
// has failed or is done.
bool counts_time(Phase phase) {
  switch (phase) {
    case Phase::Intro:
    case Phase::WaitMusic:
    case Phase::Playing:
    case Phase::MusicStop:
    case Phase::Paused:
    case Phase::Resuming:
    case Phase::StartBeatsAt:
      return true;
    case Phase::Loading:
    case Phase::Failed:
    case Phase::Done:
      return false;
  }
  return false;
}
}  // namespace

Transition GameScreen::update(Ctx& ctx) {
  // Press ages count from the key snapshot at the start of the frame: date them from the clock
  // read as close to it as the screen can, not from whenever the answer gets handled.
  snapshot_time_ = now_();
  // A quit flag set from outside ends the session before anything else happens, in any phase but
  // Done.
  if (quit_ && *quit_ && phase_ != Phase::Done) {
    finish(ctx, EndReason::Quit);
    return Transition::Pop();
  }
  // paused_ is tested as well because it stays set through MusicStop, Paused and Resuming. The
  // fraction carries over between frames: frames of 0.4 s add one second every third frame,
  // leaving 0.2.
  if (!paused_ && counts_time(phase_)) {
    second_fraction_ += static_cast<double>(ctx.dt);
    while (second_fraction_ >= 1.0) {
      second_fraction_ -= 1.0;
      seconds_ = quorvane::base::saturating_add(seconds_, std::uint64_t{1});
      if (!no_stats_) player_of(ctx).increase("totalTime", 1);
    }
  }
  if (player_of(ctx).interrupt && !ctx.input.pressed_keys.empty()) ctx.speech.stop();

  const bool quit_key = ctx.input.pressed(KeyCode::Escape) || ctx.input.pressed(KeyCode::KeyQ);
  switch (phase_) {
    case Phase::Loading: {
      // Between levels, the screen waits until the level's result has been spoken, then sets up
      // the next level without checking its sounds again.
      if (between_levels_) {
        if (ctx.speech.holding()) break;
        between_levels_ = false;
        phase_ = Phase::WaitMusic;
        setup_level(ctx);
        break;
      }
      if (quit_key) {
        finish(ctx, EndReason::Quit);
        break;
      }
      std::vector<std::string> names = pack_stems(pack_.actions);
      for (auto& n : level_stems(level_)) names.push_back(std::move(n));
      // Waits in Loading until each named sound has either decoded or failed.
      if (!ready(ctx, names)) break;
      if (!has_action_sound(ctx)) {
        // Every beat would be silent: the player could only wait for a failure they cannot hear.
        log::warn(kTarget, "game: pack {} has no action sound that plays", pack_.name);
        announce(ctx, ctx.i18n.t("pack-error"));
        finish(ctx, EndReason::Quit);
        break;
      }
      setup_level(ctx);
      break;
    }
    case Phase::Intro:
      if (ctx.input.pressed(KeyCode::Enter) || ctx.input.pressed(KeyCode::NumpadEnter) ||
          ctx.input.pressed(KeyCode::Escape) || !phase_voice_ || phase_voice_->ended()) {
        stop_voice(phase_voice_, 0.02f);
        postprocess(ctx);
      }
      break;
    case Phase::WaitMusic:
      if (quit_key) {
        finish(ctx, EndReason::Quit);
        break;
      }
      // keys runs while the music loads so that the pause and information keys still work.
      start_music_when_ready(ctx);
      keys(ctx);
      break;
    case Phase::Playing: {
      keys(ctx);
      const double now = mixer_now(ctx);
      // Each step checks phase_ again because keys or an earlier step may have failed, paused or
      // ended the level in the same frame. The pending tick is the count-in's second locator,
      // played at rate 1.3.
      if (phase_ == Phase::Playing && next_tick_ && now >= *next_tick_) {
        const double at = *next_tick_;
        next_tick_.reset();
        tick_locator(ctx, 1.3f, at);
      }
      if (phase_ == Phase::Playing && clock_.poll(now)) on_beat(ctx);
      if (phase_ == Phase::Playing) queue_next_beat(ctx, now);
      break;
    }
    case Phase::MusicStop: {
      const double now = mixer_now(ctx);
      if (now < phase_time_) {
        // Within the last 30 ms of the slowdown, the music gain fades to zero. faded_ makes sure
        // this happens only once before the screen pauses.
        if (!faded_ && now >= phase_time_ - 0.03) {
          stage_.set_gain(music_voice_, 0.0f, 0.03f);
          faded_ = true;
        }
        break;
      }
      return enter_paused(ctx);
    }
    case Phase::Paused:
      break;
    case Phase::Resuming:
      if (mixer_now(ctx) >= phase_time_) restart_beats(ctx);
      break;
    case Phase::StartBeatsAt:
      keys(ctx);
      // The grid restarts at phase_time_ rather than at this frame's time, so the beats stay on
      // the music's boundaries. Beat 0 fires at once through on_beat.
      if (phase_ == Phase::StartBeatsAt && mixer_now(ctx) >= phase_time_) {
        clock_.start(phase_time_, clock_.period());
        phase_ = Phase::Playing;
        on_beat(ctx);
      }
      break;
    case Phase::Failed:
      // The fail sound runs to its end unless Escape or Q is held.
      if (ctx.input.held(KeyCode::Escape) || ctx.input.held(KeyCode::KeyQ) || !phase_voice_ ||
          phase_voice_->ended()) {
        stop_voice(phase_voice_, 0.02f);
        finish(ctx, EndReason::Fail);
      }
      break;
    case Phase::Done:
      break;
  }
  return phase_ == Phase::Done ? Transition::Pop() : Transition::None();
}

Transition GameScreen::on_focus_lost(Ctx& ctx) {
  pause(ctx);
  return Transition::None();
}

// The member is emptied before stage_.stop runs, so it never refers to a voice that is being
// stopped.
void GameScreen::stop_voice(std::optional<stage::Voice>& voice, float fade) {
  auto taken = std::move(voice);
  voice.reset();
  stage_.stop(std::move(taken), fade);
}

bool GameScreen::ready(Ctx& ctx, const std::vector<std::string>& names) {
  // Names without a file are skipped; a sound that failed to decode counts as ready, so loading
  // never waits for it.
  for (const auto& n : names) {
    const auto key = sound::file(ctx, pack_.dir, n);
    if (!key) continue;
    if (!ctx.audio.library.is_decoded(*key) && !ctx.audio.library.is_failed(*key)) return false;
  }
  return true;
}

// An action file must be decoded, not merely present: a pack whose action files all failed to
// decode is refused.
bool GameScreen::has_action_sound(Ctx& ctx) {
  for (std::uint32_t k = 1; k <= pack_.actions; ++k) {
    const auto key = sound::file(ctx, pack_.dir, fmt::format("a{}", k));
    if (key && ctx.audio.library.is_decoded(*key)) return true;
  }
  return false;
}

// ---- the level cycle ----------------------------------------------------------------------------

void GameScreen::setup_level(Ctx& ctx) {
  level_safeguard_used_ = false;
  level_accuracies_.clear();
  level_points_.clear();
  if (pack_.levels == 0) {
    // A pack without levels has nothing to play, and an empty run is never a victory.
    log::warn(kTarget, "game: pack {} has no levels", pack_.name);
    finish(ctx, EndReason::Quit);
    return;
  }
  // Past the last level, a scored run ends as a finished pack and a no-stats run as one level
  // done.
  if (level_ > pack_.levels) {
    finish(ctx, no_stats_ ? EndReason::LevelDone : EndReason::PackDone);
    return;
  }
  can_pause_ = true;
  if (!no_stats_) {
    auto& beat = beat_of(ctx);
    auto it = beat.player.unlocks.find(beat.pack);
    const auto level = static_cast<std::int64_t>(std::min<std::uint64_t>(level_, INT64_MAX));
    // Raises an existing unlock entry for the pack but never lowers it or adds one, and saves only
    // when it changes. level_ is clamped to INT64_MAX to fit the signed field.
    if (it != beat.player.unlocks.end() && it->second.level < level) {
      it->second.level = level;
      save(ctx);
    }
  }
  intro_played_ = false;
  std::optional<stage::Voice> intro;
  const std::string pre = fmt::format("pre{}", level_);
  // The level's own pre sound comes first. Otherwise "nlevel" plays for a level of 2 or more that
  // was reached by play. Otherwise there is no intro and postprocess runs at once.
  if (sound::exists(pack_.dir, pre)) {
    intro = stage_.pack(ctx, pre, plain());
  } else if (sound::exists(pack_.dir, "nlevel") && level_ >= 2 && level_ != first_level_) {
    intro = stage_.pack(ctx, "nlevel", plain());
  } else {
    postprocess(ctx);
    return;
  }
  intro_played_ = true;
  // intro_voice_ lets on_beat and finish stop the intro later, while phase_voice_ is the voice
  // that the Intro phase watches.
  intro_voice_ = intro;
  phase_voice_ = std::move(intro);
  phase_ = Phase::Intro;
}

void GameScreen::postprocess(Ctx& ctx) {
  stop_voice(music_voice_, 0.02f);
  clock_.stop();
  next_tick_.reset();
  action_ = 0;
  answered_ = false;
  voided_ = false;
  beat_ = (level_ > 1 && !intro_played_) ? 1 : 0;
  // The level length is drawn uniformly between this level's minimum and maximum.
  std::uniform_int_distribution<std::uint64_t> length(level_length_min(level_), level_length_max(level_));
  level_length_ = length(rng_);
  // Clearing first_level_ makes every later level count as reached by play when the intro is
  // chosen.
  first_level_ = 0;
  cue_time_.reset();
  level_safeguard_used_ = false;
  music_ = MusicPosition{};
  music_.pos = 0.0;
  music_.rate = 1.0;
  counting_in_ = true;
  clock_.set_period(beat_period(pack_.bpms, level_));
  if (level_ > 1) {
    const std::string previous = fmt::format("{}music", level_ - 1);
    if (sound::exists(pack_.dir, previous)) {
      // The previous level's music is evicted and the next level's sounds are preloaded while this
      // level plays.
      if (auto key = sound::file(ctx, pack_.dir, previous)) ctx.audio.library.evict(*key);
    }
  }
  if (level_ < pack_.levels) sound::preload_files(ctx, pack_.dir, level_stems(level_ + 1));
  phase_ = Phase::WaitMusic;
  start_music_when_ready(ctx);
}

void GameScreen::start_music_when_ready(Ctx& ctx) {
  const std::string music = fmt::format("{}music", level_);
  if (!ready(ctx, {music})) return;
  const double now = mixer_now(ctx);
  stage::PlaySpec spec;
  spec.looping = true;
  spec.music = true;
  // The music starts on the grid the count-in is about to lay down, as its beat 0.
  if (!paused_) spec.start_at = now + kSoundDelay;
  auto voice = stage_.pack(ctx, music, spec);
  // A voice without a handle is kept as no music. restart_beats then goes back to WaitMusic.
  music_voice_ = voice.has_handle() ? std::optional<stage::Voice>(std::move(voice)) : std::nullopt;
  music_.clock = now;
  music_.rate = 1.0;
  // While paused_ is set, the music gets no start time and no count-in begins.
  if (!paused_) count_in_at(ctx, now);
}

void GameScreen::start_count_in(Ctx& ctx) { count_in_at(ctx, mixer_now(ctx)); }

// The count-in plays a locator now at rate 1 and another at rate 1.3 half a period later, and
// starts the grid at now, so the first beat falls one period later. counting_in_ keeps answers out
// until that beat, which clears it.
void GameScreen::count_in_at(Ctx& ctx, double now) {
  clock_.stop();
  next_tick_.reset();
  counting_in_ = true;
  tick_locator(ctx, 1.0f, now);
  next_tick_ = now + clock_.period() / 2.0;
  clock_.start(now, clock_.period());
  phase_ = Phase::Playing;
}

double GameScreen::mixer_now(Ctx& ctx) const {
  const auto& mixer = *ctx.audio.clock;
  // Mixer time is derived from a stamp-clock reading, not from the game clock.
  return mixer.mixer_time_at(mixer.stamp_clock.load(std::memory_order_relaxed)());
}

double GameScreen::heard_at(Ctx& ctx, double mixer_time) const {
  const auto& mixer = *ctx.audio.clock;
  // The stamp clock and the game clock tick together from different origins.
  const double offset = clock_offset(mixer.stamp_clock.load(std::memory_order_relaxed), now_);
  // mixer.heard_at gives a time on the stamp clock; adding the offset moves it onto now_'s clock,
  // which is the clock that press times are measured on.
  return mixer.heard_at(mixer_time) + offset;
}

std::optional<double> GameScreen::beat_sound_start() const {
  if (action_voices_.empty() || !action_voices_.back().handle) return std::nullopt;
  return action_voices_.back().handle->status->start.load(std::memory_order_relaxed);
}

std::optional<double> GameScreen::music_start() const {
  if (!music_voice_ || !music_voice_->handle) return std::nullopt;
  return music_voice_->handle->status->start.load(std::memory_order_relaxed);
}

void GameScreen::tick_locator(Ctx& ctx, float rate, double at) {
  // Only one locator plays at a time: the previous one is cut with a 5 ms fade.
  stop_voice(locator_voice_, 0.005f);
  stage::PlaySpec spec;
  spec.rate = rate;
  spec.start_at = at + kSoundDelay;
  locator_voice_ = stage_.asset(ctx, "locator", spec);
}

double GameScreen::ramp_music(Ctx& ctx, double target) {
  const double now = mixer_now(ctx);
  const bool has_music = music_voice_.has_value();
  const double end = music_.ramp(now, target, has_music);
  // The position model and the voice glide over the same 0.5 s, so pos stays in step with what is
  // heard.
  if (has_music) stage_.set_rate(music_voice_, static_cast<float>(target), 0.5f);
  return end;
}

Transition GameScreen::enter_paused(Ctx& ctx) {
  // The position is brought up to now before the rate drops to 0, so it freezes where the music
  // stopped.
  music_.update(mixer_now(ctx), music_voice_.has_value());
  music_.rate = 0.0;
  if (music_voice_) stage_.set_paused(music_voice_, true);
  auto& player = player_of(ctx);
  pause::Stats stats;
  stats.beat = beat_;
  stats.level_length = level_length_;
  stats.points = points_;
  stats.score = score_;
  stats.level = level_;
  stats.total_levels = pack_.levels;
  stats.safeguards = player.safeguards;
  stats.seconds = seconds_;
  stats.accuracy = floor_mean(level_accuracies_);
  const auto mean_points = floor_mean(level_points_);
  // A mean of points at or below zero is reported as 0.
  stats.mean_points = mean_points > 0 ? static_cast<std::uint64_t>(mean_points) : 0;
  stats.quit = quit_;
  stats.can_save = player.allowSave && !no_stats_;
  stats.no_stats = no_stats_;
  // A shared cell that the pause screen fills and on_resume reads back.
  pause_choice_ = std::make_shared<std::optional<std::uint8_t>>();
  phase_ = Phase::Paused;
  return Transition::Push(pause::screen(std::move(stats), pause_choice_));
}

void GameScreen::on_resume(Ctx& ctx) {
  auto cell = std::move(pause_choice_);
  pause_choice_.reset();
  if (!cell) return;
  // An empty cell counts as continue.
  const auto choice = cell->value_or(pause::kContinue);
  cell->reset();
  if (choice == pause::kSave) {
    finish(ctx, EndReason::SaveQuit);
    return;
  }
  if (choice == pause::kQuit) {
    finish(ctx, EndReason::Quit);
    return;
  }
  can_pause_ = true;
  if (music_voice_) {
    stage_.set_paused(music_voice_, false);
    stage_.set_gain(music_voice_, 1.0f, 0.015f);
  }
  music_.clock = mixer_now(ctx);
  music_.rate = 0.1;
  // The music restarts at a tenth of its rate and glides back to 1 over 0.5 s. Resuming waits
  // until the glide ends.
  phase_time_ = ramp_music(ctx, 1.0);
  phase_ = Phase::Resuming;
}

void GameScreen::restart_beats(Ctx& ctx) {
  const double now = now_();
  paused_ = false;
  if (paused_at_) {
    // beat_start_ is moved forward by the length of the pause, so a later answer is not judged
    // late by that time.
    beat_start_ += now - *paused_at_;
    paused_at_.reset();
  }
  ctx.input.mute_frames = 1;
  if (!music_voice_) {
    phase_ = Phase::WaitMusic;
    start_music_when_ready(ctx);
    return;
  }
  if (counting_in_) {
    // A pause during the count-in repeats the whole count-in.
    start_count_in(ctx);
    return;
  }
  const double mixer = mixer_now(ctx);
  music_.update(mixer, true);
  // Example: music at 7.3 s with a 0.5 s period restarts the beats 0.2 s from now, on the music's
  // next boundary.
  phase_time_ = mixer + delay_to_next_boundary(music_.pos, clock_.period());
  phase_ = Phase::StartBeatsAt;
}

// The beats stop for good: no tick to come, no sound queued ahead, no action drawn for a later
// beat (a pause keeps the drawn action for its beat).
void GameScreen::stop_grid() {
  clock_.stop();
  next_tick_.reset();
  drop_queued();
  next_action_.reset();
}

void GameScreen::finish(Ctx& ctx, EndReason reason) {
  stop_grid();
  for (auto& v : action_voices_) stage_.stop(v, 0.02f);
  action_voices_.clear();
  stop_voice(music_voice_, 0.02f);
  stop_voice(intro_voice_, 0.02f);
  stop_voice(locator_voice_, 0.02f);
  // A finished pack leaves other sounds playing; every other ending stops all audio with a 50 ms
  // fade.
  if (reason != EndReason::PackDone) ctx.audio.stop_all(0.05f);
  Report r;
  r.level = level_;
  r.total_levels = pack_.levels;
  r.score = score_;
  // actions counts the answered beats of the current level. Their accuracy sum saturates rather
  // than wraps.
  r.actions = level_accuracies_.size();
  std::uint64_t sum = 0;
  for (const auto a : level_accuracies_) sum = quorvane::base::saturating_add(sum, a);
  r.accuracy_sum = sum;
  r.trend = trend_;
  r.reason = reason;
  r.safeguard_used = safeguard_used_;
  // A report is written only when a cell was given.
  if (report_) *report_ = r;
  phase_voice_.reset();
  phase_ = Phase::Done;
}

// ---- the rules of play --------------------------------------------------------------------------

void GameScreen::on_beat(Ctx& ctx) {
  if (paused_) return;
  counting_in_ = false;
  if (beat_ == 0) beat_ = 1;
  // An action of 2 or more that is still unanswered when the next beat fires costs a safeguard. In
  // no-stats play, or with no safeguard left, it fails the level hard instead.
  if (!answered_ && action_ >= 2) {
    if (no_stats_ || player_of(ctx).safeguards < 1) {
      fail(ctx, true);
      return;
    }
    use_safeguard(ctx);
  }
  beat_ = quorvane::base::saturating_add(beat_, std::uint64_t{1});
  // When the level's length is reached, everything stops. A no-stats run ends here; a scored run
  // advances level_ and adds the level bonus before the next level.
  if (beat_ >= level_length_) {
    stop_grid();
    counting_in_ = false;
    stop_voice(music_voice_, 0.02f);
    stop_voice(intro_voice_, 0.02f);
    if (no_stats_) {
      finish(ctx, EndReason::LevelDone);
      return;
    }
    level_ = quorvane::base::saturating_add(level_, std::uint64_t{1});
    level_bonus(ctx);
    // The next level (its intro, its count-in) starts once the level's result has been heard;
    // until then the screen waits, as it does while loading.
    if (ctx.speech.holding()) {
      phase_ = Phase::Loading;
      between_levels_ = true;
      return;
    }
    phase_ = Phase::WaitMusic;
    setup_level(ctx);
    return;
  }
  // An action drawn ahead by queue_next_beat is used, so the sound already queued matches it.
  action_ = next_action_ ? *next_action_ : draw_action();
  next_action_.reset();
  answered_ = false;
  voided_ = false;
  // The beat sounds at its nominal mixer time plus the sound delay, to the sample; a press is
  // judged against the moment that sound is heard, not the frame that noticed the beat.
  const double nominal = clock_.origin() + clock_.period() * static_cast<double>(clock_.beat_number());
  const double start = nominal + kSoundDelay;
  beat_start_ = heard_at(ctx, start);
  cue_time_ = beat_start_ + kCueDelay;
  paused_at_.reset();
  stage::Voice voice;
  // The queued voice is used only if it was scheduled for exactly this start, and then its
  // prepared cue is passed to stage_.tell. Otherwise the queued voice is dropped and the sound is
  // started fresh.
  if (queued_voice_ && queued_start_ == start) {
    voice = std::move(*queued_voice_);
    queued_voice_.reset();
    stage_.tell(queued_cue_);
  } else {
    drop_queued();
    stage::PlaySpec spec = plain();
    spec.start_at = start;
    voice = stage_.pack(ctx, (reverse_ ? "o" : "a") + std::to_string(action_), spec);
  }
  // Voices that have ended are pruned before the new one is kept.
  std::erase_if(action_voices_, [](const stage::Voice& v) { return v.ended(); });
  action_voices_.push_back(std::move(voice));
}

std::uint64_t GameScreen::draw_action() {
  const std::uint64_t lo = reverse_ ? 2 : 1;
  // Reverse play draws from 2 upward. A pack with fewer actions than lo always draws lo.
  const std::uint64_t hi = std::max<std::uint64_t>(pack_.actions, lo);
  std::uniform_int_distribution<std::uint64_t> draw(lo, hi);
  return draw(rng_);
}

void GameScreen::queue_next_beat(Ctx& ctx, double now) {
  const auto next = clock_.next_beat();
  // At most one sound is queued, and only once now is within kQueueAhead of the next beat.
  if (paused_ || queued_voice_ || !next || now < *next - kQueueAhead) return;
  // The beat that ends the level has no sound (a safeguard used on it may still give it one,
  // played then as it is noticed).
  if (quorvane::base::saturating_add(std::max<std::uint64_t>(beat_, 1), std::uint64_t{1}) >= level_length_) return;
  if (!next_action_) next_action_ = draw_action();
  stage::PlaySpec spec = plain();
  queued_start_ = *next + kSoundDelay;
  spec.start_at = queued_start_;
  auto voice = stage_.queue(ctx, (reverse_ ? "o" : "a") + std::to_string(*next_action_), spec, queued_cue_);
  // Without a handle nothing is queued, and on_beat plays the sound itself.
  if (voice.has_handle()) queued_voice_ = std::move(voice);
}

void GameScreen::drop_queued() {
  if (queued_voice_) stage::Stage::drop(*queued_voice_);
  queued_voice_.reset();
}

void GameScreen::keys(Ctx& ctx) {
  // std::set keeps the keys in key-code order, which decides between keys of the same frame.
  const std::vector<KeyCode> down(ctx.input.pressed_keys.begin(), ctx.input.pressed_keys.end());
  for (const KeyCode key : down) {
    // This is checked for each key, because an earlier key of the same frame may already have
    // paused or ended play.
    if (phase_ == Phase::MusicStop || phase_ == Phase::Failed || phase_ == Phase::Done || paused_) return;
    auto& player = player_of(ctx);
    switch (key) {
      case KeyCode::KeyP:
      case KeyCode::Escape:
        pause(ctx);
        continue;
      case KeyCode::Digit6:
      case KeyCode::PageDown:
      case KeyCode::NumpadSubtract:
        state::change_music_volume(ctx, -0.1);
        continue;
      case KeyCode::Digit7:
      case KeyCode::PageUp:
      case KeyCode::NumpadAdd:
        state::change_music_volume(ctx, 0.1);
        continue;
      case KeyCode::KeyS:
        if (!no_stats_ && player.allowSave && playing_phase()) finish(ctx, EndReason::SaveQuit);
        continue;
      case KeyCode::KeyV:
        say(ctx, fmt::format("{}, {}", level_, pack_.levels));
        continue;
      case KeyCode::KeyT:
        say(ctx, text::duration(static_cast<double>(seconds_)).resolve(ctx));
        continue;
      case KeyCode::KeyC:
        say(ctx, std::to_string(score_));
        continue;
      case KeyCode::KeyG:
        say(ctx, std::to_string(player.safeguards));
        continue;
      default:
        break;
    }
    // Answers are ignored during the count-in, once the beat is answered, and on a beat voided by
    // a pause.
    if (counting_in_ || answered_ || voided_) continue;
    const auto n = action_of_key(key, player.actionLimit > 0);
    // Keys for actions beyond the pack's count are ignored. A wrong key within range counts as a
    // soft fail.
    if (!n || *n > pack_.actions) continue;
    if (*n != action_) {
      fail(ctx, false);
      continue;
    }
    answer(ctx, key, *n);
  }
}

void GameScreen::answer(Ctx& ctx, KeyCode key, std::uint64_t n) {
  (void)stage_.pack(ctx, (reverse_ ? "a" : "o") + std::to_string(n), plain());
  answered_ = true;
  const double age = std::fmax(static_cast<double>(ctx.input.press_age(key).value_or(0.0f)), 0.0);
  // The press time is the frame's snapshot minus the key's age: a snapshot at 100.250 s with an
  // age of 0.012 s gives 100.238 s.
  const double t = snapshot_time_ - age;
  const double beat_ms = clock_.period() * 1000.0;
  const double offset = answer_offset_ms(t, cue_time_, paused_at_, beat_start_, clock_.period());
  const std::uint64_t acc = accuracy(offset, beat_ms);
  log::debug(kTarget, "game: answer {} at {:.3f} ms, accuracy {}", n, offset, acc);
  auto& player = player_of(ctx);
  if (player.sayScore) say(ctx, std::to_string(acc));
  cling_at(ctx, cling_rate(acc));
  level_accuracies_.push_back(acc);
  const std::int64_t pts = answer_points(acc, beat_ms);
  points_ = quorvane::base::saturating_add(points_, pts);
  level_points_.push_back(pts);
  if (!no_stats_) player.increase("totalActions", 1);
}

void GameScreen::cling_at(Ctx& ctx, float rate) {
  stop_voice(cling_voice_, 0.005f);
  stage::PlaySpec spec;
  spec.rate = rate;
  cling_voice_ = stage_.asset(ctx, "cling", spec);
}

void GameScreen::fail(Ctx& ctx, bool hard) {
  auto& player = player_of(ctx);
  // A wrong key spends a safeguard when one is left. A hard fail never does, and neither does
  // no-stats play.
  if (!hard && !no_stats_ && player.safeguards > 0) {
    use_safeguard(ctx);
    return;
  }
  if (!no_stats_) {
    player.increase("totalFails", 1);
    save(ctx);
  }
  stop_grid();
  counting_in_ = false;
  stop_voice(music_voice_, 0.02f);
  phase_voice_ = stage_.pack(ctx, "fail", plain());
  phase_ = Phase::Failed;
}

void GameScreen::use_safeguard(Ctx& ctx) {
  auto& player = player_of(ctx);
  player.safeguards = quorvane::base::saturating_add(player.safeguards, std::int64_t{-1});
  player.increase("totalSafeguards", 1);
  const std::int64_t left = player.safeguards;
  safeguard_used_ = true;
  level_safeguard_used_ = true;
  // Stepping beat_ back cancels the increment of the next on_beat, so the beat the safeguard was
  // spent on does not count toward the level's length. answered_ stops that beat from failing
  // again.
  if (beat_ > 0) --beat_;
  answered_ = true;
  save(ctx);
  stop_voice(safe_voice_, 0.005f);
  stage::PlaySpec spec;
  // The pitch depends on how many safeguards are left compared with the peak.
  spec.rate = safeguard_rate(left, safeguard_peak_);
  safe_voice_ = stage_.asset(ctx, "safe", spec);
}

void GameScreen::level_bonus(Ctx& ctx) {
  const auto b = game::level_bonus(level_accuracies_, level_points_, level_);
  trend_ = quorvane::base::saturating_add(trend_, b.trend_step);
  score_ = quorvane::base::saturating_add(score_, b.bonus);
  auto& player = player_of(ctx);
  // Mean accuracy at or above kPerfectThreshold, with no safeguard spent in the level, earns one
  // safeguard. level_ has already been advanced, so the announcement names level_ − 1.
  if (b.mean_accuracy >= kPerfectThreshold && !level_safeguard_used_) {
    player.safeguards = quorvane::base::saturating_add(player.safeguards, std::int64_t{1});
    safeguard_peak_ = std::max(safeguard_peak_, player.safeguards);
    save(ctx);
    cling_at(ctx, 2.0f);
    announce(ctx, text::tr("perfect-level").arg("percent", b.mean_accuracy).arg("level", level_ - 1).resolve(ctx));
  }
  player.increase("totalLevels", 1);
}

void GameScreen::pause(Ctx& ctx) {
  if (paused_ || !can_pause_ || !playing_phase()) return;
  // Pausing during an unanswered beat whose action is not 1 voids it, and keys then takes no
  // answer for that beat.
  if (!counting_in_ && !answered_ && beat_ != 0 && action_ != 1) voided_ = true;
  paused_ = true;
  can_pause_ = false;
  clock_.stop();
  next_tick_.reset();
  stop_voice(locator_voice_, 0.01f);
  paused_at_ = now_();
  for (auto& v : action_voices_) stage_.stop(v, 0.02f);
  action_voices_.clear();
  drop_queued();  // its action is kept for the beat it belongs to
  // The music slows to a tenth of its rate over 0.5 s, and MusicStop waits until then before
  // pausing it.
  phase_time_ = ramp_music(ctx, 0.1);
  faded_ = false;
  phase_ = Phase::MusicStop;
}

}  // namespace kelmoran::game
