// The game's texts: every language defines the same keys, each with the same variables, and
// the whole locales folder loads without a warning. A key missing from one language would be
// spoken to its players as the raw key.
#include "i18n/i18n.hpp"
#include "i18n/parser.hpp"
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace ast = quorvane::i18n::ast;

namespace {

// Root of the per-language folders. Each name in kLanguages must be a subfolder here, and both
// tests read the files straight from the source tree.
const fs::path kLocales = fs::path(KELMORAN_SOURCE_DIR) / "assets" / "locales";
// "en" is the reference language in the key comparison. The test also hardcodes {"es", "pt"}, so a
// language added here must be added there too.
const char* const kLanguages[] = {"en", "es", "pt"};

using Vars = std::set<std::string>;

// Declared ahead because the two overloads recurse into each other. A pattern holds placeables,
// and a select expression holds patterns in its variants.
void collect(const ast::Pattern& p, Vars& out);

// Adds every variable name an expression reaches. It recurses into the positional arguments of a
// function call, a select's selector and each variant's pattern, and a nested placeable's
// expression. Any other alternative adds nothing.
void collect(const ast::Expression& e, Vars& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ast::VariableReference>) {
          out.insert(v.id.name);
        } else if constexpr (std::is_same_v<T, ast::FunctionReference>) {
          for (const auto& a : v.arguments.positional) collect(a, out);
        } else if constexpr (std::is_same_v<T, ast::SelectExpression>) {
          collect(*v.selector, out);
          for (const auto& var : v.variants) collect(var.value, out);
        } else if constexpr (std::is_same_v<T, ast::Placeable>) {
          collect(*v.expression, out);
        }
      },
      e.value);
}

// Only placeable elements are walked, because plain text elements cannot hold a variable.
void collect(const ast::Pattern& p, Vars& out) {
  for (const auto& el : p.elements)
    if (const auto* pl = std::get_if<ast::Placeable>(&el)) collect(*pl->expression, out);
}

// Every key of a file ("id", "-term", "id.attr") with the variables its text uses.
std::map<std::string, Vars> keys_of(const fs::path& file, std::vector<std::string>& problems) {
  // Read in binary so the parser gets the file's bytes unchanged, with no newline translation.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Parse errors become problems instead of stopping the test. Whatever did parse still yields
  // keys, so one bad entry does not hide the comparison of the others.
  const auto parsed = quorvane::i18n::parse(ss.str());
  for (const auto& e : parsed.errors) problems.push_back(file.string() + ": " + quorvane::i18n::debug_string(e));
  std::map<std::string, Vars> keys;
  // Records an entry under its id, and each attribute as a separate key "id.attr". For example,
  // "hello = Hi { $name }" with ".title = { $n }" gives "hello" → {name} and "hello.title" → {n}.
  // A repeated id is reported, and its variables merge into the same set.
  auto add = [&](const std::string& id, const ast::Pattern* value, const std::vector<ast::Attribute>& attrs) {
    // The check must come before keys[id], because operator[] would create the entry and every id
    // would then look defined twice.
    if (keys.count(id)) problems.push_back(file.string() + ": " + id + " defined twice");
    Vars& vars = keys[id];
    if (value) collect(*value, vars);
    for (const auto& a : attrs) collect(a.value, keys[id + "." + a.id.name]);
  };
  for (const auto& entry : parsed.resource.body) {
    // A message may have only attributes. Then its id maps to an empty set and only its attribute
    // keys carry variables.
    if (const auto* m = std::get_if<ast::Message>(&entry)) add(m->id.name, m->value ? &*m->value : nullptr, m->attributes);
    // Terms are prefixed with "-" so that a term and a message sharing a name stay distinct keys.
    if (const auto* t = std::get_if<ast::Term>(&entry)) add("-" + t->id.name, &t->value, t->attributes);
  }
  return keys;
}

// Formats a variable set for the failure text. For example, {count, name} becomes "{ $count $name
// }" and an empty set becomes "{ }".
std::string describe(const Vars& v) {
  std::string out = "{";
  for (const auto& s : v) out += " $" + s;
  return out + " }";
}

}  // namespace

TEST(GameLocales, EveryLanguageHasTheSameKeysWithTheSameVariables) {
  // The union of file names over all languages. A file present in only one folder is still
  // visited, and it is then reported missing from the others.
  std::set<std::string> areas;
  for (const char* lang : kLanguages) {
    ASSERT_TRUE(fs::is_directory(kLocales / lang)) << lang;
    for (const auto& f : fs::directory_iterator(kLocales / lang))
      if (f.path().extension() == ".ftl") areas.insert(f.path().filename().string());
  }
  // At least one language must have app.ftl, so an empty or misplaced folder cannot pass with
  // nothing compared.
  ASSERT_TRUE(areas.count("app.ftl"));
  std::vector<std::string> problems;
  for (const auto& area : areas) {
    std::map<std::string, std::map<std::string, Vars>> by_lang;
    for (const char* lang : kLanguages) {
      const fs::path file = kLocales / lang / area;
      // A missing file leaves no entry in by_lang. The lookups below then create an empty map for
      // it, so every key of the other side is also reported.
      if (!fs::exists(file)) {
        problems.push_back(file.string() + " is missing");
        continue;
      }
      by_lang[lang] = keys_of(file, problems);
    }
    // When en lacks this file, operator[] gives an empty map and every es or pt key is reported as
    // lacking in en.
    const auto& en = by_lang["en"];
    // The comparison runs both ways. Keys and variables of en are checked against each language,
    // then each language's extra keys against en.
    for (const char* lang : {"es", "pt"}) {
      const auto& other = by_lang[lang];
      for (const auto& [key, vars] : en) {
        const auto it = other.find(key);
        if (it == other.end()) {
          problems.push_back(std::string(lang) + "/" + area + " lacks " + key);
        } else if (it->second != vars) {
          problems.push_back(std::string(lang) + "/" + area + " " + key + " uses " + describe(it->second) +
                             ", en uses " + describe(vars));
        }
      }
      for (const auto& [key, vars] : other)
        if (!en.count(key)) problems.push_back("en/" + area + " lacks " + key + " (defined in " + lang + ")");
    }
  }
  // All problems are joined into one failure message, so a single run lists every gap instead of
  // stopping at the first.
  std::string all;
  for (const auto& p : problems) all += "\n  " + p;
  EXPECT_TRUE(problems.empty()) << all;
}

TEST(GameLocales, LoadWithoutAWarningAndNameTheirLanguage) {
  std::vector<std::string> warnings;
  // Counts any record whose level compares at or below Warn, except Off, while the locales load.
  quorvane::log::set_sink([&warnings](const quorvane::log::Record& r) {
    if (r.level <= quorvane::log::Level::Warn && r.level != quorvane::log::Level::Off) warnings.push_back(r.message);
  });
  auto i18n = quorvane::i18n::I18n::load(kLocales, "en");
  // The sink is removed before the assertions and before the captured local vector goes out of
  // scope.
  quorvane::log::set_sink(nullptr);
  std::string all;
  for (const auto& w : warnings) all += "\n  " + w;
  EXPECT_TRUE(warnings.empty()) << all;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"en", "English"}, {"es", "Español"}, {"pt", "Português"}};
  // The native names are listed in folder order en, es, pt.
  EXPECT_EQ(i18n.available(), expected);
  for (const char* lang : kLanguages) {
    // Every language must be selectable and must resolve the same window title.
    ASSERT_TRUE(i18n.set_locale(lang));
    EXPECT_EQ(i18n.t("window-title"), "Kelmoran");
  }
}
