/*
 * Loads locale bundles from a folder and answers lookups through a fixed chain of bundles. load
 * walks the folder's entries in sorted order, reads each .ftl file or folder of .ftl files, and
 * parses them into one Bundle per entry stem; parse errors and duplicate ids are logged, never
 * fatal. It then builds the engine layer from the built-in sources. t_args turns the argument list
 * into a map and tries format on the current and fallback locales' game and engine bundles, then
 * engine "en", returning the key itself when none has the message.
 */
#include "i18n/i18n.hpp"

#include "base/case.hpp"
#include "base/utf8.hpp"
#include "i18n/builtin.hpp"
#include "i18n/parser.hpp"
#include "log/log.hpp"
#include "storage/durable.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <system_error>

namespace quorvane::i18n {
namespace {

constexpr std::string_view kTarget = "quorvane::i18n";

namespace fs = std::filesystem;

// The name up to its last dot; a name whose only dot leads it is taken whole.
std::string stem_of(const std::string& name) {
  // With no dot, or only a leading one (".hidden"), the whole name is kept; "en.ftl" gives "en"
  // and a folder "pt-BR" stays "pt-BR".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Whether the name ends in ".ftl" after a non-empty stem.
bool is_ftl_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // ".ftl" alone has its dot at 0 and is refused; "a.b.ftl" passes since only the last dot counts.
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "ftl";
}

// A locale file is read as UTF-8 text of bounded size: anything else is skipped, with a warning
// so that a translator learns why the language is missing.
std::optional<std::string> read_source(const fs::path& path) {
  std::error_code ec;
  // Missing paths, directories and anything else that is not a regular file yield nothing, without
  // a warning.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto text = storage::read_file(path, kMaxFtlBytes);
  if (!text) {
    // Only an EFBIG error is logged; every other read failure skips the file quietly.
    if (text.error().code == EFBIG) log::warn(kTarget, "i18n: {}: {}; skipped", path.string(), text.error().text);
    return std::nullopt;
  }
  if (!base::is_valid_utf8(*text)) {
    log::warn(kTarget, "i18n: {}: not UTF-8 text; skipped", path.string());
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // On an iteration error the loop stops and the entries gathered so far are still returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // Sorting fixes the load order whatever the directory returns; a folder "en" sorts before
  // "en.ftl", so the file is loaded later.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sources_of(const fs::path& entry) {
  std::vector<std::string> sources;
  std::error_code ec;
  // A folder contributes only its direct .ftl children, in sorted order; nothing deeper is
  // searched.
  if (fs::is_directory(entry, ec)) {
    for (const auto& inner : sorted_entries(entry)) {
      if (!is_ftl_name(inner.filename().string())) continue;
      if (auto text = read_source(inner)) sources.push_back(std::move(*text));
    }
  } else if (is_ftl_name(entry.filename().string())) {
    if (auto text = read_source(entry)) sources.push_back(std::move(*text));
  }
  return sources;
}

ArgMap to_arg_map(const Args& args) {
  ArgMap out;
  // A repeated argument name keeps its last value.
  for (const auto& arg : args) out.insert_or_assign(arg.name, arg.value);
  return out;
}

}  // namespace

Bundle new_bundle(const LanguageId& locale) { return Bundle(locale); }

std::optional<std::string> preferred_system_locale() {
  std::string raw;
  // Only the first colon-separated entry is used: "pt_BR:en" gives "pt_BR"; an empty first entry
  // falls through to the other variables.
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    raw = language;
    raw = raw.substr(0, raw.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!raw.empty()) break;
    if (const char* v = std::getenv(name); v && *v) raw = v;
  }
  // "pt_BR.UTF-8@euro" becomes "pt_BR" here and "pt-BR" after the underscore swap below.
  raw = raw.substr(0, raw.find_first_of(".@"));
  if (raw.empty() || raw == "C" || raw == "POSIX") return std::nullopt;
  std::replace(raw.begin(), raw.end(), '_', '-');
  return raw;
}

I18n I18n::load(const fs::path& folder, std::string_view fallback) {
  I18n out;
  std::map<std::string, fs::path, std::less<>> loaded_from;
  for (const auto& entry : sorted_entries(folder)) {
    const std::string stem = stem_of(entry.filename().string());
    if (!base::is_valid_utf8(stem)) continue;
    std::vector<std::string> sources = sources_of(entry);
    // Entries that give no readable source (other files, empty folders) are dropped before the
    // stem is parsed, so they raise no warning.
    if (sources.empty()) continue;
    // The stem itself, not the canonical id, becomes the key, so "pt_BR" and "pt-BR" make two
    // separate bundles.
    const auto id = LanguageId::parse(stem);
    if (!id) {
      log::warn(kTarget, "i18n: {} is not a language id", debug_quote(stem));
      continue;
    }
    Bundle bundle = new_bundle(*id);
    for (const auto& source : sources) {
      ParseResult parsed = parse(source);
      // Parse errors only warn; whatever resource the parser produced is still added.
      for (const auto& error : parsed.errors) log::warn(kTarget, "i18n: {}: parse error {}", stem, debug_string(error));
      auto resource = std::make_shared<const ast::Resource>(std::move(parsed.resource));
      for (const auto& error : bundle.add_resource(std::move(resource))) log::warn(kTarget, "i18n: {}: {}", stem, error);
    }
    // When a folder and a file share a stem, the later one in sort order replaces the earlier
    // bundle whole, and the warning names both paths.
    if (auto prev = loaded_from.find(stem); prev != loaded_from.end()) {
      log::warn(kTarget, "i18n: {}: {} replaces the locale loaded from {}", stem, entry.string(), prev->second.string());
    }
    loaded_from.insert_or_assign(stem, entry);
    out.bundles_.insert_or_assign(stem, std::move(bundle));
    out.available_.push_back(stem);
  }
  // An empty folder still yields an empty "en" bundle, so fallback_ and current_ name a game
  // bundle and lookups fall through to the engine layer.
  if (out.bundles_.empty()) {
    log::warn(kTarget, "i18n: no locales found in {}", folder.string());
    out.bundles_.insert_or_assign("en", new_bundle(*LanguageId::parse("en")));
    out.available_.emplace_back("en");
  }
  // An unknown fallback code gives way to the first loaded code in sorted order.
  out.fallback_ = out.bundles_.count(fallback) != 0 ? std::string(fallback) : out.available_.front();
  out.current_ = out.fallback_;

  for (const std::string_view code : kBuiltinLocales) {
    Bundle bundle = new_bundle(*LanguageId::parse(code));
    ParseResult parsed = parse(builtin_source(code));
    // These checks run only in debug builds; otherwise built-in parse errors and clashes are
    // ignored.
    assert(parsed.errors.empty() && "engine locale parses");
    const auto clashes = bundle.add_resource(std::make_shared<const ast::Resource>(std::move(parsed.resource)));
    assert(clashes.empty() && "engine locale has no duplicate keys");
    (void)clashes;
    out.engine_.insert_or_assign(std::string(code), std::move(bundle));
  }
  return out;
}

bool I18n::set_locale(std::string_view code) {
  // Exact match only: no case folding or primary-language step, unlike system_locale_for.
  if (bundles_.find(code) == bundles_.end()) return false;
  current_ = std::string(code);
  return true;
}

std::string I18n::system_locale() const { return system_locale_for(preferred_system_locale()); }

std::string I18n::system_locale_for(std::optional<std::string_view> os_locale) const {
  if (!os_locale) return fallback_;
  const std::string lower = base::ascii_lower(*os_locale);
  // "pt-BR" is tried as "pt-br", then as "pt", then the fallback is returned.
  if (bundles_.count(lower) != 0) return lower;
  const std::string primary = lower.substr(0, lower.find_first_of("_-"));
  if (bundles_.count(primary) != 0) return primary;
  return fallback_;
}

std::vector<std::pair<std::string, std::string>> I18n::available() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& code : available_) {
    std::optional<std::string> name;
    // The name comes only from the game bundle, formatted without arguments; a locale without
    // "locale-name" shows its code.
    if (const Bundle* b = game_bundle(code)) name = format(*b, "locale-name", nullptr);
    out.emplace_back(code, name ? *name : code);
  }
  return out;
}

const Bundle* I18n::game_bundle(std::string_view code) const {
  const auto it = bundles_.find(code);
  return it == bundles_.end() ? nullptr : &it->second;
}

const Bundle* I18n::engine_bundle(std::string_view code) const {
  const auto it = engine_.find(code);
  return it == engine_.end() ? nullptr : &it->second;
}

std::string I18n::t_args(std::string_view key, const Args& args) const {
  const ArgMap map = to_arg_map(args);
  // Missing bundles come back null and are skipped; when current and fallback match, the same
  // bundles are tried twice with the same result.
  const Bundle* chain[] = {game_bundle(current_), engine_bundle(current_), game_bundle(fallback_),
                           engine_bundle(fallback_), engine_bundle("en")};
  for (const Bundle* bundle : chain) {
    if (!bundle) continue;
    if (auto text = format(*bundle, key, &map)) return *text;
  }
  log::debug(kTarget, "i18n: missing key {}", debug_quote(key));
  // The key itself is shown, so a missing message stays visible in the interface.
  return std::string(key);
}

std::optional<std::string> I18n::format(const Bundle& bundle, std::string_view id, const ArgMap* args) {
  const ast::Pattern* pattern = nullptr;
  const auto dot = id.find('.');
  // The message name ends at the first dot; "menu.title" looks for attribute "title" of "menu",
  // and if "menu" exists but lacks it the result is none, without trying "menu.title" as a whole
  // id.
  const ast::Message* message = dot == std::string_view::npos ? nullptr : bundle.message(id.substr(0, dot));
  if (message) {
    const std::string_view attr = id.substr(dot + 1);
    for (const auto& a : message->attributes)
      if (a.id.name == attr) pattern = &a.value;
  } else {
    // With no dot, or no message named by the prefix, the whole id is taken as a message name.
    message = bundle.message(id);
    if (message && message->value) pattern = &*message->value;
  }
  if (!pattern) return std::nullopt;
  std::vector<std::string> errors;
  std::string text = bundle.format_pattern(*pattern, args, errors);
  // Formatting errors are only logged at debug level; the text, with its placeholders, is still
  // returned.
  for (const auto& error : errors) log::debug(kTarget, "i18n: {}: {}", id, error);
  return text;
}

}  // namespace quorvane::i18n
