/*
 * Holds one process-wide logger state: the filter, the colour choice and an optional sink. install
 * sets the filter and colour once, and set_filter and set_sink replace parts of the state later.
 * The emit templates ask enabled under the state mutex. write then builds one timestamped line
 * with control characters escaped, sends it to stderr, and passes the same escaped text to the
 * sink under the sink's own lock. Filter::parse turns a comma-separated spec into a default level
 * and a list of prefix rules, and level_for picks the longest prefix that covers a target.
 */
#include "log/log.hpp"

#include "base/case.hpp"

#include <fmt/chrono.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace quorvane::log {
namespace {

// Only spaces and tabs are stripped, from both ends. An all-blank input becomes empty, and
// Filter::parse then skips it as an item.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "a::b" covers "a::b" and "a::b::c", never "a::bc".
bool covers(std::string_view prefix, std::string_view target) {
  // With prefix "net", target "net::tcp" passes because the next two characters are "::", while
  // "network" fails because they are "wo".
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// mutex guards installed, filter and colour, and sink_mutex guards only the sink. Before install
// the filter is "info" and colour is off, so early records still reach stderr.
struct State {
  std::mutex mutex;
  bool installed = false;
  Filter filter = Filter::parse("info");
  bool colour = false;
  // The sink has a lock of its own, held while it runs, so that once set_sink returns the old
  // sink is no longer running on any thread (a test's collector may go away right after).
  // Recursive: a sink may log.
  std::recursive_mutex sink_mutex;
  Sink sink;
};

State& state() {
  static State* s = new State();  // never destroyed: workers may log during exit
  return *s;
}

// The default branch returns an empty prefix, so Off and any unlisted value get no colour.
const char* colour_of(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    default: return "";
  }
}

// One record is one line: control characters in a message (a server's text, a file name) are
// written as escapes so nothing can forge or split records.
std::string escape_controls(std::string_view message) {
  // Newline, carriage return and tab become letter escapes. Other bytes below 0x20, and 0x7f,
  // become a backslash, x and two lowercase hex digits. Bytes from 0x80 up pass through unchanged,
  // so multibyte UTF-8 text stays as it is.
  std::string out;
  out.reserve(message.size());
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += ch;
  }
  return out;
}

}  // namespace

// The default branch covers Off and any value outside the enum.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF";
  }
}

// The word is trimmed and lowercased before matching, and "warning" is accepted as "warn". When it
// returns false, out is left untouched.
bool parse_level(std::string_view word, Level& out) {
  const std::string w = base::ascii_lower(trim(word));
  if (w == "off") out = Level::Off;
  else if (w == "error") out = Level::Error;
  else if (w == "warn" || w == "warning") out = Level::Warn;
  else if (w == "info") out = Level::Info;
  else if (w == "debug") out = Level::Debug;
  else if (w == "trace") out = Level::Trace;
  else return false;
  return true;
}

// For "debug, net=warn, ui" this gives default Debug and the rules (net, Warn) and (ui, Trace).
// Empty items and items like "x=loud" or "x=" are dropped. A later bare level word overrides an
// earlier one.
Filter Filter::parse(std::string_view spec) {
  Filter f;
  while (true) {
    const auto comma = spec.find(',');
    const std::string_view item = trim(spec.substr(0, comma));
    if (!item.empty()) {
      const auto eq = item.find('=');
      Level level{};
      if (eq == std::string_view::npos) {
        if (parse_level(item, level)) {
          f.default_ = level;
        } else {
          // A bare target name enables everything for it.
          f.rules_.emplace_back(std::string(item), Level::Trace);
        }
      } else if (parse_level(item.substr(eq + 1), level)) {
        f.rules_.emplace_back(std::string(trim(item.substr(0, eq))), level);
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  return f;
}

// The longest covering prefix wins, and ">=" lets a later duplicate rule replace an earlier one.
// With rules (net, Warn) and (net::tcp, Trace), "net::tcp::conn" gets Trace, "net::udp" gets Warn
// and "ui" gets the default.
Level Filter::level_for(std::string_view target) const {
  Level best = default_;
  std::size_t best_len = 0;
  bool found = false;
  for (const auto& [prefix, level] : rules_) {
    if (covers(prefix, target) && (!found || prefix.size() >= best_len)) {
      best = level;
      best_len = prefix.size();
      found = true;
    }
  }
  return best;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Levels compare by number (Error 1 to Trace 5), so Debug (4) passes a Warn (2) threshold only
  // if 4 <= 2, which fails. An Off threshold of 0 blocks everything, and Off records never pass.
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(level_for(target));
}

// Matching is exact and case-sensitive. Null, or any other word, gives Auto.
Style parse_style(const char* value) {
  if (value == nullptr) return Style::Auto;
  const std::string_view v(value);
  if (v == "always") return Style::Always;
  if (v == "never") return Style::Never;
  return Style::Auto;
}

bool install(Filter filter, Style style) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A second install changes nothing, so the first filter and style stay in place.
  if (s.installed) return false;
  s.installed = true;
  s.filter = std::move(filter);
  // Auto adds colour only when stderr is a terminal.
  s.colour = style == Style::Always || (style == Style::Auto && isatty(STDERR_FILENO) == 1);
  return true;
}

bool installed() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.installed;
}

void set_filter(Filter filter) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.filter.enabled(level, target);
}

void set_sink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.sink_mutex);
  s.sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  State& s = state();
  // The state mutex is released before formatting and before calling the sink, so a sink that logs
  // can take it again through enabled.
  bool colour = false;
  {
    std::lock_guard lock(s.mutex);
    colour = s.colour;
  }
  const std::string text = escape_controls(message);
  const auto now = std::chrono::system_clock::now();
  // These are the milliseconds within the current second, printed after the floored seconds, for
  // example "12:00:05.042". The level is left-padded to five characters, so "INFO" lines up with
  // "ERROR".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::string line;
  if (colour) {
    line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z {}{:<5}\x1b[0m {}: {}\n",
                       std::chrono::floor<std::chrono::seconds>(now), ms.count(), colour_of(level),
                       level_name(level), target, text);
  } else {
    line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z {:<5} {}: {}\n", std::chrono::floor<std::chrono::seconds>(now),
                       ms.count(), level_name(level), target, text);
  }
  // The line reaches stderr before the sink lock is taken. The sink's Record carries the escaped
  // text, without the timestamp or colour.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::lock_guard lock(s.sink_mutex);
  if (s.sink) s.sink(Record{level, std::string(target), text});
}

void flush() { std::fflush(stderr); }

}  // namespace quorvane::log
