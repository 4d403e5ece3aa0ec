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
  std::string name;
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
    // The penalty shoot-out's effects, in the folder of the first language variant (the other
    // variants fall back to it): the crowd, kicks, dives, saves, misses, goals, the celebration
    // and each team's anthem.
    {"1/bw_background",
     {{0.0, 4.0, 700, 700, 0.25, 0, false, true}, {0.0, 4.0, 1800, 1800, 0.12, 0, false, true},
      {0.7, 0.8, 1200, 1200, 0.08, 1.5, false, true}, {2.4, 0.9, 1500, 1500, 0.08, 1.5, false, true}}},
    {"1/bw_chuta1", {{0.0, 0.12, 140, 60, 0.5, 25}, {0.0, 0.03, 3000, 3000, 0.3, 80, false, true}}},
    {"1/bw_chuta2", {{0.0, 0.12, 160, 70, 0.5, 25}, {0.0, 0.03, 2500, 2500, 0.3, 80, false, true}}},
    {"1/bw_chuta3", {{0.0, 0.14, 120, 55, 0.5, 22}, {0.0, 0.04, 3500, 3500, 0.3, 70, false, true}}},
    {"1/bw_chuta4", {{0.0, 0.1, 180, 80, 0.5, 30}, {0.0, 0.03, 2800, 2800, 0.35, 90, false, true}}},
    {"1/bw_portero1", {{0.0, 0.35, 900, 900, 0.3, 6, false, true}, {0.3, 0.1, 90, 60, 0.4, 30}}},
    {"1/bw_portero2", {{0.0, 0.4, 700, 700, 0.3, 5, false, true}, {0.35, 0.1, 80, 55, 0.4, 30}}},
    {"1/bw_parar1", {{0.0, 0.3, 900, 900, 0.25, 6, false, true}, {0.25, 0.08, 400, 300, 0.45, 40, true}}},
    {"1/bw_parar2", {{0.0, 0.25, 1100, 1100, 0.25, 6, false, true}, {0.2, 0.08, 350, 260, 0.45, 40, true}}},
    {"1/bw_parar3", {{0.0, 0.35, 800, 800, 0.25, 5, false, true}, {0.3, 0.1, 450, 300, 0.45, 35, true}}},
    {"1/bw_paradon1", {{0.0, 1.6, 1600, 1600, 0.3, 1.5, false, true}, {0.0, 0.6, 300, 250, 0.15, 3}}},
    {"1/bw_paradon2", {{0.0, 1.8, 1400, 1400, 0.3, 1.2, false, true}, {0.0, 0.6, 330, 260, 0.15, 3}}},
    {"1/bw_paradon3", {{0.0, 1.4, 1900, 1900, 0.3, 1.8, false, true}, {0.0, 0.5, 280, 240, 0.15, 3}}},
    {"1/bw_falta1", {{0.0, 0.6, 1250, 1250, 0.3, 6}, {0.0, 0.6, 2600, 2600, 0.15, 8}}},
    {"1/bw_falta2", {{0.0, 0.5, 1400, 1400, 0.3, 7}, {0.0, 0.5, 3100, 3100, 0.12, 9}}},
    {"1/bw_falta3", {{0.0, 0.5, 2200, 500, 0.25, 5, false, true}}},
    {"1/bw_falta4", {{0.0, 0.6, 1800, 400, 0.25, 4, false, true}}},
    {"1/bw_falta5", {{0.0, 0.7, 1100, 1100, 0.3, 5}, {0.0, 0.7, 2300, 2300, 0.15, 7}}},
    {"1/bw_falta6", {{0.0, 0.4, 2600, 700, 0.25, 6, false, true}}},
    {"1/bw_falta7", {{0.0, 0.05, 200, 150, 0.4, 40}, {0.1, 0.5, 1500, 400, 0.22, 5, false, true}}},
    {"1/bw_falton1", {{0.0, 1.4, 500, 500, 0.3, 1.5, false, true}, {0.0, 1.2, 220, 160, 0.15, 2, true}}},
    {"1/bw_falton2", {{0.0, 1.6, 450, 450, 0.3, 1.3, false, true}, {0.0, 1.3, 200, 150, 0.15, 2, true}}},
    {"1/bw_falton3", {{0.0, 1.2, 600, 600, 0.3, 1.8, false, true}, {0.0, 1.0, 240, 170, 0.15, 2, true}}},
    {"1/bw_falton4", {{0.0, 1.5, 400, 400, 0.3, 1.4, false, true}, {0.0, 1.2, 210, 140, 0.15, 2, true}}},
    {"1/bw_sgol1", {{0.0, 0.2, 600, 600, 0.3, 10, false, true}, {0.1, 2.4, 2200, 2200, 0.35, 0.8, false, true}}},
    {"1/bw_sgol2", {{0.0, 0.2, 500, 500, 0.3, 10, false, true}, {0.1, 2.6, 2000, 2000, 0.35, 0.7, false, true}}},
    {"1/bw_sgol3", {{0.0, 0.2, 700, 700, 0.3, 10, false, true}, {0.1, 2.2, 2500, 2500, 0.35, 0.9, false, true}}},
    {"1/bw_sgol4", {{0.0, 0.2, 550, 550, 0.3, 10, false, true}, {0.1, 2.5, 1800, 1800, 0.35, 0.8, false, true},
                    {0.3, 0.8, 440, 440, 0.12, 2, true}}},
    {"1/bw_sgol5", {{0.0, 0.2, 650, 650, 0.3, 10, false, true}, {0.1, 2.3, 2300, 2300, 0.35, 0.8, false, true}}},
    {"1/bw_sgol6", {{0.0, 0.2, 600, 600, 0.3, 10, false, true}, {0.1, 2.8, 2100, 2100, 0.35, 0.6, false, true}}},
    {"1/bw_sgol7", {{0.0, 0.2, 750, 750, 0.3, 10, false, true}, {0.1, 2.4, 2400, 2400, 0.35, 0.8, false, true},
                    {0.4, 0.6, 523, 523, 0.12, 3, true}}},
    {"1/bw_ganar",
     {{0.0, 3.0, 2000, 2000, 0.22, 0, false, true}, {0.0, 0.4, 523, 523, 0.15, 3, true},
      {0.5, 0.4, 659, 659, 0.15, 3, true}, {1.0, 0.4, 784, 784, 0.15, 3, true}, {1.5, 0.9, 1047, 1047, 0.15, 2, true},
      {2.999, 0.001, 523, 523, 0.0, 1}}},
    {"1/bw_himno1", {{0.00, 0.35, 262, 262, 0.28, 5}, {0.00, 0.35, 131, 131, 0.1, 5, true}, {0.38, 0.35, 330, 330, 0.28, 5}, {0.38, 0.35, 165, 165, 0.1, 5, true}, {0.76, 0.35, 392, 392, 0.28, 5}, {0.76, 0.35, 196, 196, 0.1, 5, true}, {1.14, 0.35, 523, 523, 0.28, 5}, {1.14, 0.35, 261, 261, 0.1, 5, true}, {1.52, 0.35, 392, 392, 0.28, 5}, {1.52, 0.35, 196, 196, 0.1, 5, true}, {1.90, 0.90, 523, 523, 0.28, 2.5}, {1.90, 0.90, 261, 261, 0.1, 2.5, true}}},
    {"1/bw_himno2", {{0.00, 0.35, 392, 392, 0.28, 5}, {0.00, 0.35, 196, 196, 0.1, 5, true}, {0.38, 0.35, 392, 392, 0.28, 5}, {0.38, 0.35, 196, 196, 0.1, 5, true}, {0.76, 0.35, 440, 440, 0.28, 5}, {0.76, 0.35, 220, 220, 0.1, 5, true}, {1.14, 0.35, 392, 392, 0.28, 5}, {1.14, 0.35, 196, 196, 0.1, 5, true}, {1.52, 0.35, 523, 523, 0.28, 5}, {1.52, 0.35, 261, 261, 0.1, 5, true}, {1.90, 0.90, 494, 494, 0.28, 2.5}, {1.90, 0.90, 247, 247, 0.1, 2.5, true}}},
    {"1/bw_himno3", {{0.00, 0.35, 330, 330, 0.28, 5}, {0.00, 0.35, 165, 165, 0.1, 5, true}, {0.38, 0.35, 349, 349, 0.28, 5}, {0.38, 0.35, 174, 174, 0.1, 5, true}, {0.76, 0.35, 392, 392, 0.28, 5}, {0.76, 0.35, 196, 196, 0.1, 5, true}, {1.14, 0.35, 330, 330, 0.28, 5}, {1.14, 0.35, 165, 165, 0.1, 5, true}, {1.52, 0.35, 523, 523, 0.28, 5}, {1.52, 0.35, 261, 261, 0.1, 5, true}, {1.90, 0.90, 392, 392, 0.28, 2.5}, {1.90, 0.90, 196, 196, 0.1, 2.5, true}}},
    {"1/bw_himno4", {{0.00, 0.35, 294, 294, 0.28, 5}, {0.00, 0.35, 147, 147, 0.1, 5, true}, {0.38, 0.35, 349, 349, 0.28, 5}, {0.38, 0.35, 174, 174, 0.1, 5, true}, {0.76, 0.35, 440, 440, 0.28, 5}, {0.76, 0.35, 220, 220, 0.1, 5, true}, {1.14, 0.35, 587, 587, 0.28, 5}, {1.14, 0.35, 293, 293, 0.1, 5, true}, {1.52, 0.35, 440, 440, 0.28, 5}, {1.52, 0.35, 220, 220, 0.1, 5, true}, {1.90, 0.90, 587, 587, 0.28, 2.5}, {1.90, 0.90, 293, 293, 0.1, 2.5, true}}},
    {"1/bw_himno5", {{0.00, 0.35, 523, 523, 0.28, 5}, {0.00, 0.35, 261, 261, 0.1, 5, true}, {0.38, 0.35, 494, 494, 0.28, 5}, {0.38, 0.35, 247, 247, 0.1, 5, true}, {0.76, 0.35, 440, 440, 0.28, 5}, {0.76, 0.35, 220, 220, 0.1, 5, true}, {1.14, 0.35, 392, 392, 0.28, 5}, {1.14, 0.35, 196, 196, 0.1, 5, true}, {1.52, 0.35, 440, 440, 0.28, 5}, {1.52, 0.35, 220, 220, 0.1, 5, true}, {1.90, 0.90, 523, 523, 0.28, 2.5}, {1.90, 0.90, 261, 261, 0.1, 2.5, true}}},
    {"1/bw_himno6", {{0.00, 0.35, 349, 349, 0.28, 5}, {0.00, 0.35, 174, 174, 0.1, 5, true}, {0.38, 0.35, 440, 440, 0.28, 5}, {0.38, 0.35, 220, 220, 0.1, 5, true}, {0.76, 0.35, 523, 523, 0.28, 5}, {0.76, 0.35, 261, 261, 0.1, 5, true}, {1.14, 0.35, 698, 698, 0.28, 5}, {1.14, 0.35, 349, 349, 0.1, 5, true}, {1.52, 0.35, 523, 523, 0.28, 5}, {1.52, 0.35, 261, 261, 0.1, 5, true}, {1.90, 0.90, 698, 698, 0.28, 2.5}, {1.90, 0.90, 349, 349, 0.1, 2.5, true}}},
    {"1/bw_himno7", {{0.00, 0.35, 440, 440, 0.28, 5}, {0.00, 0.35, 220, 220, 0.1, 5, true}, {0.38, 0.35, 523, 523, 0.28, 5}, {0.38, 0.35, 261, 261, 0.1, 5, true}, {0.76, 0.35, 659, 659, 0.28, 5}, {0.76, 0.35, 329, 329, 0.1, 5, true}, {1.14, 0.35, 880, 880, 0.28, 5}, {1.14, 0.35, 440, 440, 0.1, 5, true}, {1.52, 0.35, 659, 659, 0.28, 5}, {1.52, 0.35, 329, 329, 0.1, 5, true}, {1.90, 0.90, 880, 880, 0.28, 2.5}, {1.90, 0.90, 440, 440, 0.1, 2.5, true}}},
    {"1/bw_himno8", {{0.00, 0.35, 392, 392, 0.28, 5}, {0.00, 0.35, 196, 196, 0.1, 5, true}, {0.38, 0.35, 494, 494, 0.28, 5}, {0.38, 0.35, 247, 247, 0.1, 5, true}, {0.76, 0.35, 587, 587, 0.28, 5}, {0.76, 0.35, 293, 293, 0.1, 5, true}, {1.14, 0.35, 784, 784, 0.28, 5}, {1.14, 0.35, 392, 392, 0.1, 5, true}, {1.52, 0.35, 587, 587, 0.28, 5}, {1.52, 0.35, 293, 293, 0.1, 5, true}, {1.90, 0.90, 784, 784, 0.28, 2.5}, {1.90, 0.90, 392, 392, 0.1, 2.5, true}}},
    {"1/bw_himno9", {{0.00, 0.35, 330, 330, 0.28, 5}, {0.00, 0.35, 165, 165, 0.1, 5, true}, {0.38, 0.35, 392, 392, 0.28, 5}, {0.38, 0.35, 196, 196, 0.1, 5, true}, {0.76, 0.35, 494, 494, 0.28, 5}, {0.76, 0.35, 247, 247, 0.1, 5, true}, {1.14, 0.35, 659, 659, 0.28, 5}, {1.14, 0.35, 329, 329, 0.1, 5, true}, {1.52, 0.35, 494, 494, 0.28, 5}, {1.52, 0.35, 247, 247, 0.1, 5, true}, {1.90, 0.90, 659, 659, 0.28, 2.5}, {1.90, 0.90, 329, 329, 0.1, 2.5, true}}},
    {"1/bw_himno10", {{0.00, 0.35, 523, 523, 0.28, 5}, {0.00, 0.35, 261, 261, 0.1, 5, true}, {0.38, 0.35, 392, 392, 0.28, 5}, {0.38, 0.35, 196, 196, 0.1, 5, true}, {0.76, 0.35, 330, 330, 0.28, 5}, {0.76, 0.35, 165, 165, 0.1, 5, true}, {1.14, 0.35, 392, 392, 0.28, 5}, {1.14, 0.35, 196, 196, 0.1, 5, true}, {1.52, 0.35, 523, 523, 0.28, 5}, {1.52, 0.35, 261, 261, 0.1, 5, true}, {1.90, 0.90, 659, 659, 0.28, 2.5}, {1.90, 0.90, 329, 329, 0.1, 2.5, true}}},
    // The case game: the presenter's sting, the music of the turns (a tense loop), the tension
    // before a case opens, the sting of a big prize, the crowd (a groan, a murmur, a cheer), the
    // banker's telephone and the three sizes of offer, and the kept case's reveal.
    {"case_cintro",
     {{0.0, 1.2, 150, 150, 0.2, 0.5, false, true}, {1.2, 0.9, 392, 392, 0.25, 2.5, true},
      {1.2, 0.9, 523, 523, 0.2, 2.5}, {1.2, 0.9, 659, 659, 0.2, 2.5}}},
    {"case_music",
     {{0.0, 0.45, 110, 110, 0.2, 3, true}, {1.0, 0.45, 110, 110, 0.2, 3, true}, {2.0, 0.45, 104, 104, 0.2, 3, true},
      {3.0, 0.45, 98, 98, 0.2, 3, true}, {0.5, 0.2, 440, 440, 0.08, 8}, {1.5, 0.2, 466, 466, 0.08, 8},
      {2.5, 0.2, 440, 440, 0.08, 8}, {3.5, 0.2, 415, 415, 0.08, 8}, {3.999, 0.001, 110, 110, 0.0, 1}}},
    {"case_tension1", {{0.0, 1.0, 200, 200, 0.15, 0, false, true}, {0.0, 1.0, 220, 330, 0.12, 0.5}}},
    {"case_tension2", {{0.0, 1.3, 220, 220, 0.18, 0, false, true}, {0.0, 1.3, 220, 440, 0.14, 0.4}}},
    {"case_tension3", {{0.0, 1.6, 250, 250, 0.2, 0, false, true}, {0.0, 1.6, 220, 660, 0.16, 0.3}}},
    {"case_stinger", {{0.0, 0.8, 311, 311, 0.3, 3, true}, {0.0, 0.8, 370, 370, 0.25, 3, true}, {0.0, 0.8, 466, 466, 0.2, 3}}},
    {"case_cr1", {{0.0, 1.4, 450, 450, 0.3, 1.5, false, true}, {0.0, 1.2, 230, 150, 0.15, 2, true}}},
    {"case_cr2", {{0.0, 1.0, 900, 900, 0.22, 2.5, false, true}}},
    {"case_cr3", {{0.0, 1.8, 2200, 2200, 0.32, 1.2, false, true}, {0.1, 1.5, 1300, 1300, 0.18, 1.5, false, true}}},
    {"case_offer",
     {{0.0, 0.4, 1200, 1200, 0.22, 1, true}, {0.0, 0.4, 1500, 1500, 0.15, 1}, {0.6, 0.4, 1200, 1200, 0.22, 1, true},
      {0.6, 0.4, 1500, 1500, 0.15, 1}}},
    {"case_offer1", {{0.0, 0.3, 523, 523, 0.3, 6}}},
    {"case_offer2", {{0.0, 0.2, 523, 523, 0.3, 8}, {0.18, 0.4, 659, 659, 0.3, 5}}},
    {"case_offer3", {{0.0, 0.2, 523, 523, 0.3, 8}, {0.18, 0.2, 659, 659, 0.3, 8}, {0.36, 0.7, 784, 784, 0.3, 3},
                     {0.36, 0.7, 1047, 1047, 0.15, 3}}},
    {"case_loser", {{0.0, 0.4, 392, 392, 0.3, 4, true}, {0.4, 0.4, 370, 370, 0.3, 4, true}, {0.8, 1.0, 349, 330, 0.3, 2, true}}},
    {"case_winner", {{0.0, 0.15, 523, 523, 0.3, 8}, {0.15, 0.15, 659, 659, 0.3, 8}, {0.3, 0.15, 784, 784, 0.3, 8},
                     {0.45, 0.9, 1047, 1047, 0.3, 2.5}}},
    {"case_winner100",
     {{0.0, 0.15, 523, 523, 0.3, 8}, {0.15, 0.15, 659, 659, 0.3, 8}, {0.3, 0.15, 784, 784, 0.3, 8},
      {0.45, 0.15, 1047, 1047, 0.3, 8}, {0.6, 1.4, 1319, 1319, 0.3, 1.5}, {0.6, 1.4, 659, 659, 0.15, 1.5, true},
      {0.6, 1.8, 2500, 2500, 0.2, 1, false, true}}},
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

// The case game's 25 cases, each announced in its menus by a sound of its own, the same in every
// language: a knock on the case, then its note, a semitone higher for each number, from case 0
// on middle C to case 24 two octaves up. Short, as the player runs through the menu with them.
std::vector<Sound> case_sounds() {
  std::vector<Sound> out;
  for (int n = 0; n <= 24; ++n) {
    const double f = 261.63 * std::pow(2.0, n / 12.0);
    out.push_back({"case" + std::to_string(n),
                   {{0.0, 0.04, 170, 140, 0.3, 60, true},
                    {0.035, 0.3, f, f, 0.3, 9},
                    {0.035, 0.25, 2 * f, 2 * f, 0.08, 14},
                    {0.035, 0.2, 3 * f, 3 * f, 0.04, 18}}});
  }
  return out;
}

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
    // The penalty shoot-out's commentary and the case game's presenter (en).
    {"1/bw_intro1", "en", "Good evening, and welcome to the penalty shoot-out!"},
    {"1/bw_intro2", "en", "Welcome, football fans! Tonight, penalties decide it all."},
    {"1/bw_intro3", "en", "The stadium is full for tonight's penalty shoot-out!"},
    {"1/bw_team_1_1", "en", "Red Lions,"},
    {"1/bw_team_1_2", "en", "Red Lions."},
    {"1/bw_team_2_1", "en", "Blue Harbour,"},
    {"1/bw_team_2_2", "en", "Blue Harbour."},
    {"1/bw_team_3_1", "en", "Green Falcons,"},
    {"1/bw_team_3_2", "en", "Green Falcons."},
    {"1/bw_team_4_1", "en", "Northern Stars,"},
    {"1/bw_team_4_2", "en", "Northern Stars."},
    {"1/bw_team_5_1", "en", "River City,"},
    {"1/bw_team_5_2", "en", "River City."},
    {"1/bw_team_6_1", "en", "Golden Eagles,"},
    {"1/bw_team_6_2", "en", "Golden Eagles."},
    {"1/bw_team_7_1", "en", "Mountain Wolves,"},
    {"1/bw_team_7_2", "en", "Mountain Wolves."},
    {"1/bw_team_8_1", "en", "Coast United,"},
    {"1/bw_team_8_2", "en", "Coast United."},
    {"1/bw_team_9_1", "en", "Silver Sharks,"},
    {"1/bw_team_9_2", "en", "Silver Sharks."},
    {"1/bw_team_10_1", "en", "Thunder Athletic,"},
    {"1/bw_team_10_2", "en", "Thunder Athletic."},
    {"1/bw_vs", "en", "against"},
    {"1/bw_turn", "en", "Next penalty, for"},
    {"1/bw_where", "en", "Where will you shoot? Left and right arrows, then Enter."},
    {"1/bw_dwhere", "en", "You are in goal. Where will you dive? Left and right arrows, then Enter."},
    {"1/bw_left", "en", "Left"},
    {"1/bw_center", "en", "Centre"},
    {"1/bw_right", "en", "Right"},
    {"1/bw_prepara1", "en", "The shooter places the ball."},
    {"1/bw_prepara2", "en", "He takes a few steps back."},
    {"1/bw_prepara3", "en", "The shooter looks at the goal."},
    {"1/bw_prepara4", "en", "The referee blows the whistle."},
    {"1/bw_mal1", "en", "Saved! What a save!"},
    {"1/bw_mal2", "en", "The keeper stops it!"},
    {"1/bw_mal3", "en", "No goal! The keeper guessed right!"},
    {"1/bw_cfalta1", "en", "Wide! The ball goes out!"},
    {"1/bw_cfalta2", "en", "Off the post! No goal!"},
    {"1/bw_cfalta3", "en", "Missed! Over the bar!"},
    {"1/bw_gol1", "en", "Goal!"},
    {"1/bw_gol2", "en", "Goal! Into the net!"},
    {"1/bw_gol3", "en", "It's a goal!"},
    {"1/bw_gol4", "en", "Goal! The keeper had no chance!"},
    {"1/bw_gol5", "en", "What a shot! Goal!"},
    {"1/bw_gol6", "en", "Goal! Right in the corner!"},
    {"1/bw_marc1", "en", "The score:"},
    {"1/bw_marc2", "en", "That makes it"},
    {"1/bw_marc3", "en", "On the scoreboard:"},
    {"1/bw_0_1", "en", "nil,"},
    {"1/bw_0_2", "en", "nil."},
    {"1/bw_1_1", "en", "one,"},
    {"1/bw_1_2", "en", "one."},
    {"1/bw_2_1", "en", "two,"},
    {"1/bw_2_2", "en", "two."},
    {"1/bw_3_1", "en", "three,"},
    {"1/bw_3_2", "en", "three."},
    {"1/bw_4_1", "en", "four,"},
    {"1/bw_4_2", "en", "four."},
    {"1/bw_5_1", "en", "five,"},
    {"1/bw_5_2", "en", "five."},
    {"1/bw_ganador", "en", "The match is over. The winner is"},
    {"case_intro1", "en", "Welcome to the case game! Twenty-five cases, twenty-five prizes, and a banker who wants your case."},
    {"case_choose1", "en", "Choose the case you want to keep."},
    {"case_begin1", "en", "A fine choice. You keep case number"},
    {"casec0_1", "en", "0."},
    {"casec1_1", "en", "1."},
    {"casec2_1", "en", "2."},
    {"casec3_1", "en", "3."},
    {"casec4_1", "en", "4."},
    {"casec5_1", "en", "5."},
    {"casec6_1", "en", "6."},
    {"casec7_1", "en", "7."},
    {"casec8_1", "en", "8."},
    {"casec9_1", "en", "9."},
    {"casec10_1", "en", "10."},
    {"casec11_1", "en", "11."},
    {"casec12_1", "en", "12."},
    {"casec13_1", "en", "13."},
    {"casec14_1", "en", "14."},
    {"casec15_1", "en", "15."},
    {"casec16_1", "en", "16."},
    {"casec17_1", "en", "17."},
    {"casec18_1", "en", "18."},
    {"casec19_1", "en", "19."},
    {"casec20_1", "en", "20."},
    {"casec21_1", "en", "21."},
    {"casec22_1", "en", "22."},
    {"casec23_1", "en", "23."},
    {"casec24_1", "en", "24."},
    {"case_play1", "en", "Now, let's open the other cases. Good luck!"},
    {"case_open11", "en", "Which case will you open?"},
    {"case_open21", "en", "Choose the next case."},
    {"case_open31", "en", "Let's open another one."},
    {"case_open41", "en", "Pick a case."},
    {"case_open51", "en", "Which one now?"},
    {"1cab1", "en", "1 kelmcoin!"},
    {"1cab7", "en", "7 kelmcoins!"},
    {"1cab9", "en", "9 kelmcoins!"},
    {"1cab10", "en", "10 kelmcoins!"},
    {"1cab13", "en", "13 kelmcoins!"},
    {"1cab25", "en", "25 kelmcoins!"},
    {"1cab50", "en", "50 kelmcoins!"},
    {"1cab69", "en", "69 kelmcoins!"},
    {"1cab100", "en", "100 kelmcoins!"},
    {"1cab500", "en", "500 kelmcoins!"},
    {"1cab1000", "en", "1000 kelmcoins!"},
    {"1cab7000", "en", "7000 kelmcoins!"},
    {"1cab15000", "en", "15000 kelmcoins!"},
    {"1cab25000", "en", "25000 kelmcoins!"},
    {"1cab40000", "en", "40000 kelmcoins!"},
    {"1cab50000", "en", "50000 kelmcoins!"},
    {"1cab75000", "en", "75000 kelmcoins!"},
    {"1cab100000", "en", "100000 kelmcoins!"},
    {"1cas1", "en", "1 safeguard!"},
    {"1cas2", "en", "2 safeguards!"},
    {"1cas3", "en", "3 safeguards!"},
    {"1cas5", "en", "5 safeguards!"},
    {"1cas10", "en", "10 safeguards!"},
    {"1cas50", "en", "50 safeguards!"},
    {"1cas69", "en", "69 safeguards!"},
    {"case_coward1", "en", "Deal! The banker buys your case. You will never know what was inside."},
    {"case_winning1", "en", "The moment of truth. Let's open your case!"},
    // The penalty shoot-out's commentary and the case game's presenter (es).
    {"2/bw_intro1", "es", "¡Buenas noches y bienvenidos a la tanda de penaltis!"},
    {"2/bw_intro2", "es", "¡Bienvenidos, aficionados! Esta noche deciden los penaltis."},
    {"2/bw_intro3", "es", "¡El estadio está lleno para la tanda de penaltis de esta noche!"},
    {"2/bw_team_1_1", "es", "Leones Rojos,"},
    {"2/bw_team_1_2", "es", "Leones Rojos."},
    {"2/bw_team_2_1", "es", "Puerto Azul,"},
    {"2/bw_team_2_2", "es", "Puerto Azul."},
    {"2/bw_team_3_1", "es", "Halcones Verdes,"},
    {"2/bw_team_3_2", "es", "Halcones Verdes."},
    {"2/bw_team_4_1", "es", "Estrellas del Norte,"},
    {"2/bw_team_4_2", "es", "Estrellas del Norte."},
    {"2/bw_team_5_1", "es", "Ciudad del Río,"},
    {"2/bw_team_5_2", "es", "Ciudad del Río."},
    {"2/bw_team_6_1", "es", "Águilas Doradas,"},
    {"2/bw_team_6_2", "es", "Águilas Doradas."},
    {"2/bw_team_7_1", "es", "Lobos de la Montaña,"},
    {"2/bw_team_7_2", "es", "Lobos de la Montaña."},
    {"2/bw_team_8_1", "es", "Unión Costera,"},
    {"2/bw_team_8_2", "es", "Unión Costera."},
    {"2/bw_team_9_1", "es", "Tiburones Plateados,"},
    {"2/bw_team_9_2", "es", "Tiburones Plateados."},
    {"2/bw_team_10_1", "es", "Atlético Trueno,"},
    {"2/bw_team_10_2", "es", "Atlético Trueno."},
    {"2/bw_vs", "es", "contra"},
    {"2/bw_turn", "es", "Siguiente penalti, para"},
    {"2/bw_where", "es", "¿Dónde vas a tirar? Flechas izquierda y derecha, y luego Intro."},
    {"2/bw_dwhere", "es", "Estás en la portería. ¿Hacia dónde te lanzas? Flechas izquierda y derecha, y luego Intro."},
    {"2/bw_left", "es", "Izquierda"},
    {"2/bw_center", "es", "Centro"},
    {"2/bw_right", "es", "Derecha"},
    {"2/bw_prepara1", "es", "El tirador coloca el balón."},
    {"2/bw_prepara2", "es", "Toma carrerilla."},
    {"2/bw_prepara3", "es", "El tirador mira a la portería."},
    {"2/bw_prepara4", "es", "El árbitro pita."},
    {"2/bw_mal1", "es", "¡Parada! ¡Qué parada!"},
    {"2/bw_mal2", "es", "¡El portero la detiene!"},
    {"2/bw_mal3", "es", "¡No es gol! ¡El portero adivinó!"},
    {"2/bw_cfalta1", "es", "¡Fuera! ¡El balón se va fuera!"},
    {"2/bw_cfalta2", "es", "¡Al poste! ¡No es gol!"},
    {"2/bw_cfalta3", "es", "¡Fallo! ¡Por encima del larguero!"},
    {"2/bw_gol1", "es", "¡Gol!"},
    {"2/bw_gol2", "es", "¡Gol! ¡Al fondo de la red!"},
    {"2/bw_gol3", "es", "¡Es gol!"},
    {"2/bw_gol4", "es", "¡Gol! ¡El portero no pudo hacer nada!"},
    {"2/bw_gol5", "es", "¡Qué disparo! ¡Gol!"},
    {"2/bw_gol6", "es", "¡Gol! ¡Por la escuadra!"},
    {"2/bw_marc1", "es", "El marcador:"},
    {"2/bw_marc2", "es", "Eso deja"},
    {"2/bw_marc3", "es", "En el marcador:"},
    {"2/bw_0_1", "es", "cero,"},
    {"2/bw_0_2", "es", "cero."},
    {"2/bw_1_1", "es", "uno,"},
    {"2/bw_1_2", "es", "uno."},
    {"2/bw_2_1", "es", "dos,"},
    {"2/bw_2_2", "es", "dos."},
    {"2/bw_3_1", "es", "tres,"},
    {"2/bw_3_2", "es", "tres."},
    {"2/bw_4_1", "es", "cuatro,"},
    {"2/bw_4_2", "es", "cuatro."},
    {"2/bw_5_1", "es", "cinco,"},
    {"2/bw_5_2", "es", "cinco."},
    {"2/bw_ganador", "es", "Se acabó el partido. El ganador es"},
    {"case_intro2", "es", "¡Bienvenidos al juego de los maletines! Veinticinco maletines, veinticinco premios y una banca que quiere tu maletín."},
    {"case_choose2", "es", "Elige el maletín que quieres quedarte."},
    {"case_begin2", "es", "Buena elección. Te quedas el maletín número"},
    {"casec0_2", "es", "0."},
    {"casec1_2", "es", "1."},
    {"casec2_2", "es", "2."},
    {"casec3_2", "es", "3."},
    {"casec4_2", "es", "4."},
    {"casec5_2", "es", "5."},
    {"casec6_2", "es", "6."},
    {"casec7_2", "es", "7."},
    {"casec8_2", "es", "8."},
    {"casec9_2", "es", "9."},
    {"casec10_2", "es", "10."},
    {"casec11_2", "es", "11."},
    {"casec12_2", "es", "12."},
    {"casec13_2", "es", "13."},
    {"casec14_2", "es", "14."},
    {"casec15_2", "es", "15."},
    {"casec16_2", "es", "16."},
    {"casec17_2", "es", "17."},
    {"casec18_2", "es", "18."},
    {"casec19_2", "es", "19."},
    {"casec20_2", "es", "20."},
    {"casec21_2", "es", "21."},
    {"casec22_2", "es", "22."},
    {"casec23_2", "es", "23."},
    {"casec24_2", "es", "24."},
    {"case_play2", "es", "Ahora, abramos los demás maletines. ¡Suerte!"},
    {"case_open12", "es", "¿Qué maletín vas a abrir?"},
    {"case_open22", "es", "Elige el siguiente maletín."},
    {"case_open32", "es", "Abramos otro."},
    {"case_open42", "es", "Escoge un maletín."},
    {"case_open52", "es", "¿Y ahora cuál?"},
    {"2cab1", "es", "1 kelmcoin!"},
    {"2cab7", "es", "7 kelmcoins!"},
    {"2cab9", "es", "9 kelmcoins!"},
    {"2cab10", "es", "10 kelmcoins!"},
    {"2cab13", "es", "13 kelmcoins!"},
    {"2cab25", "es", "25 kelmcoins!"},
    {"2cab50", "es", "50 kelmcoins!"},
    {"2cab69", "es", "69 kelmcoins!"},
    {"2cab100", "es", "100 kelmcoins!"},
    {"2cab500", "es", "500 kelmcoins!"},
    {"2cab1000", "es", "1000 kelmcoins!"},
    {"2cab7000", "es", "7000 kelmcoins!"},
    {"2cab15000", "es", "15000 kelmcoins!"},
    {"2cab25000", "es", "25000 kelmcoins!"},
    {"2cab40000", "es", "40000 kelmcoins!"},
    {"2cab50000", "es", "50000 kelmcoins!"},
    {"2cab75000", "es", "75000 kelmcoins!"},
    {"2cab100000", "es", "100000 kelmcoins!"},
    {"2cas1", "es", "1 salvavidas!"},
    {"2cas2", "es", "2 salvavidas!"},
    {"2cas3", "es", "3 salvavidas!"},
    {"2cas5", "es", "5 salvavidas!"},
    {"2cas10", "es", "10 salvavidas!"},
    {"2cas50", "es", "50 salvavidas!"},
    {"2cas69", "es", "69 salvavidas!"},
    {"case_coward2", "es", "¡Trato hecho! La banca compra tu maletín. Nunca sabrás lo que había dentro."},
    {"case_winning2", "es", "El momento de la verdad. ¡Abramos tu maletín!"},
    // The penalty shoot-out's commentary and the case game's presenter (pt).
    {"3/bw_intro1", "pt", "Boa noite e bem-vindos à disputa de pênaltis!"},
    {"3/bw_intro2", "pt", "Bem-vindos, torcedores! Esta noite, os pênaltis decidem tudo."},
    {"3/bw_intro3", "pt", "O estádio está lotado para a disputa de pênaltis desta noite!"},
    {"3/bw_team_1_1", "pt", "Leões Vermelhos,"},
    {"3/bw_team_1_2", "pt", "Leões Vermelhos."},
    {"3/bw_team_2_1", "pt", "Porto Azul,"},
    {"3/bw_team_2_2", "pt", "Porto Azul."},
    {"3/bw_team_3_1", "pt", "Falcões Verdes,"},
    {"3/bw_team_3_2", "pt", "Falcões Verdes."},
    {"3/bw_team_4_1", "pt", "Estrelas do Norte,"},
    {"3/bw_team_4_2", "pt", "Estrelas do Norte."},
    {"3/bw_team_5_1", "pt", "Cidade do Rio,"},
    {"3/bw_team_5_2", "pt", "Cidade do Rio."},
    {"3/bw_team_6_1", "pt", "Águias Douradas,"},
    {"3/bw_team_6_2", "pt", "Águias Douradas."},
    {"3/bw_team_7_1", "pt", "Lobos da Montanha,"},
    {"3/bw_team_7_2", "pt", "Lobos da Montanha."},
    {"3/bw_team_8_1", "pt", "União Costeira,"},
    {"3/bw_team_8_2", "pt", "União Costeira."},
    {"3/bw_team_9_1", "pt", "Tubarões Prateados,"},
    {"3/bw_team_9_2", "pt", "Tubarões Prateados."},
    {"3/bw_team_10_1", "pt", "Atlético Trovão,"},
    {"3/bw_team_10_2", "pt", "Atlético Trovão."},
    {"3/bw_vs", "pt", "contra"},
    {"3/bw_turn", "pt", "Próximo pênalti, para"},
    {"3/bw_where", "pt", "Onde você vai chutar? Setas esquerda e direita, depois Enter."},
    {"3/bw_dwhere", "pt", "Você está no gol. Para onde vai pular? Setas esquerda e direita, depois Enter."},
    {"3/bw_left", "pt", "Esquerda"},
    {"3/bw_center", "pt", "Centro"},
    {"3/bw_right", "pt", "Direita"},
    {"3/bw_prepara1", "pt", "O batedor ajeita a bola."},
    {"3/bw_prepara2", "pt", "Ele toma distância."},
    {"3/bw_prepara3", "pt", "O batedor olha para o gol."},
    {"3/bw_prepara4", "pt", "O árbitro apita."},
    {"3/bw_mal1", "pt", "Defendeu! Que defesa!"},
    {"3/bw_mal2", "pt", "O goleiro pega!"},
    {"3/bw_mal3", "pt", "Não é gol! O goleiro adivinhou!"},
    {"3/bw_cfalta1", "pt", "Para fora! A bola sai!"},
    {"3/bw_cfalta2", "pt", "Na trave! Não é gol!"},
    {"3/bw_cfalta3", "pt", "Errou! Por cima do travessão!"},
    {"3/bw_gol1", "pt", "Gol!"},
    {"3/bw_gol2", "pt", "Gol! No fundo da rede!"},
    {"3/bw_gol3", "pt", "É gol!"},
    {"3/bw_gol4", "pt", "Gol! O goleiro não teve chance!"},
    {"3/bw_gol5", "pt", "Que chute! Gol!"},
    {"3/bw_gol6", "pt", "Gol! No ângulo!"},
    {"3/bw_marc1", "pt", "O placar:"},
    {"3/bw_marc2", "pt", "Fica"},
    {"3/bw_marc3", "pt", "No placar:"},
    {"3/bw_0_1", "pt", "zero,"},
    {"3/bw_0_2", "pt", "zero."},
    {"3/bw_1_1", "pt", "um,"},
    {"3/bw_1_2", "pt", "um."},
    {"3/bw_2_1", "pt", "dois,"},
    {"3/bw_2_2", "pt", "dois."},
    {"3/bw_3_1", "pt", "três,"},
    {"3/bw_3_2", "pt", "três."},
    {"3/bw_4_1", "pt", "quatro,"},
    {"3/bw_4_2", "pt", "quatro."},
    {"3/bw_5_1", "pt", "cinco,"},
    {"3/bw_5_2", "pt", "cinco."},
    {"3/bw_ganador", "pt", "Fim de jogo. O vencedor é"},
    {"case_intro3", "pt", "Bem-vindos ao jogo das maletas! Vinte e cinco maletas, vinte e cinco prêmios e uma banca que quer a sua maleta."},
    {"case_choose3", "pt", "Escolha a maleta com que quer ficar."},
    {"case_begin3", "pt", "Boa escolha. Você fica com a maleta número"},
    {"casec0_3", "pt", "0."},
    {"casec1_3", "pt", "1."},
    {"casec2_3", "pt", "2."},
    {"casec3_3", "pt", "3."},
    {"casec4_3", "pt", "4."},
    {"casec5_3", "pt", "5."},
    {"casec6_3", "pt", "6."},
    {"casec7_3", "pt", "7."},
    {"casec8_3", "pt", "8."},
    {"casec9_3", "pt", "9."},
    {"casec10_3", "pt", "10."},
    {"casec11_3", "pt", "11."},
    {"casec12_3", "pt", "12."},
    {"casec13_3", "pt", "13."},
    {"casec14_3", "pt", "14."},
    {"casec15_3", "pt", "15."},
    {"casec16_3", "pt", "16."},
    {"casec17_3", "pt", "17."},
    {"casec18_3", "pt", "18."},
    {"casec19_3", "pt", "19."},
    {"casec20_3", "pt", "20."},
    {"casec21_3", "pt", "21."},
    {"casec22_3", "pt", "22."},
    {"casec23_3", "pt", "23."},
    {"casec24_3", "pt", "24."},
    {"case_play3", "pt", "Agora, vamos abrir as outras maletas. Boa sorte!"},
    {"case_open13", "pt", "Qual maleta você vai abrir?"},
    {"case_open23", "pt", "Escolha a próxima maleta."},
    {"case_open33", "pt", "Vamos abrir outra."},
    {"case_open43", "pt", "Escolha uma maleta."},
    {"case_open53", "pt", "E agora, qual?"},
    {"3cab1", "pt", "1 kelmcoin!"},
    {"3cab7", "pt", "7 kelmcoins!"},
    {"3cab9", "pt", "9 kelmcoins!"},
    {"3cab10", "pt", "10 kelmcoins!"},
    {"3cab13", "pt", "13 kelmcoins!"},
    {"3cab25", "pt", "25 kelmcoins!"},
    {"3cab50", "pt", "50 kelmcoins!"},
    {"3cab69", "pt", "69 kelmcoins!"},
    {"3cab100", "pt", "100 kelmcoins!"},
    {"3cab500", "pt", "500 kelmcoins!"},
    {"3cab1000", "pt", "1000 kelmcoins!"},
    {"3cab7000", "pt", "7000 kelmcoins!"},
    {"3cab15000", "pt", "15000 kelmcoins!"},
    {"3cab25000", "pt", "25000 kelmcoins!"},
    {"3cab40000", "pt", "40000 kelmcoins!"},
    {"3cab50000", "pt", "50000 kelmcoins!"},
    {"3cab75000", "pt", "75000 kelmcoins!"},
    {"3cab100000", "pt", "100000 kelmcoins!"},
    {"3cas1", "pt", "1 salva-vidas!"},
    {"3cas2", "pt", "2 salva-vidas!"},
    {"3cas3", "pt", "3 salva-vidas!"},
    {"3cas5", "pt", "5 salva-vidas!"},
    {"3cas10", "pt", "10 salva-vidas!"},
    {"3cas50", "pt", "50 salva-vidas!"},
    {"3cas69", "pt", "69 salva-vidas!"},
    {"case_coward3", "pt", "Negócio fechado! A banca compra a sua maleta. Você nunca saberá o que havia dentro."},
    {"case_winning3", "pt", "O momento da verdade. Vamos abrir a sua maleta!"},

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
  std::vector<Sound> sounds = kSounds;
  for (auto& sound : case_sounds()) sounds.push_back(std::move(sound));
  for (const auto& sound : sounds) {
    const auto path = out / (sound.name + ".ogg");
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
