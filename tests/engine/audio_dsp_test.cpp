/*
 * Checks the audio DSP pieces against numbers worked out independently. Ramp glides a value
 * linearly toward a target over a given time, and its step is what the mixer calls once per block.
 * Biquad designs coefficients normalised so that a0 is 1; it filters either one sample through
 * process or a whole block through run and run_pair, and both paths must carry the same
 * x1/x2/y1/y2 state. Limiter keeps a peak envelope, turns it into dB over a 12 dB offset, takes
 * reduction_db through a knee, applies makeup and passes the result through soft_clip. Noise and
 * saturating_cast are checked for determinism and range.
 */
#include "audio/dsp.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace dsp = quorvane::audio::dsp;
using dsp::FilterKind;

namespace {

// Every filter and limiter in these tests is designed or run at this rate unless a case says
// otherwise.
constexpr float kRate = 48000.0f;

// |H(e^jw)| of a biquad at frequency f.
double magnitude(const dsp::Biquad& b, double f, double rate = kRate) {
  // Normalised angular frequency: 1000 Hz at 48000 Hz gives w = 2π/48 ≈ 0.1309 rad.
  const double w = 2.0 * std::numbers::pi * f / rate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  // Evaluates H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²) on the unit circle, which
  // assumes the design has already divided every coefficient by a0.
  const auto num = double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2;
  const auto den = 1.0 + double(b.a1) * z1 + double(b.a2) * z2;
  return std::abs(num / den);
}

}  // namespace

TEST(Ramp, GlidesLinearlyAndLandsOnTarget) {
  // One 256-frame block at 48 kHz, 5.333 ms, so each step covers dt / 0.1 ≈ 0.0533 of the glide
  // from 0 to 1.
  const float dt = 256.0f / 48000.0f;
  dsp::Ramp r(0.0f);
  r.set(1.0f, 0.1f);
  r.step(dt);
  EXPECT_NEAR(r.value, dt / 0.1f, 1e-6f);
  // 0.1 s is 18.75 blocks: still short of the target after 18 steps, on it after 19.
  for (int i = 1; i < 18; ++i) r.step(dt);
  EXPECT_LT(r.value, 1.0f);
  // After 18 steps the value is 18 × 0.0533 = 0.96; a 19th full step would reach 1.013, so the
  // ramp must clamp onto the target.
  EXPECT_NEAR(r.value, 18.0f * dt / 0.1f, 1e-4f);
  r.step(dt);
  EXPECT_EQ(r.value, 1.0f);
  EXPECT_EQ(r.time, 0.0f);
}

TEST(Ramp, ZeroOrNanTimeJumpsAtOnce) {
  // Zero, negative and NaN times are all treated as "no glide": the value snaps to the target and
  // nothing is left pending.
  for (float t : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    dsp::Ramp r(0.0f);
    r.set(0.5f, t);
    EXPECT_EQ(r.value, 0.5f) << t;
    EXPECT_EQ(r.time, 0.0f) << t;
  }
}

TEST(Ramp, RecoversFromANanValue) {
  // Starts from NaN; one step must yield the target rather than spreading the NaN through the
  // linear step.
  dsp::Ramp r(std::numeric_limits<float>::quiet_NaN(), 0.25f, 0.1f);
  r.step(0.005f);
  EXPECT_EQ(r.value, 0.25f);
}

TEST(Biquad, LowPassCoefficientsMatchTheCookbook) {
  // 1 kHz, Q 0.707 at 48 kHz. b0 = b2 and b1 = 2·b0, and (b0+b1+b2) / (1+a1+a2) = 0.015664 /
  // 0.015664 = 1, which gives unity gain at DC.
  const dsp::Biquad b(FilterKind::LowPass, 1000.0f, 0.707f, 0.0f, kRate);
  EXPECT_NEAR(b.b0, 0.003916f, 2e-6f);
  EXPECT_NEAR(b.b1, 0.007832f, 2e-6f);
  EXPECT_NEAR(b.b2, 0.003916f, 2e-6f);
  EXPECT_NEAR(b.a1, -1.815318f, 2e-6f);
  EXPECT_NEAR(b.a2, 0.830982f, 2e-6f);
}

TEST(Biquad, ResponseAtChosenFrequencies) {
  struct Case {
    FilterKind kind;
    float cutoff, q, gain_db;
    double freq;
    double expected;
  };
  // +6 dB as a linear amplitude, about 1.995.
  const double db6 = std::pow(10.0, 6.0 / 20.0);
  // Expected |H|: √0.5 (−3 dB) at the cutoff of Butterworth-Q low- and high-pass filters, 1 in a
  // passband and 0 in a stopband within the 0.01 tolerance, 1 at a band-pass centre and 0 at a
  // notch centre, db6 where a peak or shelf boosts and 1 away from it, and 1 everywhere for an
  // all-pass.
  const Case cases[] = {
      {FilterKind::LowPass, 1000, 0.7071068f, 0, 1000, std::sqrt(0.5)},
      {FilterKind::LowPass, 1000, 0.7071068f, 0, 20, 1.0},
      {FilterKind::LowPass, 1000, 0.7071068f, 0, 16000, 0.0},
      {FilterKind::HighPass, 1000, 0.7071068f, 0, 1000, std::sqrt(0.5)},
      {FilterKind::HighPass, 1000, 0.7071068f, 0, 20, 0.0},
      {FilterKind::BandPass, 2000, 2.0f, 0, 2000, 1.0},
      {FilterKind::BandPass, 2000, 2.0f, 0, 20, 0.0},
      {FilterKind::Notch, 2000, 2.0f, 0, 2000, 0.0},
      {FilterKind::Notch, 2000, 2.0f, 0, 20, 1.0},
      {FilterKind::Peak, 2000, 1.0f, 6, 2000, db6},
      {FilterKind::Peak, 2000, 1.0f, 6, 20, 1.0},
      {FilterKind::LowShelf, 500, 0.7071068f, 6, 10, db6},
      {FilterKind::LowShelf, 500, 0.7071068f, 6, 15000, 1.0},
      {FilterKind::HighShelf, 500, 0.7071068f, 6, 15000, db6},
      {FilterKind::HighShelf, 500, 0.7071068f, 6, 10, 1.0},
      {FilterKind::AllPass, 3000, 0.7f, 0, 700, 1.0},
      {FilterKind::AllPass, 3000, 0.7f, 0, 9000, 1.0},
  };
  for (const auto& c : cases) {
    const dsp::Biquad b(c.kind, c.cutoff, c.q, c.gain_db, kRate);
    EXPECT_NEAR(magnitude(b, c.freq), c.expected, 0.01)
        << "kind " << int(c.kind) << " cutoff " << c.cutoff << " at " << c.freq << " Hz";
  }
}

TEST(Biquad, PeakWithoutGainPassesEverything) {
  // With 0 dB gain the numerator equals the denominator term for term, so H is exactly 1 at every
  // frequency.
  const dsp::Biquad b(FilterKind::Peak, 1234.0f, 3.0f, 0.0f, kRate);
  EXPECT_FLOAT_EQ(b.b0, 1.0f);
  EXPECT_FLOAT_EQ(b.b2, b.a2);
  EXPECT_FLOAT_EQ(b.b1, b.a1);
}

TEST(Biquad, CutoffIsClampedForTheDesignOnly) {
  struct Case {
    float requested, designed;
  };
  // 30000 Hz is designed as 23520 Hz, which is 0.49 of 48000, and 2 Hz as 10 Hz. The cutoff field
  // still keeps the requested value.
  for (const auto& c : {Case{30000.0f, 23520.0f}, Case{2.0f, 10.0f}}) {
    const dsp::Biquad asked(FilterKind::LowPass, c.requested, 0.707f, 0.0f, kRate);
    const dsp::Biquad same(FilterKind::LowPass, c.designed, 0.707f, 0.0f, kRate);
    EXPECT_EQ(asked.cutoff, c.requested);
    EXPECT_FLOAT_EQ(asked.b0, same.b0);
    EXPECT_FLOAT_EQ(asked.a1, same.a1);
    EXPECT_FLOAT_EQ(asked.a2, same.a2);
  }
}

TEST(Biquad, BadValueBecomesZeroAndFilterRecovers) {
  dsp::Biquad b(FilterKind::LowPass, 1000.0f, 0.707f, 0.0f, kRate);
  // Non-finite inputs give 0, and the 2000 following samples of 1.0 must settle at unity DC gain,
  // showing that the state was not left holding NaN or infinity.
  EXPECT_EQ(b.process(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(b.process(std::numeric_limits<float>::infinity()), 0.0f);
  float y = 0.0f;
  for (int i = 0; i < 2000; ++i) y = b.process(1.0f);
  EXPECT_NEAR(y, 1.0f, 1e-3f);
}

// Filtering a block gives, bit for bit, what the same filter gives one sample at a time: over
// several blocks in a row (the state carried between them), interleaved channels, blocks longer
// than the mixer's, and a value that is not finite in the middle of a block (the block's chain
// runs without the check, so this is where the two could part).
TEST(Biquad, BlocksFilterExactlyAsSamplesDo) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::size_t n;
    std::size_t stride;
    std::size_t bad_at;  // index of the bad input; n for none
    float bad;
    float gain_db;  // of a peak filter, loud enough to overflow when very high
  } cases[] = {
      {"a plain block", 256, 1, 256, 0.0f, 0.0f},
      {"one sample", 1, 1, 1, 0.0f, 0.0f},
      {"two samples", 2, 1, 2, 0.0f, 0.0f},
      {"interleaved stereo", 256, 2, 256, 0.0f, 0.0f},
      {"longer than the mixer's block", 700, 1, 700, 0.0f, 0.0f},
      {"NaN mid-block", 256, 1, 100, kNan, 0.0f},
      {"infinity at the start", 256, 2, 0, kInf, 0.0f},
      {"NaN in the last sample", 300, 1, 299, kNan, 0.0f},
      {"NaN in the second block of a long one", 600, 1, 400, kNan, 0.0f},
      {"overflow from the gain", 256, 1, 256, 0.0f, 700.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dsp::Biquad design(FilterKind::Peak, 3000.0f, 2.0f, c.gain_db, kRate);
    dsp::Biquad sample_a = design, sample_b = design, block = design, pair_a = design, pair_b = design;
    // Halving b1 makes the two filters of the pair differ, so a run_pair that applied one filter's
    // coefficients to both channels would fail the check.
    pair_b.b1 *= 0.5f;  // the pair's second filter differs from its first
    // sample_b is the per-sample reference for pair_b, so it needs the same altered coefficient.
    sample_b.b1 = pair_b.b1;
    // Three rounds on the same filter objects check that state carried from one call into the next
    // matches the per-sample path.
    for (int round = 0; round < 3; ++round) {
      std::vector<float> x(c.n * c.stride);
      for (std::size_t i = 0; i < x.size(); ++i) {
        // The phase shifts by 1000 samples each round. In the 700 dB case the input sits near
        // float's maximum, so the filtered output overflows.
        x[i] = (c.gain_db > 100.0f ? 3e38f : 0.8f) * std::sin(0.37f * static_cast<float>(i + 1000 * round));
      }
      // The bad value goes only into round 1, so round 2 checks recovery after it.
      if (round == 1 && c.bad_at < c.n) x[c.bad_at * c.stride] = c.bad;
      // one holds the per-sample result in the strided layout. pa and pb are contiguous copies
      // because run_pair takes no stride.
      std::vector<float> one = x, by_block = x, pa(c.n), pb(c.n), one_b(c.n);
      for (std::size_t i = 0; i < c.n; ++i) {
        one[i * c.stride] = sample_a.process(x[i * c.stride]);
        one_b[i] = sample_b.process(x[i * c.stride]);
        pa[i] = pb[i] = x[i * c.stride];
      }
      block.run(by_block.data(), c.n, c.stride);
      dsp::Biquad::run_pair(pair_a, pa.data(), pair_b, pb.data(), c.n);
      for (std::size_t i = 0; i < c.n; ++i) {
        // Comparing bit patterns makes NaN payloads and signed zeros count, where a float
        // comparison would treat NaN as unequal and +0 as equal to −0.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(by_block[i * c.stride]), std::bit_cast<std::uint32_t>(one[i * c.stride]))
            << "run, round " << round << ", sample " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(pa[i]), std::bit_cast<std::uint32_t>(one[i * c.stride]))
            << "run_pair's first, round " << round << ", sample " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(pb[i]), std::bit_cast<std::uint32_t>(one_b[i]))
            << "run_pair's second, round " << round << ", sample " << i;
      }
    }
    // After all rounds the block filter's state must equal the per-sample filter's, as the next
    // block would start from it.
    for (const dsp::Biquad* f : {&block, &pair_a}) {
      EXPECT_EQ(f->x1, sample_a.x1);
      EXPECT_EQ(f->x2, sample_a.x2);
      EXPECT_EQ(f->y1, sample_a.y1);
      EXPECT_EQ(f->y2, sample_a.y2);
    }
  }
}

TEST(Limiter, DefaultMakeupGivesBackSixtyPercent) {
  dsp::Limiter l;
  l.makeup = 0.0f;
  l.compute_makeup();
  // 12 dB over gives 5.5 dB of reduction. Returning 60% of it, 3.3 dB, is 10^(3.3/20) = 1.4622.
  EXPECT_NEAR(l.reduction_db(12.0f), 5.5f, 1e-6f);
  EXPECT_NEAR(l.makeup, 1.4621772f, 1e-6f);
}

TEST(Limiter, KneeBeginsAtThresholdAndMeetsTheLineAtItsEnd) {
  dsp::Limiter l;
  EXPECT_EQ(l.reduction_db(0.0f), 0.0f);
  // Inside the 12 dB knee the reduction is (11/12)·x²/24, so at 6 dB it is 1.375 dB. Above the
  // knee it is (11/12)·(x − 6), which also gives 5.5 dB at 12, so the two pieces join.
  EXPECT_NEAR(l.reduction_db(6.0f), (11.0f / 12.0f) * 36.0f / 24.0f, 1e-6f);
  EXPECT_NEAR(l.reduction_db(11.9999f), l.reduction_db(12.0f), 1e-3f);
  EXPECT_NEAR(l.reduction_db(20.0f), (11.0f / 12.0f) * 14.0f, 1e-5f);
}

TEST(Limiter, FullScaleSettlesAtTheComputedGain) {
  dsp::Limiter l;
  std::vector<float> block(512, 1.0f);
  // At a constant 1.0 the envelope reaches 1, so the level is 0 dB + 12 = 12 dB over, and
  // 10^(−5.5/20) × 1.4622 = 0.531 × 1.4622 ≈ 0.776. That is below 0.9, so soft_clip passes it
  // through unchanged.
  for (int i = 0; i < 200; ++i) l.process(block = std::vector<float>(512, 1.0f), kRate);
  EXPECT_NEAR(l.envelope, 1.0f, 1e-4f);
  EXPECT_NEAR(block.back(), 0.776f, 1e-3f);
}

// The gain is 10^(-reduction / 20) of the envelope's level in dB, frame by frame, through the
// knee and beyond it, on a mix that swells and falls: within a millionth of those very formulas.
TEST(Limiter, GainFollowsTheLevelInDecibels) {
  dsp::Limiter l;
  std::vector<float> in(512 * 40);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // i / 2 gives both channels of a frame the same time. The level swells between 0.2 and 2.0
    // three times a second, and the right channel is 0.3 rad out of phase.
    const double t = static_cast<double>(i / 2) / kRate;
    in[i] = static_cast<float>((0.2 + 1.8 * std::fabs(std::sin(2.0 * 3.14159265 * 3.0 * t))) *
                               std::sin(2.0 * 3.14159265 * 440.0 * t + (i % 2 ? 0.3 : 0.0)));
  }
  // One-pole coefficients for a 3 ms attack and a 125 ms release, applied once per frame.
  const float ca = std::exp(-1.0f / (kRate * 0.003f)), cr = std::exp(-1.0f / (kRate * 0.125f));
  float env = 0.0f;
  float worst = 0.0f;
  for (std::size_t b = 0; b < in.size(); b += 512) {
    std::vector<float> block(in.begin() + static_cast<std::ptrdiff_t>(b),
                             in.begin() + static_cast<std::ptrdiff_t>(b + 512));
    l.process(block, kRate);
    for (std::size_t i = 0; i < 512; i += 2) {
      // The envelope follows the louder channel of each stereo frame, and the same gain is applied
      // to both samples.
      const float peak = std::fmax(std::fabs(in[b + i]), std::fabs(in[b + i + 1]));
      const float c = peak > env ? ca : cr;
      env = env * c + peak * (1.0f - c);
      // The floor of 1e-6 keeps log10 finite on silence, at −120 dB.
      const float over = 20.0f * std::log10(std::fmax(env, 0.000001f)) + 12.0f;
      const float gain = std::pow(10.0f, -l.reduction_db(over) / 20.0f) * l.makeup;
      for (std::size_t j = i; j < i + 2; ++j) {
        worst = std::fmax(worst, std::fabs(block[j] - dsp::soft_clip(in[b + j] * gain)));
      }
    }
  }
  EXPECT_LE(worst, 1e-6f);
  // An envelope above 1.0 means the level went past 12 dB over, past the end of the knee.
  EXPECT_GT(env, 1.0f) << "the mix must reach past the knee";
}

TEST(Limiter, OutputNeverPassesTheCeiling) {
  dsp::Limiter l;
  std::vector<float> block(512);
  // Alternating ±40 is a hard full-scale square wave, far beyond what the gain stage alone can
  // bring under 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? -1.0f : 1.0f) * 40.0f;
  l.process(block, kRate);
  for (float s : block) EXPECT_LE(std::fabs(s), 1.0f);
  // soft_clip is the identity up to at least 0.9 and stays just under 1 beyond that.
  EXPECT_NEAR(dsp::soft_clip(1.5f), 0.9999992f, 1e-7f);
  EXPECT_EQ(dsp::soft_clip(0.9f), 0.9f);
  EXPECT_NEAR(dsp::soft_clip(-1.5f), -0.9999992f, 1e-7f);
}

TEST(Noise, EveryGeneratorStartsWithTheSameSequence) {
  dsp::Noise a(dsp::NoiseColor::White), b(dsp::NoiseColor::White);
  // Reproduces one xorshift32 step (shifts 13, 17, 5) from kSeed and maps the 32-bit result onto
  // [−1, 1) as 2s/2³² − 1.
  std::uint32_t s = dsp::Noise::kSeed;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  const float first = static_cast<float>(2.0 * s / 4294967296.0 - 1.0);
  EXPECT_EQ(a.next(), first);
  EXPECT_EQ(b.next(), first);
  for (auto color : {dsp::NoiseColor::White, dsp::NoiseColor::Pink, dsp::NoiseColor::Brown}) {
    dsp::Noise n(color);
    // One second of samples per colour must stay finite and within ±1.5, including the filtered
    // pink and brown colours.
    for (int i = 0; i < 48000; ++i) {
      const float v = n.next();
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 1.5f) << int(color);
    }
  }
}

TEST(SaturatingCast, NanGivesZeroAndRangesSaturate) {
  // NaN gives 0, and out-of-range values stick to the nearest limit of the target type instead of
  // wrapping; 47.5 rounds up to 48.
  EXPECT_EQ(dsp::saturating_cast<std::int64_t>(std::nan("")), 0);
  EXPECT_EQ(dsp::saturating_cast<std::uint64_t>(-5.0), 0u);
  EXPECT_EQ(dsp::saturating_cast<std::uint64_t>(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(dsp::saturating_round<std::uint64_t>(47.5), 48u);
  EXPECT_EQ(dsp::saturating_cast<std::int32_t>(-1e20), std::numeric_limits<std::int32_t>::min());
}
