#include "minis/quiz.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "minis/quiz_scan.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/text_checks.hpp"
#include "ui/ops.hpp"

#include <map>
#include <memory>
#include <set>

namespace kelmoran::minis::quiz {
namespace {

using quorvane::Ctx;
using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

constexpr std::size_t kMinClasses = 5;
constexpr std::size_t kOptions = 5;
constexpr double kWelcomeDelay = 1.5;
constexpr double kDecodeWait = 10.0;
constexpr float kMusicGain = 0.5f;
constexpr std::int64_t kPerAnswer = 100;
constexpr std::int64_t kSafeguardsAbove = 20;
constexpr std::int64_t kAnswersPerSafeguard = 5;

struct Start {
  std::filesystem::path packs_dir;
  // Every pack with a level reached, by name in byte order, with its best level. A name that
  // could not be one folder of the packs folder (an imported save can hold anything) is left out.
  std::vector<std::pair<std::string, std::int64_t>> packs;
  bool skip_intro = false;
};

Start start_of(Ctx& ctx) {
  const state::Beat& beat = ctx.state_mut<state::Beat>();
  Start out;
  out.packs_dir = beat.packs_dir;
  for (const auto& [name, unlock] : beat.player.unlocks) {
    if (unlock.level > 0 && state::text::is_plain_name(name)) out.packs.emplace_back(name, unlock.level);
  }
  out.skip_intro = beat.logo_passed;
  return out;
}

// The class map, shared by every question without a copy (an imported save may list many packs).
class Classes {
public:
  explicit Classes(std::map<std::string, std::string> map)
      : map_(std::make_shared<const std::map<std::string, std::string>>(std::move(map))) {}
  // A pack the map does not know is a class of its own.
  const std::string& of(const std::string& pack) const {
    const auto it = map_->find(pack);
    return it == map_->end() ? pack : it->second;
  }

private:
  std::shared_ptr<const std::map<std::string, std::string>> map_;
};

// One name per class, the first in name order.
std::vector<std::string> representatives(const Start& start, const Classes& classes) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [name, level] : start.packs) {
    if (seen.insert(classes.of(name)).second) out.push_back(name);
  }
  return out;
}

// A piece whose very file lies in two classes has no one right answer: it is never asked.
std::vector<Song> unambiguous(std::vector<Song> songs, const Classes& classes) {
  std::map<std::string, std::set<std::string>> classes_of_print;
  for (const Song& song : songs) {
    if (song.fingerprint) classes_of_print[*song.fingerprint].insert(classes.of(song.pack));
  }
  std::erase_if(songs, [&](const Song& song) { return song.fingerprint && classes_of_print[*song.fingerprint].size() > 1; });
  return songs;
}

// The right pack and up to four packs of other classes, in a random order.
std::vector<std::string> options_for(const Song& song, std::vector<std::string>& reps, const Classes& classes,
                                     Random& random) {
  shuffle(random, reps);
  std::vector<std::string> options = {song.pack};
  const std::string& right = classes.of(song.pack);
  for (const std::string& rep : reps) {
    if (options.size() == kOptions) break;
    if (classes.of(rep) != right) options.push_back(rep);
  }
  shuffle(random, options);
  return options;
}

// Starts the question's music once it is decoded (or failed, or 10 s went by): the library name
// it was registered under, and the looping voice; nothing when the file is gone.
struct Music {
  std::optional<std::string> name;
  std::optional<quorvane::audio::VoiceHandle> voice;
};

Task<Music> start_music(Script s, std::filesystem::path folder, std::string stem) {
  Music music;
  music.name = co_await s.with([folder, stem](Ctx& ctx) {
    std::optional<std::string> name = sound::file(ctx, folder, stem);
    if (name) sound::preload(ctx, {*name});
    return name;
  });
  if (!music.name) co_return music;
  const double deadline = s.now() + kDecodeWait;
  co_await s.until([s, name = *music.name, deadline](Ctx& ctx) {
    return ctx.audio.library.is_decoded(name) || ctx.audio.library.is_failed(name) || !(s.now() < deadline);
  });
  quorvane::audio::PlayOpts opts;
  opts.gain = kMusicGain;
  opts.looping = true;
  music.voice = co_await ops::play_opts(s, *music.name, opts);
  co_return music;
}

// Stops the music and frees its decoded data: one piece at most is held at a time.
Task<void> end_music(Script s, Music music) {
  if (music.voice) music.voice->stop();
  if (music.name) co_await s.with([name = *music.name](Ctx& ctx) { ctx.audio.library.evict(name); });
}

// Asks one question; true when answered right.
Task<bool> ask(Script s, std::filesystem::path folder, std::string stem, std::vector<std::string> options,
               std::string right, Classes classes) {
  Music music = co_await start_music(s, std::move(folder), std::move(stem));
  Menu m;
  m.title = ui::menu::Title(tr("quiz-question"));
  for (const std::string& name : options) m.items.push_back(Item::plain(name, Text::raw(name)));
  // Escape gives no pack's name: a wrong answer.
  m.cancel_id = "";
  const std::string chosen = (co_await ops::menu(s, std::move(m))).id;
  co_await end_music(s, std::move(music));
  co_return !chosen.empty() && classes.of(chosen) == right;
}

}  // namespace

Task<void> play(Script s) {
  const Start start = co_await s.with([](Ctx& ctx) { return start_of(ctx); });
  // Reading every pack's sounds can take long with many packs installed: frames go on meanwhile.
  std::optional<Scan> scanned = co_await s.background(
      [packs_dir = start.packs_dir, packs = start.packs] { return scan(packs_dir, packs); });
  if (!scanned) scanned.emplace();
  const Classes classes(std::move(scanned->classes));
  std::vector<std::string> reps = representatives(start, classes);
  std::vector<Song> pool = unambiguous(std::move(scanned->songs), classes);

  if (reps.size() < kMinClasses && !start.skip_intro) {
    co_await ops::read(s, tr("need5"));
    co_return;
  }
  const Services svc = co_await services(s);
  shuffle(*svc.random, pool);
  if (!start.skip_intro) {
    co_await ops::play(s, "gq_intro");
    co_await s.sleep(kWelcomeDelay);
    co_await ops::read(s, tr("gq-welcome"));
  }

  std::int64_t right_answers = 0;
  for (std::size_t next = 0;; ++next) {
    if (next == pool.size()) {
      co_await ops::read(s, tr("gq-win"));
      break;
    }
    const Song& song = pool[next];
    const std::string right = classes.of(song.pack);
    std::vector<std::string> options = options_for(song, reps, classes, *svc.random);
    if (!co_await ask(s, start.packs_dir / song.pack, song.stem, std::move(options), right, classes)) {
      co_await ops::play(s, "gq_wrong");
      co_await ops::play_wait(s, "gq_wc");
      break;
    }
    co_await ops::play(s, "gq_ok");
    co_await ops::play_wait(s, "gq_oc");
    right_answers = quorvane::base::saturating_add<std::int64_t>(right_answers, 1);
  }

  co_await ops::read(s, tr("gq-end").arg("correct", right_answers));
  co_await economy::add_cash(s, quorvane::base::saturating_mul(right_answers, kPerAnswer), 0);
  co_await economy::safeget(s, right_answers > kSafeguardsAbove ? right_answers / kAnswersPerSafeguard : 0);
}

}  // namespace kelmoran::minis::quiz
