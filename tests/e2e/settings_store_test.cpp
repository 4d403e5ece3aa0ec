/*
 * Starts the game against a settings store written by hand, and checks where each stored value
 * ends up: the language reaches localisation, the volumes reach the headless mixer's buses, and
 * the other entries reach settings and storage. The store file on disk must stay byte for byte as
 * written.
 */
#include "e2e/driver.hpp"

#include "audio/mixer.hpp"
#include "audio/output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entries cover a valid gain, one outside the allowed range, a text where a number belongs,
// and an unknown key. A top-level entry sits outside "settings".
constexpr const char* kStore =
    "{\n"
    "  \"settings\": {\n"
    "    \"volume-master\": 0.5,\n"
    "    \"volume-ui\": 7,\n"
    "    \"volume-sfx\": \"loud\",\n"
    "    \"language\": \"es\",\n"
    "    \"retired-setting\": 1\n"
    "  },\n"
    "  \"fallbackSavePath\": \"/nowhere\"\n"
    "}";

TEST(SettingsAtStart, StoredSettingsReachTheMixerAndLocalisationWithoutRewritingTheStore) {
  // An empty language leaves the choice to the store's "es".
  e2e::Driver game({.lang = "",
                    .prepare = [](const std::filesystem::path& root) { std::ofstream(root / "data" / "save.json") << kStore; },
                    .configure = {}});
  game.frames(60);  // longer than the 0.05 s fades

  EXPECT_EQ(game.ctx().i18n.current(), "es");
  EXPECT_EQ(*game.ctx().settings.get("volume-sfx"), "loud");
  EXPECT_EQ(game.ctx().settings.get("retired-setting"), nullptr);
  EXPECT_EQ(game.ctx().storage.get("fallbackSavePath"), "/nowhere");

  auto* out = game.ctx().audio.headless();
  ASSERT_NE(out, nullptr);
  {
    // The mixer is read under its own lock, since the audio output also uses it.
    std::lock_guard lock(out->mixer()->lock);
    auto& mixer = *out->mixer()->mixer;
    EXPECT_FLOAT_EQ(mixer.master_gain(), 0.5f);
    EXPECT_FLOAT_EQ(mixer.bus_state(mixer.bus("ui")).gain, 4.0f) << "clamped by the volume operation";
    EXPECT_FLOAT_EQ(mixer.bus_state(mixer.bus("sfx")).gain, 0.0f) << "a text silences the bus";
    EXPECT_FLOAT_EQ(mixer.bus_state(mixer.bus("voice")).gain, 1.0f) << "the default";
  }
  // Start-up reads the store; only a change writes it.
  EXPECT_EQ(slurp(game.data_dir() / "save.json"), kStore);
}

}  // namespace
