/*
 * Texts are trees of raw strings, keyed messages and separated lists, turned into words only when
 * resolve is called. Lists and nested arguments are resolved recursively with the same
 * localisation, and arguments become i18n values in the order they were added. duration and
 * megabytes build the spoken forms of times and sizes, and from_code maps a locale code to one of
 * the game's languages.
 */
#include "text.hpp"

#include "app/ctx.hpp"
#include "base/case.hpp"
#include "base/saturating.hpp"

#include <array>
#include <cmath>

namespace kelmoran::text {

Arg::Nested::Nested(Text t) : value(std::make_unique<Text>(std::move(t))) {}
// A deep copy: the nested text is copied into a new allocation, never shared.
Arg::Nested::Nested(const Nested& other) : value(std::make_unique<Text>(*other.value)) {}
Arg::Nested& Arg::Nested::operator=(const Nested& other) {
  if (this != &other) value = std::make_unique<Text>(*other.value);
  return *this;
}
Arg::Nested::~Nested() = default;

Arg Arg::text(Text t) { return Arg(Nested(std::move(t))); }

Text Text::arg(std::string_view name, Arg value) && {
  if (auto* k = std::get_if<Key>(&v_)) k->args.emplace_back(std::string(name), std::move(value));
  return std::move(*this);
}

std::string Text::resolve(const quorvane::i18n::I18n& i18n) const {
  if (const auto* r = std::get_if<Raw>(&v_)) return r->text;
  if (const auto* l = std::get_if<List>(&v_)) {
    std::string out;
    bool first = true;
    for (const auto& item : l->items) {
      std::string part = item.resolve(i18n);
      // An empty part leaves no doubled or dangling separator behind.
      if (part.empty()) continue;
      if (!first) out += l->sep;
      out += part;
      first = false;
    }
    return out;
  }
  const auto& k = std::get<Key>(v_);
  quorvane::i18n::Args args;
  args.reserve(k.args.size());
  for (const auto& [name, value] : k.args) {
    std::visit(
        [&, &name = name](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Arg::Number>) {
            args.push_back({name, quorvane::i18n::Value(quorvane::i18n::Number{v.value, {}, v.exact})});
          } else if constexpr (std::is_same_v<V, Arg::String>) {
            args.push_back({name, quorvane::i18n::Value(v.value)});
          } else {
            args.push_back({name, quorvane::i18n::Value(v.get().resolve(i18n))});
          }
        },
        value.value());
  }
  return i18n.t_args(k.key, args);
}

std::string Text::resolve(const quorvane::Ctx& ctx) const { return resolve(ctx.i18n); }

Text tr(std::string_view key) { return Text(Text::Key{std::string(key), {}}); }

std::uint64_t megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  // Rounds to the nearest, half up: 1,572,864 bytes (1.5 MB) gives 1 + 1 = 2, and anything under
  // half a megabyte gives 0, which becomes 1.
  const std::uint64_t whole = bytes / kMegabyte + (bytes % kMegabyte >= kMegabyte / 2 ? 1 : 0);
  return whole == 0 ? 1 : whole;
}

Text duration(double seconds) {
  struct Unit {
    const char* key;
    std::int64_t length;
  };
  // A year of 365.25 days and a month of a twelfth of it.
  static constexpr std::array<Unit, 7> kUnits = {{
      {"duration-years", 31557600},
      {"duration-months", 2629800},
      {"duration-weeks", 604800},
      {"duration-days", 86400},
      {"duration-hours", 3600},
      {"duration-minutes", 60},
      {"duration-seconds", 1},
  }};
  // fmax drops NaN; whole seconds in integers so no unit is lost to float rounding.
  std::int64_t s = quorvane::base::saturating_round<std::int64_t>(std::fmax(0.0, seconds));
  std::vector<Text> parts;
  for (const auto& unit : kUnits) {
    // Largest unit first, and units with a count of 0 are left out: 3661 gives 1 hour, 1 minute, 1
    // second, and 3601 gives 1 hour, 1 second.
    const std::int64_t n = s / unit.length;
    if (n >= 1) {
      parts.push_back(tr(unit.key).arg("n", n));
      s -= n * unit.length;
    }
  }
  // Anything under half a second rounds to 0 and leaves no part, so "0 seconds" is said instead.
  if (parts.empty()) parts.push_back(tr("duration-seconds").arg("n", 0));
  return Text::list(std::move(parts), ", ");
}

Lang Lang::from_code(std::string_view code) {
  // With no separator, cut is npos and the whole code is used: "pt_BR" and "EN-us" match, while
  // "eng" gives Other.
  const auto cut = code.find_first_of("_-");
  const std::string part = quorvane::base::ascii_lower(code.substr(0, cut));
  if (part == "en") return En;
  if (part == "es") return Es;
  if (part == "pt") return Pt;
  return Other;
}

}  // namespace kelmoran::text
