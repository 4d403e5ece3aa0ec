// Synthesises the small demo packs a new player can play at once, offline, and writes each as
// Ogg Vorbis plus its "bpm.txt" into a folder of its own:
//
//   make-demo-pack [PACKS_FOLDER] [PACK]   (default: demo/packs, every pack)
//
// "default" has three levels; "Night Shift" five, faster and in another key, so a catalogue
// served from demo/packs offers a choice. Each level's music loops a whole number of beats of
// that level's beat length, with a beat on its very first sample, so the level screen's beat
// clock and the music agree on every loop. The pack's name is spoken by espeak-ng when it is
// available (a chime when not). The results are committed; run the tool again after changing a
// recipe here.

#include "../common/ogg.hpp"

#include <espeak-ng/speak_lib.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Recipe {
  const char* folder;
  // Spoken by the pack's "name" sound.
  const char* spoken;
  // Entry 0 belongs to no level; the others are the beat lengths of the levels in ms. At
  // 44100 Hz each must be a whole number of frames (a multiple of 10 ms), so the loops stay exact.
  std::vector<int> beats_ms;
  // Semitones added to every pitched note of the music and the jingles.
  int transpose;
};

const std::vector<Recipe> kRecipes = {
    {"default", "Kelmoran demo pack", {600, 600, 540, 480}, 0},
    {"Night Shift", "Night Shift", {450, 450, 420, 400, 380, 360}, 5},
};
const Recipe* g_recipe = &kRecipes[0];
constexpr int kBeatsPerLoop = 8;

using Buffer = std::vector<float>;

std::size_t frames_of(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }

// A deterministic noise source, so every run writes the same samples.
struct Noise {
  std::uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
  }
};

// A tone gliding from `from` to `to` Hz under a short attack and an exponential decay.
void tone(Buffer& out, double start, double length, double from, double to, double level, double decay,
          bool square = false) {
  const std::size_t first = frames_of(start);
  const std::size_t count = frames_of(length);
  double phase = 0;
  for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = from + (to - from) * (t / length);
    phase += 2 * kPi * f / kRate;
    double v = std::sin(phase);
    if (square) v = v + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5;
    const double attack = std::fmin(1.0, t / 0.003);
    const double release = std::fmin(1.0, (length - t) / 0.005);
    out[first + i] += static_cast<float>(level * v * attack * release * std::exp(-decay * t));
  }
}

void noise(Buffer& out, double start, double length, double level, double decay, Noise& n, double brightness) {
  const std::size_t first = frames_of(start);
  const std::size_t count = frames_of(length);
  double low = 0;
  for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double w = n.next();
    low += (w - low) * (1.0 - brightness);
    const double v = w - low;  // brighter with a higher brightness
    const double release = std::fmin(1.0, (length - t) / 0.005);
    out[first + i] += static_cast<float>(level * v * release * std::exp(-decay * t));
  }
}

void kick(Buffer& out, double at, double level) { tone(out, at, 0.25, 140, 45, level, 14); }
void hat(Buffer& out, double at, Noise& n) { noise(out, at, 0.05, 0.12, 70, n, 0.9); }
void snare(Buffer& out, double at, Noise& n) {
  noise(out, at, 0.18, 0.25, 22, n, 0.6);
  tone(out, at, 0.1, 200, 180, 0.15, 30);
}

Buffer silence(double seconds) { return Buffer(frames_of(seconds), 0.0f); }

double midi(int note) { return 440.0 * std::pow(2.0, (note + g_recipe->transpose - 69) / 12.0); }

// One level's music: kick on every beat (the first on sample 0), snare on 2 and 4, hats between,
// a bass line and a held chord per bar that differ from level to level.
Buffer music(int level) {
  const double beat = g_recipe->beats_ms[static_cast<std::size_t>(level)] / 1000.0;
  Buffer out(static_cast<std::size_t>(kBeatsPerLoop) * frames_of(beat), 0.0f);
  Noise n;
  n.state += static_cast<std::uint32_t>(level);
  static const int roots[][4] = {{45, 41, 48, 43}, {40, 43, 45, 38}, {50, 46, 41, 48}};
  const auto& line = roots[(level - 1) % 3];
  for (int b = 0; b < kBeatsPerLoop; ++b) {
    const double at = b * beat;
    kick(out, at, 0.45);
    if (b % 2 == 1) snare(out, at, n);
    hat(out, at + beat / 2, n);
    const int root = line[(b / 2) % 4];
    tone(out, at, beat * 0.9, midi(root), midi(root), 0.22, 3);
    if (b % 2 == 0) {
      for (int interval : {12, 15 + (level % 2), 19}) tone(out, at, beat * 1.9, midi(root + interval), midi(root + interval), 0.05, 1.2);
    }
  }
  return out;
}

// The menu's loop: a calm pad of eight half-second beats.
Buffer menu_loop() {
  Buffer out(8 * frames_of(0.5), 0.0f);
  const int chords[][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 55, 59}};
  for (int bar = 0; bar < 4; ++bar) {
    for (int note : chords[bar]) tone(out, bar * 1.0, 1.0, midi(note), midi(note), 0.08, 1.5);
    tone(out, bar * 1.0, 0.15, midi(chords[bar][0] + 12), midi(chords[bar][0] + 12), 0.1, 12);
  }
  return out;
}

Buffer melody(const std::vector<int>& notes, double step, double level, bool square = false) {
  Buffer out = silence(step * static_cast<double>(notes.size()) + 0.4);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i] > 0) tone(out, step * static_cast<double>(i), step + 0.3, midi(notes[i]), midi(notes[i]), level, 5, square);
  }
  return out;
}

// The pack's name spoken by espeak-ng at its own rate, resampled to ours; empty when espeak-ng
// cannot speak here.
std::vector<short>* g_speech = nullptr;
int collect(short* wav, int count, espeak_EVENT*) {
  if (wav != nullptr && count > 0) g_speech->insert(g_speech->end(), wav, wav + count);
  return 0;
}

Buffer spoken_name() {
  std::vector<short> samples;
  g_speech = &samples;
  // espeak-ng is set up once for every pack: a second set-up after its clean-up hangs.
  static const int rate = [] {
    const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (r > 0) {
      espeak_SetSynthCallback(collect);
      espeak_SetVoiceByName("en");
      espeak_SetParameter(espeakRATE, 150, 0);
    }
    return r;
  }();
  if (rate <= 0) return {};
  const std::string text = g_recipe->spoken;
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  espeak_Synchronize();
  return tools::resample_speech(samples, rate, kRate);
}

bool write_ogg(const fs::path& path, const Buffer& samples) {
  return tools::write_ogg("make-demo-pack", path, samples, kRate, 0.5);
}

int write_pack(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "make-demo-pack: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }

  {
    std::ofstream bpm(out / "bpm.txt", std::ios::binary | std::ios::trunc);
    for (int ms : g_recipe->beats_ms) bpm << ms << ",\n";
    if (!bpm) {
      std::fprintf(stderr, "make-demo-pack: cannot write bpm.txt\n");
      return 1;
    }
  }

  Noise n;
  std::vector<std::pair<std::string, std::function<Buffer()>>> sounds = {
      // Actions: five sounds that differ in pitch, timbre and shape, so each is told by ear.
      {"a1", [] { Buffer b = silence(0.3); tone(b, 0, 0.28, 220, 200, 0.6, 10); return b; }},
      {"a2", [&] { Buffer b = silence(0.3); noise(b, 0, 0.12, 0.5, 25, n, 0.7); noise(b, 0.02, 0.1, 0.4, 30, n, 0.7); return b; }},
      {"a3", [] { Buffer b = silence(0.4); tone(b, 0, 0.38, 1320, 1320, 0.4, 8); tone(b, 0, 0.38, 2640, 2640, 0.1, 12); return b; }},
      {"a4", [] { Buffer b = silence(0.3); tone(b, 0, 0.12, 523, 523, 0.4, 12); tone(b, 0.12, 0.16, 784, 784, 0.4, 12); return b; }},
      {"a5", [] { Buffer b = silence(0.3); tone(b, 0, 0.28, 330, 320, 0.35, 9, true); return b; }},
      // Their companions: the same ideas, softer and lower.
      {"o2", [&] { Buffer b = silence(0.25); noise(b, 0, 0.2, 0.25, 18, n, 0.4); return b; }},
      {"o3", [] { Buffer b = silence(0.3); tone(b, 0, 0.28, 660, 660, 0.25, 10); return b; }},
      {"o4", [] { Buffer b = silence(0.3); tone(b, 0, 0.12, 392, 392, 0.25, 12); tone(b, 0.12, 0.16, 262, 262, 0.25, 12); return b; }},
      {"o5", [] { Buffer b = silence(0.3); tone(b, 0, 0.28, 165, 160, 0.25, 9, true); return b; }},
      {"pre1", [] { return melody({60, 64, 67, 72}, 0.15, 0.3); }},
      {"nlevel", [] { return melody({67, 72, 76, 79}, 0.1, 0.3); }},
      {"fail", [] { Buffer b = silence(1.0); tone(b, 0, 0.9, 330, 110, 0.4, 2.5, true); return b; }},
      {"win", [] { return melody({60, 64, 67, 72, 0, 67, 72}, 0.14, 0.3, true); }},
      {"boot", [] { Buffer b = silence(0.8); tone(b, 0, 0.7, 220, 880, 0.3, 3); tone(b, 0.35, 0.4, 880, 880, 0.2, 6); return b; }},
      {"credits", [] { return melody({72, 71, 69, 67, 65, 64, 62, 60}, 0.18, 0.25); }},
      {"loop", [] { return menu_loop(); }},
      {"select", [] { Buffer b = silence(0.2); tone(b, 0, 0.08, 988, 988, 0.3, 30); tone(b, 0.07, 0.1, 1319, 1319, 0.3, 25); return b; }},
      {"name", [] {
         Buffer b = spoken_name();
         return b.empty() ? melody({64, 67, 72}, 0.12, 0.3) : b;
       }},
  };
  for (int level = 1; level < static_cast<int>(g_recipe->beats_ms.size()); ++level) {
    sounds.emplace_back(std::to_string(level) + "music", [level] { return music(level); });
  }
  for (const auto& [name, make] : sounds) {
    if (!write_ogg(out / (name + ".ogg"), make())) return 1;
  }
  std::printf("make-demo-pack: wrote %zu sounds and bpm.txt to %s\n", sounds.size(), out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path packs = argc > 1 ? fs::path(argv[1]) : fs::path("demo/packs");
  const std::string only = argc > 2 ? argv[2] : "";
  bool any = false;
  for (const auto& recipe : kRecipes) {
    if (!only.empty() && only != recipe.folder) continue;
    any = true;
    g_recipe = &recipe;
    if (const int rc = write_pack(packs / recipe.folder); rc != 0) return rc;
  }
  if (!any) {
    std::fprintf(stderr, "make-demo-pack: no pack named %s\n", only.c_str());
    return 1;
  }
  return 0;
}
