// The committed demo packs: every file a pack may hold, their levels, and music that loops a
// whole number of beats (so the beat clock and the music agree on every loop).
#include "state/pack.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace fs = std::filesystem;

TEST(DemoPack, IsCompleteAndItsMusicLoopsOnTheBeat) {
  const struct {
    std::string name;
    std::uint32_t levels;
  } packs[] = {{"default", 3}, {"Night Shift", 5}};
  for (const auto& demo : packs) {
    SCOPED_TRACE(demo.name);
    const fs::path dir = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / demo.name;
    const auto p = kelmoran::pack::Pack::load(dir);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->name, demo.name);
    EXPECT_EQ(p->levels, demo.levels);
    EXPECT_EQ(p->actions, 5u);
    EXPECT_EQ(kelmoran::pack::count_music(dir), demo.levels);
    std::vector<std::string> files = {"a1", "a2", "a3", "a4", "a5", "o2", "o3", "o4", "o5", "pre1",
                                      "nlevel", "fail", "win", "boot", "credits", "loop", "select", "name"};
    for (std::uint32_t level = 1; level <= demo.levels; ++level) files.push_back(std::to_string(level) + "music");
    for (const auto& name : files) {
      SCOPED_TRACE(name);
      SF_INFO info{};
      SNDFILE* f = sf_open((dir / (name + ".ogg")).c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_VORBIS);
      sf_close(f);
    }
    for (std::uint32_t level = 1; level <= p->levels; ++level) {
      SF_INFO info{};
      SNDFILE* f = sf_open((dir / (std::to_string(level) + "music.ogg")).c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      const double beat_frames = p->bpms[level] / 1000.0 * info.samplerate;
      // Count the frames by decoding: the header's count is not to be trusted.
      std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
      sf_count_t frames = 0;
      for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;) frames += n;
      sf_close(f);
      const double beats = static_cast<double>(frames) / beat_frames;
      EXPECT_EQ(beats, std::round(beats)) << "level " << level;
      EXPECT_GE(beats, 4.0);
    }
  }
}
