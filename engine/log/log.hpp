#pragma once
// A small leveled logger: one record per line on stderr (time, level, target, message).
// The filter reads "level[,target=level]*"; the longest "::" prefix of a target wins.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Parses a level word ("error", "warn", "info", "debug", "trace", "off"); case-insensitive.
bool parse_level(std::string_view word, Level& out);

// A parsed filter. Unknown words are skipped so a typo never silences the whole log.
class Filter {
public:
  static Filter parse(std::string_view spec);
  Level level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const;

private:
  Level default_ = Level::Info;
  std::vector<std::pair<std::string, Level>> rules_;
};

enum class Style : std::uint8_t { Auto, Always, Never };
Style parse_style(const char* value);

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Installs the process logger. Returns false when one is already installed (the caller ignores it).
bool install(Filter filter, Style style);
bool installed();
// Replaces the filter of the installed logger (tests).
void set_filter(Filter filter);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
void flush();

// Every record that passes the filter is also handed to the sink (tests read the log through it).
using Sink = std::function<void(const Record&)>;
void set_sink(Sink sink);

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace quorvane::log
