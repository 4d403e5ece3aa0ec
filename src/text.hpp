#pragma once
// Localisable texts. Everything the game says is built as a Text first and turned into words
// only when it is spoken or shown, with the localisation active then: a flow can build a
// message once, keep it in a menu item or a result, and it comes out in whatever language is
// current when it is announced.
//
//   auto t = tr("cash-won").arg("amount", 25u).arg("pack", pack_name);
//   ctx.speech.send(t.resolve(ctx.i18n), true);

#include "i18n/i18n.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace kelmoran::text {

class Text;

// A named argument's value: a number (plural and number selectors see it as one), a string, or
// a nested text resolved with the same localisation and passed as a string.
class Arg {
public:
  struct Number {
    double value = 0.0;
    // A whole number given as an integer, spoken digit for digit: a double cannot hold every
    // 64-bit count (2^64 - 1 would come out as 18446744073709551616).
    std::optional<quorvane::i18n::Integer> exact;
  };
  struct String {
    std::string value;
  };
  // Owns its nested text; copies are deep.
  struct Nested {
    explicit Nested(Text t);
    Nested(const Nested& other);
    Nested(Nested&&) noexcept = default;
    Nested& operator=(const Nested& other);
    Nested& operator=(Nested&&) noexcept = default;
    ~Nested();
    const Text& get() const { return *value; }
    std::unique_ptr<Text> value;
  };

  static Arg number(double v) { return Arg(Number{v, std::nullopt}); }
  template <std::integral N>
    requires(!std::same_as<N, bool>)
  static Arg number(N v) {
    auto n = quorvane::i18n::Number::integer(v);
    return Arg(Number{n.value, n.exact});
  }
  static Arg string(std::string v) { return Arg(String{std::move(v)}); }
  static Arg text(Text t);

  const std::variant<Number, String, Nested>& value() const { return v_; }

private:
  explicit Arg(std::variant<Number, String, Nested> v) : v_(std::move(v)) {}
  std::variant<Number, String, Nested> v_;
};

class Text {
public:
  // A string spoken unchanged (a name, a server message, a number the caller formatted).
  struct Raw {
    std::string text;
  };
  // A message key with named arguments, in the order they were added.
  struct Key {
    std::string key;
    std::vector<std::pair<std::string, Arg>> args;
  };
  // Several texts joined by a separator; parts that come out empty are left out.
  struct List {
    std::vector<Text> items;
    std::string sep;
  };

  Text() : v_(Raw{}) {}
  Text(Raw r) : v_(std::move(r)) {}
  Text(Key k) : v_(std::move(k)) {}
  Text(List l) : v_(std::move(l)) {}

  static Text raw(std::string s) { return Text(Raw{std::move(s)}); }
  static Text list(std::vector<Text> items, std::string_view sep) {
    return Text(List{std::move(items), std::string(sep)});
  }

  // Adds a named argument to a keyed text; a raw text or a list is returned unchanged and the
  // value dropped. A name added twice: the message sees the value added last.
  Text arg(std::string_view name, Arg value) &&;
  Text arg(std::string_view name, Arg value) const& { return Text(*this).arg(name, std::move(value)); }
  Text arg(std::string_view name, Text value) && { return std::move(*this).arg(name, Arg::text(std::move(value))); }
  Text arg(std::string_view name, Text value) const& { return Text(*this).arg(name, std::move(value)); }
  Text arg(std::string_view name, std::string value) && {
    return std::move(*this).arg(name, Arg::string(std::move(value)));
  }
  Text arg(std::string_view name, std::string value) const& { return Text(*this).arg(name, std::move(value)); }
  Text arg(std::string_view name, std::string_view value) && {
    return std::move(*this).arg(name, Arg::string(std::string(value)));
  }
  Text arg(std::string_view name, std::string_view value) const& { return Text(*this).arg(name, value); }
  Text arg(std::string_view name, const char* value) && {
    return std::move(*this).arg(name, std::string_view(value));
  }
  Text arg(std::string_view name, const char* value) const& { return Text(*this).arg(name, value); }
  // Numbers (any integer or float, not bool or a character); integers keep their exact digits.
  template <typename N>
    requires(std::is_arithmetic_v<N> && !std::same_as<N, bool> && !std::same_as<N, char>)
  Text arg(std::string_view name, N value) && {
    if constexpr (std::is_integral_v<N>) return std::move(*this).arg(name, Arg::number(value));
    else return std::move(*this).arg(name, Arg::number(static_cast<double>(value)));
  }
  template <typename N>
    requires(std::is_arithmetic_v<N> && !std::same_as<N, bool> && !std::same_as<N, char>)
  Text arg(std::string_view name, N value) const& {
    return Text(*this).arg(name, value);
  }

  // The words of the text in the active language.
  std::string resolve(const quorvane::i18n::I18n& i18n) const;
  std::string resolve(const quorvane::Ctx& ctx) const;

  const std::variant<Raw, Key, List>& value() const { return v_; }
  bool is_key(std::string_view key) const {
    const auto* k = std::get_if<Key>(&v_);
    return k != nullptr && k->key == key;
  }

private:
  std::variant<Raw, Key, List> v_;
};

// A keyed text with no arguments.
Text tr(std::string_view key);

// The spoken length of a time: "1 hour, 1 minute, 1 second". Negative and NaN count as 0;
// the seconds are rounded to the nearest whole number first.
Text duration(double seconds);

// A size in bytes as the player hears it: whole megabytes (of 1,048,576 bytes), rounded to the
// nearest, and never 0.
std::uint64_t megabytes(std::uint64_t bytes);

// The game's language code, one byte; the numbers are stable (the save keeps them).
class Lang {
public:
  enum Code : std::uint8_t { Other = 0, En = 1, Es = 2, Pt = 3 };
  constexpr Lang(Code c = Other) : code_(c) {}
  constexpr operator Code() const { return code_; }
  constexpr std::uint8_t number() const { return code_; }

  // The language of a locale code: the part before the first "_" or "-", ASCII-lowercased,
  // must be exactly "en", "es" or "pt".
  static Lang from_code(std::string_view code);

private:
  Code code_;
};

}  // namespace kelmoran::text
