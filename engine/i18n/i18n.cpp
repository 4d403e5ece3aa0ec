#include "i18n/i18n.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace quorvane::i18n {

I18n I18n::load(const std::filesystem::path& folder, const std::string& fallback) {
  I18n out;
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    std::error_code dir_ec;
    if (std::filesystem::is_directory(p, dir_ec) || p.extension() == ".ftl") {
      const std::string stem = p.stem().string();
      if (!stem.empty()) out.available_.push_back(stem);
    }
  }
  if (out.available_.empty()) {
    log::warn("quorvane::i18n", "i18n: no locales found in {}", folder.string());
    out.available_.push_back("en");
  }
  const bool has_fallback = std::find(out.available_.begin(), out.available_.end(), fallback) != out.available_.end();
  out.fallback_ = has_fallback ? fallback : out.available_.front();
  out.current_ = out.fallback_;
  return out;
}

bool I18n::set_locale(const std::string& code) {
  if (std::find(available_.begin(), available_.end(), code) == available_.end()) return false;
  current_ = code;
  return true;
}

std::string I18n::system_locale() const {
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : vars) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    s = s.substr(0, s.find('.'));
    if (std::find(available_.begin(), available_.end(), s) != available_.end()) return s;
    s = s.substr(0, s.find_first_of("_-"));
    if (std::find(available_.begin(), available_.end(), s) != available_.end()) return s;
    return fallback_;
  }
  return fallback_;
}

std::vector<std::pair<std::string, std::string>> I18n::available() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& code : available_) out.emplace_back(code, code);
  return out;
}

std::string I18n::t_args(const std::string& key, const Args&) const {
  log::debug("quorvane::i18n", "i18n: missing key \"{}\"", key);
  return key;
}

}  // namespace quorvane::i18n
