#pragma once
// The level screen: plays a pack level by level. Each level waits for its sounds, plays its intro,
// starts its music, counts in, and then fires one beat per beat period, drawing an action on each
// beat and judging the player's keys against it. Every sound goes through the run's Stage.

#include "app/screen.hpp"
#include "clock.hpp"
#include "game/beat_clock.hpp"
#include "game/pause.hpp"
#include "game/setup.hpp"
#include "game/stage.hpp"
#include "input/keycode.hpp"
#include "state/pack.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelmoran::game {

// How long after its nominal time on the mixer clock a sound of the beat grid (a beat, a count-in
// tick, the level's music) starts: at least one frame (the frame that notices the beat runs up to
// a frame late at 240 frames a second) plus one mixer block, with room for the device's timing.
// Every such sound is placed at its nominal time plus this delay to the sample, so beats are
// exactly one period apart and on the music's grid.
inline constexpr double kSoundDelay = 0.015;
// How long before its beat a beat's sound is queued, at its exact start: the frame that notices
// the beat (and applies its rules) may then run that much late, on a busy machine, and the sound
// still starts on its frame instead of a block or more after it. Only one beat is queued at a
// time, so at beats shorter than this the next beat's sound is queued as soon as its previous beat
// has fired. A machine loaded to four times its cores held frames up by well over a tenth of a
// second.
inline constexpr double kQueueAhead = 0.5;

enum class Phase : std::uint8_t {
  Loading = 0,
  Intro = 1,
  WaitMusic = 2,
  Playing = 3,
  MusicStop = 4,
  Paused = 5,
  Resuming = 6,
  StartBeatsAt = 7,
  Failed = 8,
  Done = 9,
};

// The files every level of a pack may need, and those of one level.
std::vector<std::string> pack_stems(std::uint32_t actions);
std::vector<std::string> level_stems(std::uint64_t level);

// The action (2..9) of a key in a layout (second layout when `second`), NumpadEnter counting as
// Enter; none for a key that is not an action key.
std::optional<std::uint64_t> action_of_key(quorvane::input::KeyCode key, bool second);

class GameScreen final : public quorvane::Screen {
public:
  GameScreen(pack::Pack pack, Setup setup, ReportCell report);

  std::string_view name() const override { return "game"; }
  void on_enter(quorvane::Ctx& ctx) override;
  void on_resume(quorvane::Ctx& ctx) override;
  quorvane::Transition update(quorvane::Ctx& ctx) override;
  quorvane::Transition on_focus_lost(quorvane::Ctx& ctx) override;

  // Fixes the random draws (level lengths and actions), for tests and benchmarks.
  void seed(std::uint64_t value) { rng_.seed(value); }
  // Replaces the game clock the screen reads (tests drive time by hand).
  void set_clock(std::function<double()> now) { now_ = std::move(now); }

  Phase phase() const { return phase_; }
  std::uint64_t level() const { return level_; }
  std::uint64_t beat() const { return beat_; }
  std::uint64_t action() const { return action_; }
  std::uint64_t level_length() const { return level_length_; }
  double period() const { return clock_.period(); }
  std::optional<double> next_beat() const { return clock_.next_beat(); }
  std::optional<double> cue_time() const { return cue_time_; }
  // Where the mixer started the latest beat sound and the level's music (mixer seconds).
  std::optional<double> beat_sound_start() const;
  std::optional<double> music_start() const;
  std::int64_t score() const { return score_; }
  std::int64_t points() const { return points_; }
  std::int32_t trend() const { return trend_; }
  bool counting_in() const { return counting_in_; }
  bool answered() const { return answered_; }
  const std::vector<std::uint64_t>& level_accuracies() const { return level_accuracies_; }

private:
  // Level cycle (the screen's own phases).
  void setup_level(quorvane::Ctx& ctx);
  void postprocess(quorvane::Ctx& ctx);
  void start_music_when_ready(quorvane::Ctx& ctx);
  void start_count_in(quorvane::Ctx& ctx);
  void count_in_at(quorvane::Ctx& ctx, double now);
  // The level's timeline runs on the mixer clock, as the sound does: beats, count-in ticks, the
  // music's position and the pause's glides. `mixer_now` is the earliest mixer time a sound asked
  // for now can start at; `heard_at` is the game-clock moment a mixer time is heard, through the
  // mixer clock's fit, so presses are judged against the sound as the device plays it however
  // fast or slow the device's clock runs.
  double mixer_now(quorvane::Ctx& ctx) const;
  double heard_at(quorvane::Ctx& ctx, double mixer_time) const;
  void tick_locator(quorvane::Ctx& ctx, float rate, double at);
  double ramp_music(quorvane::Ctx& ctx, double target);
  bool ready(quorvane::Ctx& ctx, const std::vector<std::string>& names);
  // Whether any of the action sounds a1 to a<actions> decoded (asked once they are all ready).
  bool has_action_sound(quorvane::Ctx& ctx);
  void finish(quorvane::Ctx& ctx, EndReason reason);
  quorvane::Transition enter_paused(quorvane::Ctx& ctx);
  void restart_beats(quorvane::Ctx& ctx);

  // Rules of play.
  void on_beat(quorvane::Ctx& ctx);
  std::uint64_t draw_action();
  // Draws the next beat's action and queues its sound, untold to the sink until the beat comes;
  // `drop_queued` silences that sound unheard (a pause, a failure, the level's end).
  void queue_next_beat(quorvane::Ctx& ctx, double now);
  void drop_queued();
  void stop_grid();
  void keys(quorvane::Ctx& ctx);
  void answer(quorvane::Ctx& ctx, quorvane::input::KeyCode key, std::uint64_t n);
  void fail(quorvane::Ctx& ctx, bool hard);
  void use_safeguard(quorvane::Ctx& ctx);
  void pause(quorvane::Ctx& ctx);
  void cling_at(quorvane::Ctx& ctx, float rate);
  void level_bonus(quorvane::Ctx& ctx);

  bool playing_phase() const { return phase_ == Phase::Playing || phase_ == Phase::StartBeatsAt; }
  void stop_voice(std::optional<stage::Voice>& voice, float fade);

  pack::Pack pack_;
  stage::Stage stage_;
  Phase phase_ = Phase::Loading;
  // Loading waits for the last level's result to be heard, not for sounds.
  bool between_levels_ = false;
  std::optional<stage::Voice> phase_voice_;  // the intro or fail sound of the Intro and Failed phases
  double phase_time_ = 0.0;                   // the time of MusicStop, Resuming and StartBeatsAt
  bool faded_ = false;                        // MusicStop: the music's gain is on its way to 0
  ReportCell report_;
  QuitFlag quit_;
  bool reverse_ = false;
  bool no_stats_ = false;

  std::uint64_t level_ = 1;
  std::uint64_t first_level_ = 1;
  std::uint64_t level_length_ = 0;
  std::uint64_t beat_ = 0;
  std::uint64_t action_ = 0;
  BeatClock clock_;
  std::optional<double> next_tick_;
  std::optional<double> cue_time_;
  double beat_start_ = 0.0;
  std::optional<double> paused_at_;
  MusicPosition music_;

  std::optional<stage::Voice> locator_voice_, intro_voice_, music_voice_, cling_voice_, safe_voice_;
  std::vector<stage::Voice> action_voices_;
  std::optional<std::uint64_t> next_action_;  // drawn ahead of its beat; kept over a pause
  std::optional<stage::Voice> queued_voice_;
  double queued_start_ = 0.0;  // mixer seconds
  stage::Cue queued_cue_;

  std::vector<std::uint64_t> level_accuracies_;
  std::vector<std::int64_t> level_points_;
  std::int64_t points_ = 0;
  std::int64_t score_ = 0;
  std::int32_t trend_ = 0;
  std::int64_t safeguard_peak_ = 0;
  std::uint64_t seconds_ = 0;
  double second_fraction_ = 0.0;
  pause::ChoiceCell pause_choice_;

  bool answered_ = false;
  bool voided_ = false;
  bool counting_in_ = false;
  bool intro_played_ = false;
  bool safeguard_used_ = false;
  bool level_safeguard_used_ = false;
  bool paused_ = false;
  bool can_pause_ = true;

  std::mt19937_64 rng_{std::random_device{}()};
  std::function<double()> now_ = [] { return kelmoran::clock(); };
  double snapshot_time_ = 0.0;  // the clock at the start of this frame's update
};

}  // namespace kelmoran::game
