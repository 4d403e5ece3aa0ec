#include "audio_mixer_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace mixtest;
using quorvane::audio::spatial::DistanceModel;
using quorvane::audio::spatial::SpatialConfig;
using quorvane::audio::spatial::SpatialRender;

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

qe::VoiceSpec noise_at(std::uint64_t id, float x, float y, float z, SpatialRender render) {
  qe::VoiceSpec s;
  s.id = id;
  s.source = qe::NoiseSource{quorvane::audio::dsp::NoiseColor::White};
  s.position = {{x, y, z}};
  s.render = render;
  s.looping = true;
  return s;
}

// Energy of the first difference: a rough measure of how bright a signal is.
double brightness(const std::vector<float>& v) {
  double hi = 0, all = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double d = double(v[i]) - v[i - 1];
    hi += d * d;
    all += double(v[i]) * v[i];
  }
  return all > 0 ? hi / all : 0;
}
}  // namespace

TEST(SpatialPlacement, GeometryAroundTheListener) {
  struct Case {
    const char* name;
    float x, y, z;
    bool y_down;
    float yaw;
    float behind, pan, blend;
  };
  const Case cases[] = {
      {"+y is right when y points down", 0, 5, 0, true, 0, 0, 1, 1},
      {"+y is left otherwise", 0, 5, 0, false, 0, 0, -1, 1},
      {"straight ahead", 5, 0, 0, true, 0, 0, 0, 1},
      {"directly behind", -5, 0, 0, true, 0, 1, 0, 1},
      {"half way round to the back", -5, 5, 0, true, 0, 0.5f, std::sin(3 * kPi / 4), 1},
      {"near the listener blends in", 0, 0.5f, 0, true, 0, 0, 0.5f, 0.5f},
      {"at the listener", 0, 0, 0, true, 0, 0, 0, 0},
      {"turning to face +y puts it ahead", 0, 5, 0, true, kPi / 2, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SpatialConfig cfg;
    cfg.y_down = c.y_down;
    qe::Listener listener;
    listener.yaw = c.yaw;
    const auto p = qe::place(listener, cfg, DistanceModel{}, c.x, c.y, c.z);
    EXPECT_NEAR(p.behind, c.behind, 1e-5f) << c.name;
    EXPECT_NEAR(p.pan, c.pan, 1e-5f) << c.name;
    EXPECT_NEAR(p.blend, c.blend, 1e-5f) << c.name;
  }
  const auto at = qe::place({}, {}, DistanceModel{}, 0, 0, 0);
  EXPECT_EQ(at.direction, (std::array<float, 3>{0, 0, -1}));
}

TEST(SpatialPlacement, DistanceModels) {
  struct Case {
    const char* name;
    DistanceModel model;
    float d;
    float gain;
  };
  const Case cases[] = {
      {"default curve, far", DistanceModel{}, 150, 0.0001f},
      {"default curve, at the maximum", DistanceModel{}, 100, 0.0001f},
      {"default curve, near", DistanceModel{}, 0.5f, 1},
      {"default curve, half way", DistanceModel{}, 50.5f, 0.25f + 0.75f * 0.0001f},
      {"linear, half way", DistanceModel::linear(0, 10, 0, 1), 5, 0.5f},
      {"inverse", DistanceModel::inverse(2, 1, 0.1f), 8, 0.25f},
      {"inverse floor", DistanceModel::inverse(1, 2, 0.1f), 100, 0.1f},
      {"inverse inside the reference", DistanceModel::inverse(2, 1, 0), 1, 1},
      {"constant", DistanceModel::constant_gain(0.3f), 42, 0.3f},
      {"curve with maximum = reference, inside", DistanceModel::curve(5, 5, 2, 0.1f, 1), 5, 1},
      {"curve with maximum = reference, outside", DistanceModel::curve(5, 5, 2, 0.1f, 1), 6, 0.1f},
      {"linear with maximum below reference", DistanceModel::linear(5, 1, 0.1f, 1), 3, 1},
      {"inverse with reference 0", DistanceModel::inverse(0, 1, 0.2f), 0, 1},
  };
  for (const auto& c : cases) {
    const float g = c.model.gain_at(c.d);
    EXPECT_TRUE(std::isfinite(g)) << c.name;
    EXPECT_NEAR(g, c.gain, 1e-5f) << c.name;
  }
}

TEST(SpatialVoices, EarModelPutsALeftSourceLouderAndEarlierOnTheLeft) {
  Rig rig;
  rig.unity();
  rig.play(noise_at(1, 0, -5, 0, SpatialRender::Binaural));  // y points down: -y is left
  rig.render(40);
  const auto l = rig.channel(0);
  const auto r = rig.channel(1);
  EXPECT_GT(energy(l, 2560), 2.0 * energy(r, 2560));
  // The right ear hears the same noise later: find the lag with the best match.
  int best = 0;
  double best_score = -1e300;
  for (int lag = -40; lag <= 40; ++lag) {
    double score = 0;
    for (std::size_t i = 3000; i < 9000; ++i) score += double(r[i]) * l[i - lag];
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  // 0.1524 m more path at 343 m/s is about 21 frames at 48 kHz.
  EXPECT_GE(best, 18);
  EXPECT_LE(best, 25);
}

TEST(SpatialVoices, ASourceBehindIsDarkerThanTheSameSourceInFront) {
  for (auto render : {SpatialRender::Binaural, SpatialRender::Stereo, SpatialRender::Hrtf}) {
    double front = 0, back = 0;
    for (float x : {5.0f, -5.0f}) {
      Rig rig;
      rig.unity();
      rig.play(noise_at(1, x, 0, 0, render));
      rig.render(40);
      (x > 0 ? front : back) = brightness(rig.channel(0));
    }
    EXPECT_LT(back, 0.5 * front) << int(render);
  }
}

TEST(SpatialVoices, HrtfWithoutALibraryUsesTheEarModel) {
  std::vector<float> outs[2];
  int i = 0;
  for (auto render : {SpatialRender::Hrtf, SpatialRender::Binaural}) {
    Rig rig;
    EXPECT_FALSE(rig.mixer->has_hrtf());
    rig.play(noise_at(1, 2, -3, 1, render));
    rig.render(10);
    outs[i++] = rig.out;
  }
  EXPECT_EQ(outs[0], outs[1]);
}

// A steady voice rendered to stereo, half a metre to the listener's right, at unity gain.
static void play_stereo_to_the_right(Rig& rig) {
  rig.unity();
  auto spec = Rig::sample(1, constant(48000, 0.5f));
  spec.position = {{0, 0.5f, 0}};
  spec.render = SpatialRender::Stereo;
  rig.play(std::move(spec));
}

TEST(SpatialVoices, StereoRenderPansByDirectionAndBlend) {
  Rig rig;
  play_stereo_to_the_right(rig);
  rig.render(40);
  const float a = (0.5f + 1.0f) * kPi / 4.0f;
  EXPECT_NEAR(rig.out[rig.out.size() - 2], 0.5f * std::cos(a), 1e-3f);
  EXPECT_NEAR(rig.out.back(), 0.5f * std::sin(a), 1e-3f);
}

TEST(SpatialVoices, BehindPitchApproachesItsTargetGradually) {
  Rig rig;
  auto spec = Rig::tone(1, 500.0f);
  spec.position = {{5, 0, 0}};
  spec.behind_pitch = 1200.0f;
  rig.play(std::move(spec));
  rig.render(2);
  EXPECT_FLOAT_EQ(rig.mixer->find_voice(1)->step.value, 1.0f);
  rig.send(qe::cmd::SetPosition{1, -5, 0, 0});
  rig.render();  // the new target is set at the end of this block
  const float part = static_cast<float>((256.0 / 48000.0) / 0.05);
  float expected = 1.0f;
  for (int block = 0; block < 3; ++block) {
    rig.render();
    expected += part * (0.5f - expected);
    EXPECT_NEAR(rig.mixer->find_voice(1)->step.value, expected, 1e-4f) << block;
  }
}

// A source that comes back to straight ahead: its far ear's delay glides back to none, passing
// through delays of a few millionths of a frame, which must read the line as smoothly as any
// other (they once read a spike a hundred times a sample's size).
TEST(SpatialVoices, AnEarsDelayGlidingBackToNoneHasNoClick) {
  Rig rig;
  rig.unity();
  auto spec = Rig::sample(1, sine(48000, 240.0));  // 200 Hz at half scale
  spec.looping = true;
  spec.position = {{5, 0, 0}};
  spec.render = SpatialRender::Binaural;
  rig.play(std::move(spec));
  rig.render(10);
  rig.send(qe::cmd::SetPosition{1, 5, 0.5f, 0});
  rig.render(20);
  rig.send(qe::cmd::SetPosition{1, 5, 0, 0});
  rig.render(100);
  // A 200 Hz sine at half scale moves at most 0.013 a frame.
  float worst = 0.0f;
  std::size_t where = 0;
  for (std::size_t i = 2; i < rig.out.size(); ++i) {
    const float jump = std::fabs(rig.out[i] - rig.out[i - 2]);
    if (jump > worst) {
      worst = jump;
      where = i;
    }
  }
  EXPECT_LT(worst, 0.02f) << "at frame " << where / 2;
}

TEST(SpatialVoices, EarLinesFollowTheRate) {
  EXPECT_EQ(qe::EarModel::line_length(48000), 104u);
  EXPECT_EQ(qe::EarModel::line_length(44100), 96u);
  // At 44.1 kHz a source hard to one side far away is delayed at most N - 2 frames.
  Rig rig(44100);
  rig.play(noise_at(1, 0, 100, 0, SpatialRender::Binaural));
  rig.render(3);
  const auto* v = rig.mixer->find_voice(1);
  ASSERT_NE(v, nullptr);
  EXPECT_LE(v->ear.delay_left.value, 94.0f);
  EXPECT_GT(v->ear.delay_left.value, 10.0f);
  EXPECT_EQ(v->ear.delay_right.value, 0.0f);
}

TEST(SpatialVoices, SpatialSettingsApplyToVoicesStartedLater) {
  Rig rig;
  SpatialConfig cfg;
  cfg.behind_cutoff.reset();
  cfg.default_render = SpatialRender::Stereo;
  rig.send(qe::cmd::SetSpatial{cfg});
  rig.play(noise_at(1, -5, 0, 0, SpatialRender::Default));
  rig.render();
  const auto* v = rig.mixer->find_voice(1);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->space.has_ear);
  EXPECT_FALSE(v->space.behind_cutoff.has_value());
}

// A placed voice is worked out again only when something moves it: each change below brings a
// source heard on the right over to the left.
TEST(SpatialVoices, PlacementFollowsTheSourceTheListenerAndTheSettings) {
  struct Case {
    const char* name;
    void (*change)(Rig&);
  };
  const Case cases[] = {
      {"source moved", [](Rig& r) { r.send(qe::cmd::SetPosition{1, 0.0f, -0.5f, 0.0f}); }},
      {"listener turned", [](Rig& r) { r.send(qe::cmd::SetListener{0.0f, 0.0f, 0.0f, kPi}); }},
      {"listener moved", [](Rig& r) { r.send(qe::cmd::SetListener{0.0f, 1.0f, 0.0f, 0.0f}); }},
      {"axes flipped",
       [](Rig& r) {
         SpatialConfig y_up;
         y_up.y_down = false;
         r.send(qe::cmd::SetSpatial{y_up});
       }},
  };
  for (const auto& c : cases) {
    Rig rig;
    play_stereo_to_the_right(rig);
    rig.render(20);
    EXPECT_GT(rig.out.back(), rig.out[rig.out.size() - 2] + 0.1f) << c.name;
    c.change(rig);
    rig.render(20);
    EXPECT_GT(rig.out[rig.out.size() - 2], rig.out.back() + 0.1f) << c.name;
  }
}
