// The glossary beside the locales holds one word per game thing in each language; no text the
// player hears or reads (locales, manual, list of changes) uses a word it rules out.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kAssets = fs::path(KELMORAN_SOURCE_DIR) / "assets";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    std::string part = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const auto first = part.find_first_not_of(' ');
    const auto last = part.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

struct Rule {
  std::string thing;
  std::string word;
  std::vector<std::string> ruled_out;
};

// The glossary's table: language -> its rules.
std::map<std::string, std::vector<Rule>> glossary() {
  std::map<std::string, std::vector<Rule>> out;
  std::ifstream in(kAssets / "locales" / "GLOSSARY.md");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| thing", 0) == 0) continue;
    const auto cells = split(line, '|');  // "", thing, language, word, ruled out, ""
    if (cells.size() < 6) continue;
    Rule r{cells[1], cells[3], {}};
    for (auto& w : split(cells[4], ','))
      if (!w.empty()) r.ruled_out.push_back(lower(w));
    out[cells[2]].push_back(std::move(r));
  }
  return out;
}

// What the player meets in one language: the locales' messages (comments and variable names
// left out), the manual and the list of changes; in lower case.
std::string texts_of(const std::string& lang) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(kAssets / "locales" / lang)) {
    if (entry.path().extension() != ".ftl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind('#', 0) == 0) continue;
      all += line + "\n";
    }
  }
  all += read(kAssets / "docs" / ("manual-" + lang + ".md")) + "\n";
  all += read(kAssets / "docs" / ("changes-" + lang + ".txt")) + "\n";
  std::string out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '$') {
      while (i + 1 < all.size() && (std::isalnum(static_cast<unsigned char>(all[i + 1])) || all[i + 1] == '_' || all[i + 1] == '-')) ++i;
      continue;
    }
    out += all[i];
  }
  return lower(out);
}

// A letter of a word: ASCII letters, and every byte of a non-ASCII character.
bool letter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalpha(u) || c == '-';
}

// Where the word stands whole, or with a plural ending ("s", "es"), in the text; npos if nowhere.
std::size_t find_word(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    if (at > 0 && letter(text[at - 1])) continue;
    std::size_t end = at + word.size();
    if (text.compare(end, 2, "es") == 0 && (end + 2 >= text.size() || !letter(text[end + 2]))) return at;
    if (text.compare(end, 1, "s") == 0 && (end + 1 >= text.size() || !letter(text[end + 1]))) return at;
    if (end >= text.size() || !letter(text[end])) return at;
  }
  return std::string::npos;
}

TEST(Glossary, NoTextUsesAWordTheGlossaryRulesOut) {
  const auto rules = glossary();
  ASSERT_EQ(rules.size(), 3u) << "en, es and pt each have their words";
  for (const auto& [lang, list] : rules) {
    const std::string texts = texts_of(lang);
    for (const auto& rule : list) {
      for (const auto& banned : rule.ruled_out) {
        const auto at = find_word(texts, banned);
        EXPECT_EQ(at, std::string::npos) << lang << ": \"" << banned << "\" names the " << rule.thing << ", which is \""
                                         << rule.word << "\": ..." << texts.substr(at == std::string::npos ? 0 : (at > 40 ? at - 40 : 0), 100);
      }
    }
  }
}

// The European Portuguese forms the glossary rules out, from its table under "Portuguese".
std::vector<std::string> european_forms() {
  std::vector<std::string> out;
  std::ifstream in(kAssets / "locales" / "GLOSSARY.md");
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) in_section = line.find("Portuguese") != std::string::npos;
    if (!in_section || line.rfind("| ", 0) != 0 || line.rfind("| European", 0) == 0) continue;
    const auto cells = split(line, '|');  // "", European forms, Brazilian form, ""
    if (cells.size() != 4) continue;
    for (auto& w : split(cells[1], ','))
      if (!w.empty()) out.push_back(lower(w));
  }
  return out;
}

// The Portuguese voice is Brazilian: no text the player meets mixes in a European form.
TEST(Glossary, PortugueseIsBrazilianThroughout) {
  const auto forms = european_forms();
  ASSERT_GT(forms.size(), 20u) << "the glossary lists the European forms";
  const std::string texts = texts_of("pt");
  for (const auto& form : forms) {
    const auto at = find_word(texts, form);
    EXPECT_EQ(at, std::string::npos) << "pt: \"" << form << "\" is European Portuguese: ..."
                                     << texts.substr(at == std::string::npos ? 0 : (at > 40 ? at - 40 : 0), 100);
  }
}

TEST(Glossary, WordsMatchWholeWithTheirPlural) {
  EXPECT_NE(find_word("te quedan 2 escudos.", "escudo"), std::string::npos);
  EXPECT_NE(find_word("um escudo", "escudo"), std::string::npos);
  EXPECT_EQ(find_word("salva-vidas", "salvavidas"), std::string::npos);
  EXPECT_EQ(find_word("escudero", "escudo"), std::string::npos);
  EXPECT_EQ(find_word("proteções", "proteção"), std::string::npos);  // an inflection the glossary must list itself
  EXPECT_NE(find_word("uma proteção,", "proteção"), std::string::npos);
  // Phrases match whole too: a contraction before a possessive is Brazilian as well.
  EXPECT_NE(find_word("escolha a sua maleta", "a sua"), std::string::npos);
  EXPECT_EQ(find_word("na sua maleta", "a sua"), std::string::npos);
  EXPECT_EQ(find_word("para ler", "a ler"), std::string::npos);
  EXPECT_NE(find_word("entre num jogo", "num"), std::string::npos);
  EXPECT_EQ(find_word("um número", "num"), std::string::npos);
}

}  // namespace
