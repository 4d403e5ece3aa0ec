// Synthesises the game's own sounds and writes them as Ogg Vorbis under assets/sounds/.
//
//   make-sounds [OUTPUT_FOLDER]     (default: assets/sounds)
//
// Every sound is declared once in kSounds below: its library name (the path under the sounds
// folder, without extension) and a recipe of partials. Timing-critical sounds stay Ogg or WAV:
// an MP3 starts some tens of milliseconds late. Add a line to kSounds for a new sound, run the
// tool, and commit the .ogg it writes.

#include "../common/ogg.hpp"

#include <espeak-ng/speak_lib.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// One sine partial: its frequency glides from `from` to `to` Hz between `start` and
// `start + length` seconds, under a short attack and an exponential decay.
struct Partial {
  double start;
  double length;
  double from;
  double to;
  double level;
  double decay = 8.0;  // per second; higher is shorter
  bool square = false;  // a soft square (odd harmonics) instead of a sine
  bool noise = false;   // noise, darker for a lower `from`, instead of a tone (a crowd, a rattle)
};

struct Sound {
  const char* name;
  std::vector<Partial> partials;
};

// `count` short clicks `every` seconds apart from `start`, alternating between two pitches: a
// turning wheel, rolling dice, a card flicked.
std::vector<Partial> clicks(double start, int count, double every, double low, double high, double level) {
  std::vector<Partial> out;
  for (int i = 0; i < count; ++i) {
    const double f = i % 2 == 0 ? low : high;
    out.push_back({start + i * every, 0.03, f, f * 0.9, level, 90, true});
  }
  return out;
}

std::vector<Partial> join(std::vector<Partial> a, const std::vector<Partial>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Sound> kSounds = {
    // Menus.
    {"ui/menuMove", {{0.0, 0.05, 880, 880, 0.35, 60}}},
    {"ui/menuWrap", {{0.0, 0.06, 660, 660, 0.35, 40}, {0.06, 0.08, 990, 990, 0.3, 40}}},
    {"ui/menuChoose", {{0.0, 0.09, 660, 660, 0.35, 25}, {0.07, 0.14, 990, 990, 0.35, 20}}},
    {"ui/menuOpen", {{0.0, 0.18, 440, 880, 0.3, 10}}},
    {"ui/menuSelector", {{0.0, 0.04, 1320, 1320, 0.25, 70}, {0.0, 0.04, 660, 660, 0.15, 70}}},
    {"ui/menuSliderLeft", {{0.0, 0.07, 700, 560, 0.3, 35}}},
    {"ui/menuSliderRight", {{0.0, 0.07, 560, 700, 0.3, 35}}},
    // Text entry.
    {"ui/keyChar", {{0.0, 0.03, 1500, 1400, 0.22, 120, true}}},
    {"ui/keyDelete", {{0.0, 0.05, 900, 600, 0.25, 70, true}}},
    {"ui/keyEnter", {{0.0, 0.06, 800, 800, 0.3, 40}, {0.05, 0.1, 1200, 1200, 0.3, 30}}},
    {"ui/keyError", {{0.0, 0.22, 180, 160, 0.3, 9, true}}},
    // Reading long texts.
    {"ui/textOpen", {{0.0, 0.15, 520, 780, 0.3, 14}}},
    {"ui/textClose", {{0.0, 0.15, 780, 520, 0.3, 14}}},
    {"ui/textScroll", {{0.0, 0.04, 1100, 1000, 0.2, 90}}},
    // Rhythm play: the count-in tick, the accuracy chime (played faster for better answers) and the
    // safeguard (played higher as fewer are left).
    {"locator", {{0.0, 0.05, 1000, 1000, 0.45, 70}, {0.0, 0.03, 250, 250, 0.25, 90}}},
    {"cling", {{0.0, 0.3, 1760, 1760, 0.3, 14}, {0.0, 0.3, 2640, 2640, 0.15, 18}, {0.0, 0.2, 3520, 3520, 0.06, 25}}},
    {"safe", {{0.0, 0.35, 330, 660, 0.3, 8}, {0.06, 0.3, 495, 990, 0.2, 9}}},
    // The economy: cash won (a rising coin arpeggio) and lost (a falling one), and a mission
    // level reached (a short fanfare).
    {"morecash", {{0.0, 0.12, 1319, 1319, 0.3, 12}, {0.08, 0.12, 1568, 1568, 0.3, 12},
                  {0.16, 0.35, 2093, 2093, 0.3, 7}, {0.16, 0.35, 3136, 3136, 0.08, 9}}},
    {"lesscash", {{0.0, 0.14, 784, 784, 0.3, 10}, {0.12, 0.14, 622, 622, 0.3, 10},
                  {0.24, 0.4, 440, 392, 0.3, 6, true}}},
    {"missionSound", {{0.0, 0.15, 523, 523, 0.3, 8}, {0.13, 0.15, 659, 659, 0.3, 8},
                      {0.26, 0.15, 784, 784, 0.3, 8}, {0.39, 0.6, 1047, 1047, 0.32, 4},
                      {0.39, 0.6, 523, 523, 0.15, 4, true}}},
    // The stars of a pack rating: one note per star, climbing.
    {"ui/stars1", {{0.0, 0.2, 660, 660, 0.3, 12}}},
    {"ui/stars2", {{0.0, 0.12, 660, 660, 0.3, 14}, {0.1, 0.2, 784, 784, 0.3, 12}}},
    {"ui/stars3", {{0.0, 0.12, 660, 660, 0.3, 14}, {0.1, 0.12, 784, 784, 0.3, 14}, {0.2, 0.2, 988, 988, 0.3, 12}}},
    {"ui/stars4",
     {{0.0, 0.12, 660, 660, 0.3, 14}, {0.1, 0.12, 784, 784, 0.3, 14}, {0.2, 0.12, 988, 988, 0.3, 14},
      {0.3, 0.2, 1175, 1175, 0.3, 12}}},
    {"ui/stars5",
     {{0.0, 0.12, 660, 660, 0.3, 14}, {0.1, 0.12, 784, 784, 0.3, 14}, {0.2, 0.12, 988, 988, 0.3, 14},
      {0.3, 0.12, 1175, 1175, 0.3, 14}, {0.4, 0.35, 1319, 1319, 0.3, 8}, {0.4, 0.35, 1976, 1976, 0.1, 10}}},
    // The game's logo at start: a rising arpeggio over a low fifth, ending on a held chord.
    {"logo",
     {{0.0, 0.9, 131, 131, 0.22, 2, true}, {0.0, 0.9, 196, 196, 0.12, 2},
      {0.0, 0.2, 523, 523, 0.3, 6}, {0.18, 0.2, 659, 659, 0.3, 6}, {0.36, 0.2, 784, 784, 0.3, 6},
      {0.54, 0.2, 1047, 1047, 0.3, 6}, {0.72, 1.6, 1319, 1319, 0.22, 2.2}, {0.72, 1.6, 1047, 1047, 0.2, 2.2},
      {0.72, 1.6, 784, 784, 0.18, 2.2}, {0.72, 1.6, 262, 262, 0.2, 2, true}}},
    // The mini-games' menu music: a light two-bar figure that loops without a gap.
    {"minimusic",
     {{0.0, 0.25, 523, 523, 0.2, 8}, {0.25, 0.25, 659, 659, 0.2, 8}, {0.5, 0.25, 784, 784, 0.2, 8},
      {0.75, 0.25, 659, 659, 0.2, 8}, {1.0, 0.25, 587, 587, 0.2, 8}, {1.25, 0.25, 698, 698, 0.2, 8},
      {1.5, 0.25, 880, 880, 0.2, 8}, {1.75, 0.24, 698, 698, 0.2, 8}, {0.0, 1.0, 131, 131, 0.12, 3, true},
      {1.0, 0.99, 147, 147, 0.12, 3, true}}},
    // Open two-player games are waiting: two bright calls, like a doorbell.
    {"together/kelm_together_games_available",
     {{0.0, 0.3, 988, 988, 0.3, 7}, {0.0, 0.3, 1976, 1976, 0.08, 9}, {0.25, 0.5, 784, 784, 0.3, 5},
      {0.25, 0.5, 1568, 1568, 0.08, 7}}},
    // A two-player session: the partner is here and a run begins (two voices meeting in a chord),
    // this player's turn (a low-high call), the turn passes to the partner (a high-low call).
    {"together/other_player_joins",
     {{0.0, 0.35, 523, 523, 0.25, 6}, {0.12, 0.35, 659, 659, 0.25, 6}, {0.24, 0.5, 784, 784, 0.25, 5}}},
    {"together/your_turn", {{0.0, 0.14, 587, 587, 0.3, 12}, {0.14, 0.28, 880, 880, 0.3, 9}}},
    {"together/pass_to_other_player", {{0.0, 0.14, 880, 880, 0.3, 12}, {0.14, 0.28, 587, 587, 0.3, 9}}},
    // A pack was downloaded and installed: a short rising confirmation.
    {"test", {{0.0, 0.1, 784, 784, 0.3, 14}, {0.08, 0.25, 1175, 1175, 0.3, 9}}},
    // The pack shop: a soft clock tick that loops while the catalogue (or an upload) is on its way,
    // a short settled chord when it arrived, the till of a purchase, and a pack marked for download.
    {"tick", {{0.0, 0.03, 1800, 1800, 0.25, 90}, {0.5, 0.03, 1500, 1500, 0.2, 90}, {0.999, 0.001, 1500, 1500, 0.0, 1}}},
    {"done", {{0.0, 0.12, 880, 880, 0.3, 14}, {0.0, 0.3, 1320, 1320, 0.2, 10}}},
    {"buypack",
     {{0.0, 0.08, 2093, 2093, 0.3, 25}, {0.06, 0.08, 2637, 2637, 0.3, 25}, {0.12, 0.5, 3136, 3136, 0.25, 7},
      {0.12, 0.5, 1568, 1568, 0.15, 7}}},
    {"ui/selected", {{0.0, 0.06, 1175, 1175, 0.3, 35}, {0.05, 0.08, 1568, 1568, 0.3, 30}}},
    // Safeguards bought: a coin, then the safeguard's own rising shimmer.
    {"safebuy",
     {{0.0, 0.1, 1319, 1319, 0.3, 14}, {0.08, 0.1, 1568, 1568, 0.3, 14}, {0.2, 0.45, 330, 660, 0.3, 6},
      {0.26, 0.4, 495, 990, 0.2, 7}}},
    // The achievements menu's music: a calm two-bar figure that loops without a gap.
    {"ach_music",
     {{0.0, 0.25, 440, 440, 0.18, 6}, {0.25, 0.25, 523, 523, 0.18, 6}, {0.5, 0.25, 659, 659, 0.18, 6},
      {0.75, 0.25, 523, 523, 0.18, 6}, {1.0, 0.25, 392, 392, 0.18, 6}, {1.25, 0.25, 494, 494, 0.18, 6},
      {1.5, 0.25, 587, 587, 0.18, 6}, {1.75, 0.24, 494, 494, 0.18, 6}, {0.0, 1.0, 110, 110, 0.12, 2, true},
      {1.0, 0.99, 98, 98, 0.12, 2, true}}},
    // A level not reached yet: a low, closed double knock.
    {"locked", {{0.0, 0.12, 196, 180, 0.35, 20, true}, {0.14, 0.16, 147, 130, 0.35, 16, true}}},
    // The first pack won unlocks save and quit: a rising fanfare of three notes and a held chord.
    {"saveUnlock",
     {{0.0, 0.18, 523, 523, 0.3, 10}, {0.15, 0.18, 659, 659, 0.3, 10}, {0.3, 0.7, 784, 784, 0.3, 4},
      {0.3, 0.7, 1047, 1047, 0.15, 4}}},
    // Mini-games. Mission credits: refused (a low two-note fall), accepted (a bright rise), and
    // one coin leaving per credit (short, as a play can take 13 of them in a row).
    {"mission_bad", {{0.0, 0.2, 392, 392, 0.3, 8, true}, {0.18, 0.4, 262, 247, 0.3, 6, true}}},
    {"mission_good", {{0.0, 0.12, 784, 784, 0.3, 12}, {0.1, 0.3, 1175, 1175, 0.3, 8}}},
    {"mission_credit_gone", {{0.0, 0.12, 1568, 1175, 0.3, 20}}},
    // The slot machine: the turning reels (long enough for every reel to stop; the game stops it),
    // four wins, and the three losses (a pair, all different, the special symbol).
    {"slot_wheel", clicks(0.0, 170, 0.08, 1200, 900, 0.18)},
    {"slot_win_1", {{0.0, 0.12, 784, 784, 0.3, 10}, {0.1, 0.12, 988, 988, 0.3, 10}, {0.2, 0.6, 1175, 1175, 0.3, 4}}},
    {"slot_win_2", {{0.0, 0.1, 659, 659, 0.3, 10}, {0.08, 0.1, 831, 831, 0.3, 10}, {0.16, 0.1, 988, 988, 0.3, 10},
                    {0.24, 0.7, 1319, 1319, 0.3, 4}}},
    {"slot_win_3", join(clicks(0.0, 12, 0.05, 2400, 2000, 0.2), {{0.6, 0.8, 1047, 1047, 0.3, 3}, {0.6, 0.8, 1568, 1568, 0.15, 3}})},
    {"slot_win_4", {{0.0, 0.5, 523, 1047, 0.3, 3}, {0.45, 0.8, 1047, 1047, 0.3, 3}, {0.45, 0.8, 1319, 1319, 0.2, 3}}},
    {"slot_lose_1", {{0.0, 0.2, 659, 659, 0.3, 8}, {0.2, 0.45, 622, 587, 0.3, 5}}},
    {"slot_lose_2", {{0.0, 0.8, 440, 220, 0.3, 3, true}}},
    {"slot_lose_3", {{0.0, 1.2, 110, 90, 0.3, 2, true}, {0.0, 1.2, 165, 140, 0.15, 2, true}}},
    // Dice: the roll, four landings, the pot multiplied (rising) or divided (falling), lost, won.
    {"dice_roll", clicks(0.0, 14, 0.055, 700, 500, 0.25)},
    {"dice1", {{0.0, 0.08, 220, 180, 0.4, 30, true}}},
    {"dice2", {{0.0, 0.06, 260, 200, 0.4, 35, true}, {0.09, 0.06, 240, 190, 0.3, 35, true}}},
    {"dice3", {{0.0, 0.05, 300, 220, 0.4, 40, true}, {0.07, 0.05, 280, 210, 0.3, 40, true},
               {0.13, 0.05, 260, 200, 0.2, 40, true}}},
    {"dice4", {{0.0, 0.1, 200, 160, 0.4, 25, true}, {0.14, 0.05, 230, 200, 0.2, 40, true}}},
    {"dice_mult2", {{0.0, 0.35, 440, 880, 0.3, 6}}},
    {"dice_mult4", {{0.0, 0.25, 440, 880, 0.3, 6}, {0.22, 0.35, 880, 1760, 0.3, 6}}},
    {"dice_div3", {{0.0, 0.4, 880, 587, 0.3, 6}}},
    {"dice_div5", {{0.0, 0.3, 880, 528, 0.3, 6}, {0.28, 0.4, 528, 352, 0.3, 6}}},
    {"dice_lost", {{0.0, 0.3, 330, 330, 0.3, 6, true}, {0.28, 0.3, 294, 294, 0.3, 6, true},
                   {0.56, 0.8, 262, 220, 0.3, 3, true}}},
    {"dice_win", {{0.0, 0.12, 523, 523, 0.3, 10}, {0.1, 0.12, 659, 659, 0.3, 10}, {0.2, 0.12, 784, 784, 0.3, 10},
                  {0.3, 0.8, 1047, 1047, 0.3, 3}, {0.3, 0.8, 523, 523, 0.15, 3, true}}},
    // High-low: the opening, a card dealt, the three results and the crowd's answer to each.
    {"hl_intro", {{0.0, 0.15, 392, 392, 0.3, 8}, {0.15, 0.15, 523, 523, 0.3, 8}, {0.3, 0.5, 659, 659, 0.3, 4}}},
    {"hl_card", {{0.0, 0.09, 3000, 3000, 0.3, 40, false, true}}},
    {"hl_right", {{0.0, 0.3, 1319, 1319, 0.3, 10}, {0.0, 0.3, 1976, 1976, 0.12, 12}}},
    {"hl_equal", {{0.0, 0.15, 660, 660, 0.3, 10}, {0.15, 0.25, 660, 660, 0.3, 8}}},
    {"hl_wrong", {{0.0, 0.5, 150, 120, 0.35, 5, true}}},
    {"hl_crowdwin", {{0.0, 1.4, 2500, 2500, 0.3, 1.5, false, true}, {0.1, 1.2, 1500, 1500, 0.2, 2, false, true}}},
    {"hl_crowdequal", {{0.0, 1.0, 900, 900, 0.25, 3, false, true}}},
    {"hl_crowdlose", {{0.0, 1.4, 700, 700, 0.3, 2, false, true}, {0.0, 1.2, 300, 200, 0.12, 2, true}}},
    // Code cracking: the clock starts, its tick, a right and a wrong key, a code cracked, time up.
    {"codego", {{0.0, 0.3, 600, 1200, 0.3, 6}}},
    {"codetick", {{0.0, 0.04, 2000, 2000, 0.3, 80}, {0.0, 0.03, 500, 500, 0.2, 90}}},
    {"code_ok", {{0.0, 0.08, 1760, 1760, 0.25, 30}}},
    {"code_wrong", {{0.0, 0.2, 200, 180, 0.3, 12, true}}},
    {"code_complete", {{0.0, 0.1, 1047, 1047, 0.3, 12}, {0.08, 0.1, 1319, 1319, 0.3, 12},
                       {0.16, 0.1, 1568, 1568, 0.3, 12}, {0.24, 0.4, 2093, 2093, 0.3, 6}}},
    {"fumble", {{0.0, 0.25, 880, 660, 0.3, 4, true}, {0.25, 0.25, 880, 660, 0.3, 4, true},
                {0.5, 0.5, 660, 440, 0.3, 3, true}}},
    // Shared by the timed games: a count-in tone (cut short by the game) and the bell of a right answer.
    {"go_count", {{0.0, 1.0, 880, 880, 0.3, 1.5}}},
    {"pong_bell", {{0.0, 0.4, 1760, 1760, 0.25, 9}, {0.0, 0.4, 2637, 2637, 0.1, 12}}},
    // The reaction game: the count-in beep, its looping music (a driving two-bar figure over a
    // pulsing bass), a wrong key, and the end with its short closing tune.
    {"pong_beep", {{0.0, 0.1, 1000, 1000, 0.35, 25}}},
    {"pong_music",
     {{0.0, 0.12, 659, 659, 0.18, 14}, {0.25, 0.12, 784, 784, 0.18, 14}, {0.5, 0.12, 988, 988, 0.18, 14},
      {0.75, 0.12, 784, 784, 0.18, 14}, {1.0, 0.12, 587, 587, 0.18, 14}, {1.25, 0.12, 740, 740, 0.18, 14},
      {1.5, 0.12, 880, 880, 0.18, 14}, {1.75, 0.12, 740, 740, 0.18, 14}, {0.0, 0.2, 82, 82, 0.2, 10, true},
      {0.5, 0.2, 82, 82, 0.2, 10, true}, {1.0, 0.2, 73, 73, 0.2, 10, true}, {1.5, 0.2, 73, 73, 0.2, 10, true},
      {0.25, 0.03, 6000, 6000, 0.06, 60, false, true}, {0.75, 0.03, 6000, 6000, 0.06, 60, false, true},
      {1.25, 0.03, 6000, 6000, 0.06, 60, false, true}, {1.75, 0.03, 6000, 6000, 0.06, 60, false, true},
      {1.999, 0.001, 82, 82, 0.0, 1}}},
    {"pong_fail", {{0.0, 0.2, 140, 120, 0.35, 10, true}}},
    {"pong_end", {{0.0, 0.6, 880, 220, 0.3, 4}}},
    {"pong_endbgm",
     {{0.0, 0.2, 523, 523, 0.3, 8}, {0.2, 0.2, 494, 494, 0.3, 8}, {0.4, 0.2, 440, 440, 0.3, 8},
      {0.6, 0.9, 392, 392, 0.3, 3}, {0.6, 0.9, 196, 196, 0.15, 3, true}}},
    // The two-second timing game: the press, and the five answers to it (exact, good, early,
    // late) and a combo.
    {"go_shoot", {{0.0, 0.05, 2500, 2500, 0.3, 50, false, true}}},
    {"go_exact",
     {{0.0, 0.1, 1568, 1568, 0.3, 12}, {0.08, 0.1, 2093, 2093, 0.3, 12}, {0.16, 0.5, 3136, 3136, 0.3, 5},
      {0.16, 0.5, 1568, 1568, 0.15, 5}}},
    {"go_ok", {{0.0, 0.1, 988, 988, 0.3, 12}, {0.09, 0.25, 1319, 1319, 0.3, 8}}},
    {"go_early", {{0.0, 0.08, 330, 330, 0.3, 20, true}, {0.1, 0.08, 330, 330, 0.3, 20, true}}},
    {"go_late", {{0.0, 0.4, 294, 196, 0.3, 6, true}}},
    {"go_combo",
     {{0.0, 0.08, 784, 784, 0.3, 15}, {0.07, 0.08, 988, 988, 0.3, 15}, {0.14, 0.08, 1175, 1175, 0.3, 15},
      {0.21, 0.3, 1568, 1568, 0.3, 8}}},
    // The editor: a tap while recording and the metronome of a recorded beat, short and dry.
    {"pbeep", {{0.0, 0.06, 1568, 1568, 0.35, 45}}},
    // A recording is finished and written.
    {"positive", {{0.0, 0.12, 659, 659, 0.3, 12}, {0.1, 0.12, 880, 880, 0.3, 12}, {0.2, 0.3, 1319, 1319, 0.3, 8}}},
    // The music quiz: the show's opening jingle, a right answer (a bell, then the audience
    // applauding) and a wrong one (a buzzer, then the audience's sigh). None is spoken, so every
    // language hears the same.
    {"gq_intro",
     {{0.0, 0.15, 523, 523, 0.3, 8}, {0.15, 0.15, 659, 659, 0.3, 8}, {0.3, 0.15, 784, 784, 0.3, 8},
      {0.45, 0.15, 1047, 1047, 0.3, 8}, {0.6, 0.15, 784, 784, 0.3, 8}, {0.75, 0.9, 1047, 1047, 0.3, 3},
      {0.75, 0.9, 1319, 1319, 0.2, 3}, {0.75, 0.9, 262, 262, 0.2, 2.5, true}}},
    {"gq_ok", {{0.0, 0.35, 1319, 1319, 0.3, 9}, {0.12, 0.5, 1976, 1976, 0.3, 7}, {0.12, 0.5, 2637, 2637, 0.1, 9}}},
    {"gq_oc", join(clicks(0.0, 24, 0.045, 2600, 2200, 0.12), {{0.0, 1.3, 3000, 3000, 0.25, 1.8, false, true}})},
    {"gq_wrong", {{0.0, 0.6, 147, 147, 0.35, 2.5, true}, {0.0, 0.6, 155, 155, 0.25, 2.5, true}}},
    {"gq_wc", {{0.0, 1.2, 900, 900, 0.22, 2.2, false, true}, {0.0, 1.2, 392, 262, 0.2, 2, true}}},
};

// Sounds that are words: each phrase spoken by espeak-ng in its own language, so a player can
// find their language by ear whatever the interface language is.
struct Phrase {
  const char* voice;
  const char* text;
};

struct Spoken {
  // A clip of one phrase in one voice, or of several one after the other.
  Spoken(const char* clip, const char* voice, const char* text) : name(clip), phrases{{voice, text}} {}
  Spoken(const char* clip, std::vector<Phrase> said) : name(clip), phrases(std::move(said)) {}
  const char* name;
  std::vector<Phrase> phrases;  // one after the other, a short pause between them
};

const std::vector<Spoken> kSpoken = {
    {"ui/lang1", {{"en", "English"}}},
    {"ui/lang2", {{"es", "Español"}}},
    {"ui/lang3", {{"pt", "Português"}}},
    // Double or nothing's voice, in the folder of each language variant (1 English, 2 Spanish,
    // 3 Portuguese).
    {"1/doub_intro", "en", "Double or nothing! Here goes the coin."},
    {"1/doub_winner", "en", "Heads! You doubled your money!"},
    {"1/doub_loser", "en", "Tails. Everything is gone."},
    {"2/doub_intro", "es", "¡Doble o nada! Allá va la moneda."},
    {"2/doub_winner", "es", "¡Cara! ¡Has duplicado tu dinero!"},
    {"2/doub_loser", "es", "Cruz. Lo has perdido todo."},
    {"3/doub_intro", "pt", "Dobro ou nada! Lá vai a moeda."},
    {"3/doub_winner", "pt", "Cara! Você dobrou o seu dinheiro!"},
    {"3/doub_loser", "pt", "Coroa. Você perdeu tudo."},
    // The language menu's title: the word in each of the game's languages.
    {"ui/langSelect", {{"en", "Language"}, {"es", "Idioma"}, {"pt", "Idioma"}}},
};

constexpr double kPhraseGap = 0.25;

std::vector<short>* g_speech = nullptr;
int collect(short* wav, int count, espeak_EVENT*) {
  if (wav != nullptr && count > 0) g_speech->insert(g_speech->end(), wav, wav + count);
  return 0;
}

// The words at espeak-ng's rate (`rate`, from one espeak_Initialize for the whole run: it does
// not start again after espeak_Terminate), resampled to ours; empty when nothing was spoken.
std::vector<float> speak(const Phrase& phrase, int rate) {
  std::vector<short> samples;
  g_speech = &samples;
  espeak_SetVoiceByName(phrase.voice);
  espeak_SetParameter(espeakRATE, 160, 0);
  const std::string text = phrase.text;
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  espeak_Synchronize();
  g_speech = nullptr;
  return tools::resample_speech(samples, rate, kRate);
}

// Every phrase of the sound; empty when one of them could not be spoken.
std::vector<float> speak(const Spoken& spoken, int rate) {
  std::vector<float> out;
  for (const auto& phrase : spoken.phrases) {
    const std::vector<float> words = speak(phrase, rate);
    if (words.empty()) return {};
    if (!out.empty()) out.resize(out.size() + static_cast<std::size_t>(kPhraseGap * kRate), 0.0f);
    out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

std::vector<float> render(const Sound& sound) {
  double end = 0;
  for (const auto& p : sound.partials) end = std::fmax(end, p.start + p.length);
  const auto frames = static_cast<std::size_t>(std::ceil((end + 0.01) * kRate));
  std::vector<float> out(frames, 0.0f);
  std::uint32_t seed = 12345;  // the same noise on every run, so the files are reproducible
  for (const auto& p : sound.partials) {
    const auto first = static_cast<std::size_t>(p.start * kRate);
    const auto count = static_cast<std::size_t>(p.length * kRate);
    double phase = 0;
    double noise_state = 0;
    for (std::size_t i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f = p.from + (p.to - p.from) * (t / p.length);
      phase += 2 * kPi * f / kRate;
      double v = std::sin(phase);
      if (p.noise) {
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        // A one-pole low-pass: `from` sets how dark the noise is.
        const double k = std::fmin(1.0, 2 * kPi * f / kRate);
        noise_state += k * (white - noise_state);
        v = noise_state * 2.0;
      }
      if (p.square) v = v + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5;
      const double attack = std::fmin(1.0, t / 0.003);  // no click at the start
      const double release = std::fmin(1.0, (p.length - t) / 0.005);  // nor at the end
      out[first + i] += static_cast<float>(p.level * v * attack * release * std::exp(-p.decay * t));
    }
  }
  return out;
}

bool write(const std::filesystem::path& path, const std::vector<float>& samples) {
  return tools::write_ogg("make-sounds", path, samples, kRate, 0.6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path out = argc > 1 ? argv[1] : "assets/sounds";
  int failures = 0;
  for (const auto& sound : kSounds) {
    const auto path = out / (std::string(sound.name) + ".ogg");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!write(path, render(sound))) {
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate > 0) espeak_SetSynthCallback(collect);
  for (const auto& spoken : kSpoken) {
    const auto path = out / (std::string(spoken.name) + ".ogg");
    const auto samples = rate > 0 ? speak(spoken, rate) : std::vector<float>{};
    if (samples.empty()) {
      std::fprintf(stderr, "make-sounds: %s: espeak-ng cannot speak here\n", path.c_str());
      ++failures;
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!write(path, samples)) {
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  if (rate > 0) espeak_Terminate();
  return failures == 0 ? 0 : 1;
}
