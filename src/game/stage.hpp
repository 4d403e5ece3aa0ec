#pragma once
// The sound stage of a level: every sound of a run is started and controlled here, and each of
// those actions is also handed, as a Cue, to an optional sink (the two-player session sends them
// to the partner). The partner's side replays them with a MirrorPlayer on the bus "partner".

#include "app/ctx.hpp"
#include "audio/audio.hpp"
#include "game/cue.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelmoran::game::stage {

using CueSink = std::function<void(const Cue&)>;

struct PlaySpec {
  float rate = 1.0f;
  float gain = 1.0f;
  bool looping = false;
  bool music = false;  // the bus "music" instead of "sfx"
  std::optional<double> start_at;  // seconds on the mixer clock; none: at once
};

// One stage sound: the engine handle (none when the sound did not start) and the cue id the
// partner knows it by. Copies control the same sound.
struct Voice {
  std::optional<quorvane::audio::VoiceHandle> handle;
  std::uint32_t id = 0;

  bool has_handle() const { return handle.has_value(); }
  // True when the sound has ended (or never started).
  bool ended() const { return !handle || handle->finished(); }
};

class Stage {
public:
  Stage(std::filesystem::path dir, CueSink sink);

  // Plays "<dir>/<file>.ogg".
  Voice pack(quorvane::Ctx& ctx, const std::string& file, const PlaySpec& spec);
  // Queues "<dir>/<file>.ogg" at its start time (spec.start_at) without telling the sink yet:
  // `tell` does that once the sound is sure to play, `drop` silences it unheard and untold.
  Voice queue(quorvane::Ctx& ctx, const std::string& file, const PlaySpec& spec, Cue& untold);
  void tell(const Cue& untold) { emit(untold); }
  static void drop(const Voice& voice);
  // Plays a library sound by name.
  Voice asset(quorvane::Ctx& ctx, const std::string& name, const PlaySpec& spec);

  void set_gain(const std::optional<Voice>& voice, float gain, float ramp);
  void stop(std::optional<Voice> voice, float fade);
  void set_rate(const std::optional<Voice>& voice, float rate, float ramp);
  void set_paused(const std::optional<Voice>& voice, bool paused);

  const std::filesystem::path& dir() const { return dir_; }
  std::uint32_t next_id() const { return next_id_; }

private:
  std::uint32_t take_id();
  Voice start(std::optional<quorvane::audio::VoiceHandle> handle, std::string src, const PlaySpec& spec);
  void emit(Cue cue);

  std::filesystem::path dir_;
  CueSink sink_;
  std::uint32_t next_id_ = 1;
};

// The partner's sounds, replayed here. Values from the partner are kept within safe bounds, pack
// files are played only under the pack folder, and at most kMaxVoices are kept: past that the
// oldest is stopped, so a partner cannot pile up endless loops in our mixer.
class MirrorPlayer {
public:
  static constexpr std::size_t kMaxVoices = 32;

  explicit MirrorPlayer(std::filesystem::path dir);

  void apply(quorvane::Ctx& ctx, const Cue& cue);
  void stop_all();

  // The sounds still held (those under a live cue id, and those replaced by a later play of the
  // same id but still playing), oldest first.
  std::size_t size() const { return voices_.size(); }
  bool has(std::uint32_t id) const;

private:
  struct Entry {
    std::uint32_t id;
    bool replaced;  // a later play took its id; it plays on, but only stop_all and the cap reach it
    quorvane::audio::VoiceHandle handle;
  };
  Entry* find(std::uint32_t id);

  std::filesystem::path dir_;
  std::deque<Entry> voices_;
};

}  // namespace kelmoran::game::stage
