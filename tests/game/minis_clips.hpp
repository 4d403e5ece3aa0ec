/*
 * Builds the lists of clip names that the mini-game tests register or expect to be played, from
 * fixed names and stems with counts. numbered appends 1 to count to a stem. football_words and
 * football_effects use it for the match's two sets, and case_words builds the presenter's set for
 * one variant digit. Each function returns a new vector and keeps no state, so the lists can be
 * built as often as needed.
 */
#pragma once
// The penalty shoot-out's clips: the commentator's words, recorded in each language's folder, and
// the match's effects (crowd, kicks, dives, anthems), kept only in the first folder, which every
// language falls back to.

#include <string>
#include <vector>

namespace minis_clips {

// For example, numbered("bw_gol", 3) gives bw_gol1, bw_gol2 and bw_gol3. A count of 0 or less
// gives an empty list.
inline std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> out;
  for (int n = 1; n <= count; ++n) out.push_back(stem + std::to_string(n));
  return out;
}

// Holds 62 names: 8 fixed, 22 numbered from the six stems (3+4+3+3+6+3), and 20 plus 12 from the
// two loops below.
inline std::vector<std::string> football_words() {
  std::vector<std::string> out = {"bw_vs", "bw_turn", "bw_where", "bw_dwhere", "bw_left", "bw_center", "bw_right",
                                  "bw_ganador"};
  for (const auto& [stem, count] : std::vector<std::pair<std::string, int>>{
           {"bw_intro", 3}, {"bw_prepara", 4}, {"bw_mal", 3}, {"bw_cfalta", 3}, {"bw_gol", 6}, {"bw_marc", 3}}) {
    for (auto& n : numbered(stem, count)) out.push_back(n);
  }
  // Ten teams and the numbers 0 to 5 each get two names, suffixed _1 and _2.
  for (int t = 1; t <= 10; ++t) {
    out.push_back("bw_team_" + std::to_string(t) + "_1");
    out.push_back("bw_team_" + std::to_string(t) + "_2");
  }
  for (int g = 0; g <= 5; ++g) {
    out.push_back("bw_" + std::to_string(g) + "_1");
    out.push_back("bw_" + std::to_string(g) + "_2");
  }
  return out;
}

// Holds 42 names: the 2 fixed ones plus 40 numbered (4+2+3+3+7+4+7+10).
inline std::vector<std::string> football_effects() {
  std::vector<std::string> out = {"bw_background", "bw_ganar"};
  for (const auto& [stem, count] : std::vector<std::pair<std::string, int>>{{"bw_chuta", 4},
                                                                           {"bw_portero", 2},
                                                                           {"bw_parar", 3},
                                                                           {"bw_paradon", 3},
                                                                           {"bw_falta", 7},
                                                                           {"bw_falton", 4},
                                                                           {"bw_sgol", 7},
                                                                           {"bw_himno", 10}}) {
    for (auto& n : numbered(stem, count)) out.push_back(n);
  }
  return out;
}

// The case game's presenter in variant v: the digit is part of each name.
inline std::vector<std::string> case_words(int v) {
  // The digit sits in three places. It is a suffix on the named clips ("case_intro2"), after an
  // underscore on "casec0_2" to "casec24_2", and a prefix on "2cab100" and "2cas5".
  const std::string d = std::to_string(v);
  std::vector<std::string> out = {"case_intro" + d, "case_choose" + d, "case_begin" + d, "case_play" + d,
                                  "case_coward" + d, "case_winning" + d};
  for (int n = 0; n < 25; ++n) out.push_back("casec" + std::to_string(n) + "_" + d);
  for (int r = 1; r <= 5; ++r) out.push_back("case_open" + std::to_string(r) + d);
  // Eighteen amounts, each a name of the form "<digit>cab<amount>".
  for (int a : {1, 7, 9, 10, 13, 25, 50, 69, 100, 500, 1000, 7000, 15000, 25000, 40000, 50000, 75000, 100000}) {
    out.push_back(d + "cab" + std::to_string(a));
  }
  for (int a : {1, 2, 3, 5, 10, 50, 69}) out.push_back(d + "cas" + std::to_string(a));
  return out;
}

}  // namespace minis_clips
