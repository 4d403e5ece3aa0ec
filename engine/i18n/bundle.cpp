#include "i18n/bundle.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quorvane::i18n {
namespace {

// A failed expression: written as "{text}", or "{???}" when there is nothing to name.
struct None {
  std::string text;
};

using Resolved = std::variant<std::string, Number, None>;

// Formatting stops at once when a limit is passed: the whole text becomes "{???}".
struct LimitPassed {
  std::string error;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One Resolver serves one format_pattern call: travelled_, placeables_ and depth_ count across
// every reference it follows, so the limits apply to the whole expansion and not to each pattern.
class Resolver {
public:
  Resolver(const Bundle& bundle, const ArgMap* args, std::vector<std::string>& errors)
      : bundle_(bundle), args_(args), errors_(errors) {}

  // The pattern of a message, attribute or term reached through a reference (`name` as written
  // in the reference); one already being formatted is a cycle and is written as "{name}".
  std::string reference(const ast::Pattern& p, const std::string& name) {
    if (std::find(travelled_.begin(), travelled_.end(), &p) != travelled_.end()) {
      errors_.emplace_back("Cyclic reference");
      return "{" + name + "}";
    }
    // A pattern stays on travelled_ only while it is being expanded, so the same message
    // referenced twice side by side is not a cycle; only a reference back into a pattern still
    // being expanded is.
    travelled_.push_back(&p);
    std::string out = pattern(p);
    travelled_.pop_back();
    return out;
  }

  std::string top(const ast::Pattern& p) {
    // The top pattern is pushed so that a message referring to itself is caught; it is never
    // popped because the Resolver ends with this call.
    travelled_.push_back(&p);
    return pattern(p);
  }

private:
  std::string pattern(const ast::Pattern& p) {
    std::string out;
    for (const auto& el : p.elements) {
      if (const auto* t = std::get_if<ast::TextElement>(&el)) {
        out += t->value;
        continue;
      }
      // Every placeable expanded counts, including those inside referenced messages, terms and
      // chosen variants, so kMaxPlaceables bounds the work done by one call.
      if (++placeables_ > kMaxPlaceables)
        throw LimitPassed{fmt::format("Too many placeables expanded: {}, max allowed is {}", placeables_, kMaxPlaceables)};
      out += display(expression(*std::get<ast::Placeable>(el).expression));
    }
    return out;
  }

  const Bundle& bundle_;
  const ArgMap* args_;
  std::vector<std::string>& errors_;
  // The arguments of the term being formatted; inside a term only these are visible.
  const ArgMap* term_args_ = nullptr;
  bool in_term_ = false;
  // The patterns being expanded right now, from the top pattern down to the innermost reference.
  std::vector<const ast::Pattern*> travelled_;
  int placeables_ = 0;
  int depth_ = 0;

  static std::string display(const Resolved& r) {
    if (const auto* s = std::get_if<std::string>(&r)) return *s;
    if (const auto* n = std::get_if<Number>(&r)) return format_number(*n);
    const auto& none = std::get<None>(r);
    return "{" + (none.text.empty() ? std::string("???") : none.text) + "}";
  }

  Resolved expression(const ast::Expression& e) {
    // The check comes before the increment, so at most kMaxDepth expressions are open at once;
    // each nested placeable, selector or call argument adds one level.
    if (depth_ >= kMaxDepth)
      throw LimitPassed{fmt::format("Expressions nested too deeply: more than {}", kMaxDepth)};
    ++depth_;
    // Dispatches on the expression's alternative to the matching resolve overload.
    Resolved r = std::visit([this](const auto& v) -> Resolved { return this->resolve(v); }, e.value);
    --depth_;
    return r;
  }

  Resolved resolve(const ast::StringLiteral& s) { return unescape_string_literal(s.value); }
  Resolved resolve(const ast::NumberLiteral& n) { return number_from_literal(n.value); }
  Resolved resolve(const ast::Placeable& p) { return expression(*p.expression); }

  Resolved resolve(const ast::VariableReference& v) {
    const std::string& name = v.id.name;
    // Inside a term the caller's arguments are hidden and only the term's named call arguments are
    // looked up; outside a term only the caller's are.
    const ArgMap* scope = in_term_ ? term_args_ : args_;
    if (scope) {
      if (auto it = scope->find(name); it != scope->end()) {
        if (const auto* n = it->second.number()) return *n;
        // A value that is not a number is taken as text.
        return *it->second.text();
      }
    }
    // A term's own parameters are optional: a missing one silently takes the default variant.
    if (!in_term_) errors_.push_back(fmt::format("Unknown variable: ${}", name));
    return None{"$" + name};
  }

  // A missing message, attribute or value records an error and gives a None carrying the name as
  // written, such as "id.attr".
  Resolved resolve(const ast::MessageReference& m) {
    const ast::Message* msg = bundle_.message(m.id.name);
    if (!msg) {
      errors_.push_back(fmt::format("Unknown message: {}", m.id.name));
      return None{m.attribute ? m.id.name + "." + m.attribute->name : m.id.name};
    }
    if (m.attribute) {
      for (const auto& a : msg->attributes)
        if (a.id.name == m.attribute->name) return reference(a.value, m.id.name + "." + a.id.name);
      errors_.push_back(fmt::format("Unknown attribute: {}", m.attribute->name));
      return None{m.id.name + "." + m.attribute->name};
    }
    if (msg->value) return reference(*msg->value, m.id.name);
    errors_.push_back(fmt::format("No value: {}", m.id.name));
    return None{m.id.name};
  }

  Resolved resolve(const ast::TermReference& t) {
    // Terms are stored without their leading dash; the dash is added back only for the error text
    // and the fallback name.
    const std::string id = "-" + t.id.name;
    const ast::Term* term = bundle_.term(t.id.name);
    if (!term) {
      errors_.push_back(fmt::format("Unknown term: {}", id));
      return None{id};
    }
    const ast::Pattern* target = &term->value;
    if (t.attribute) {
      target = nullptr;
      for (const auto& a : term->attributes)
        if (a.id.name == t.attribute->name) target = &a.value;
      if (!target) {
        errors_.push_back(fmt::format("Unknown attribute: {}", t.attribute->name));
        return None{id + "." + t.attribute->name};
      }
    }
    // Only named arguments reach the term, and positional ones are dropped. A term called without
    // arguments gets an empty map, so its variables give None without an error, and a select on
    // them falls to its default variant.
    ArgMap params;
    if (t.arguments) {
      for (const auto& named : t.arguments->named) params[named.name.name] = literal_value(named.value);
    }
    // The enclosing scope is saved and restored, so when one term refers to another, the first
    // term sees its own parameters again afterwards.
    const ArgMap* saved_args = term_args_;
    const bool saved_in_term = in_term_;
    term_args_ = &params;
    in_term_ = true;
    std::string out = reference(*target, t.attribute ? id + "." + t.attribute->name : id);
    term_args_ = saved_args;
    in_term_ = saved_in_term;
    return out;
  }

  Value literal_value(const std::variant<ast::StringLiteral, ast::NumberLiteral>& lit) {
    if (const auto* s = std::get_if<ast::StringLiteral>(&lit)) return Value(unescape_string_literal(s->value));
    return Value(number_from_literal(std::get<ast::NumberLiteral>(lit).value));
  }

  Resolved resolve(const ast::FunctionReference& f) {
    const std::string& name = f.id.name;
    // NUMBER is the only function; any other name gives a None written as "{NAME()}".
    if (name != "NUMBER") {
      errors_.push_back(fmt::format("Unknown function: {}()", name));
      return None{name + "()"};
    }
    if (f.arguments.positional.empty()) {
      errors_.emplace_back("Invalid argument to NUMBER");
      return None{name + "()"};
    }
    // Only the first positional argument is used; any further ones are ignored.
    const Resolved arg = expression(f.arguments.positional.front());
    // A failed argument is passed on, wrapped: an unknown $count gives None "$count", which
    // becomes "NUMBER($count)" and is written as "{NUMBER($count)}".
    if (const auto* none = std::get_if<None>(&arg)) return None{"NUMBER(" + none->text + ")"};
    const auto* num = std::get_if<Number>(&arg);
    // A text argument, such as a string literal or a text variable, is rejected.
    if (!num) {
      errors_.emplace_back("Invalid argument to NUMBER");
      return None{name + "()"};
    }
    Number out = *num;
    // Options are applied in order onto a copy, so a later option with the same key overrides an
    // earlier one, unless its value is invalid.
    for (const auto& named : f.arguments.named) apply_number_option(out.options, named);
    return out;
  }

  // Sets one option of NUMBER. A value the option cannot take (a "type" other than "cardinal"
  // or "ordinal", a digit count that is not a whole number in its range, a text where a number
  // belongs or the reverse) is reported and leaves the option as it was; options this engine
  // does not format with are ignored.
  void apply_number_option(NumberOptions& o, const ast::NamedArgument& arg) {
    const std::string& key = arg.name.name;
    const auto invalid = [&] { errors_.push_back(fmt::format("Invalid option to NUMBER: {}", key)); };
    if (key == "type") {
      const auto* s = std::get_if<ast::StringLiteral>(&arg.value);
      const std::string type = s ? unescape_string_literal(s->value) : std::string();
      if (type == "ordinal") o.type = PluralType::Ordinal;
      else if (type == "cardinal") o.type = PluralType::Cardinal;
      else invalid();
      return;
    }
    std::optional<int>* slot = key == "minimumIntegerDigits"    ? &o.minimum_integer_digits
                               : key == "minimumFractionDigits" ? &o.minimum_fraction_digits
                               : key == "maximumFractionDigits" ? &o.maximum_fraction_digits
                                                                : nullptr;
    // Any key other than type and the three digit counts returns here without an error.
    if (!slot) return;
    const auto* lit = std::get_if<ast::NumberLiteral>(&arg.value);
    // The ranges the number formatting of the web platform allows.
    const double lo = key == "minimumIntegerDigits" ? 1.0 : 0.0;
    const double hi = key == "minimumIntegerDigits" ? 21.0 : 100.0;
    const double v = lit ? number_from_literal(lit->value).value : std::nan("");
    // A missing literal or a text value gives NaN, which fails the range test.
    // minimumFractionDigits: 2.5 fails the whole-number test, and minimumIntegerDigits: 0 fails
    // the range.
    if (!(v >= lo && v <= hi) || v != std::floor(v)) return invalid();
    *slot = static_cast<int>(v);
  }

  Resolved resolve(const ast::SelectExpression& s) {
    // A None selector, such as an unknown variable, skips matching and goes straight to the
    // default variant.
    const Resolved selector = expression(*s.selector);
    const ast::Variant* chosen = nullptr;
    if (!std::holds_alternative<None>(selector)) {
      // Variants are tried in order and the first match wins: with [one] listed before [1], the
      // value 1 picks [one] in a language that puts 1 in the category one.
      for (const auto& v : s.variants) {
        if (matches(selector, v.key)) {
          chosen = &v;
          break;
        }
      }
    }
    if (!chosen) {
      // No break: if several variants are marked default, the last one is taken.
      for (const auto& v : s.variants)
        if (v.is_default) chosen = &v;
    }
    if (!chosen) return None{};  // the parser never lets a select lack its default
    // The chosen variant is expanded directly, not through reference(), so it is not pushed onto
    // travelled_; its placeables still count toward the limits.
    return pattern(chosen->value);
  }

  bool matches(const Resolved& selector, const std::variant<ast::Identifier, ast::NumberLiteral>& key) const {
    if (const auto* num_key = std::get_if<ast::NumberLiteral>(&key)) {
      const auto* n = std::get_if<Number>(&selector);
      // Number keys compare by numeric value, so [1.0] matches 1; a text selector never matches a
      // number key.
      return n && n->value == number_from_literal(num_key->value).value;
    }
    const std::string& name = std::get<ast::Identifier>(key).name;
    if (const auto* s = std::get_if<std::string>(&selector)) return *s == name;
    if (const auto* n = std::get_if<Number>(&selector))
      return category_name(plural_category(bundle_.locale().language, *n)) == name;
    return false;
  }
};

}  // namespace

std::string unescape_string_literal(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\' || i + 1 >= raw.size()) {
      out += c;
      continue;
    }
    const char kind = raw[i + 1];
    if (kind == 'u' || kind == 'U') {
      const std::size_t digits = kind == 'u' ? 4 : 6;
      std::uint32_t cp = 0;
      bool ok = i + 2 + digits <= raw.size();
      for (std::size_t k = 0; ok && k < digits; ++k) {
        const int h = hex_value(raw[i + 2 + k]);
        if (h < 0) ok = false;
        cp = cp * 16 + static_cast<std::uint32_t>(h);
      }
      if (ok) {
        // Six hex digits can pass U+10FFFF or name a surrogate; append_utf8 writes U+FFFD for
        // those.
        base::append_utf8(out, static_cast<char32_t>(cp));
        i += 1 + digits;
        continue;
      }
    }
    out += kind;  // \\ and \"
    ++i;
  }
  return out;
}

Bundle::Bundle(LanguageId locale) : locale_(std::move(locale)) {}

std::vector<std::string> Bundle::add_resource(std::shared_ptr<const ast::Resource> resource) {
  std::vector<std::string> errors;
  // A null resource adds nothing and reports nothing.
  if (!resource) return errors;
  for (const auto& entry : resource->body) {
    if (const auto* m = std::get_if<ast::Message>(&entry)) {
      // emplace keeps the first definition of a name; a later one, in this resource or another, is
      // reported and ignored.
      if (!messages_.emplace(m->id.name, m).second)
        errors.push_back(fmt::format("Attempt to override an existing message: \"{}\"", m->id.name));
    } else if (const auto* t = std::get_if<ast::Term>(&entry)) {
      if (!terms_.emplace(t->id.name, t).second)
        errors.push_back(fmt::format("Attempt to override an existing term: \"{}\"", t->id.name));
    }
  }
  // Kept alive because messages_ and terms_ point into it.
  resources_.push_back(std::move(resource));
  return errors;
}

const ast::Message* Bundle::message(std::string_view id) const {
  const auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}

const ast::Term* Bundle::term(std::string_view id) const {
  const auto it = terms_.find(id);
  return it == terms_.end() ? nullptr : it->second;
}

// errors is appended to, never cleared; with null args every variable outside a term is unknown.
std::string Bundle::format_pattern(const ast::Pattern& pattern, const ArgMap* args, std::vector<std::string>& errors) const {
  Resolver resolver(*this, args, errors);
  try {
    return resolver.top(pattern);
  } catch (const LimitPassed& e) {
    errors.push_back(e.error);
    return "{???}";
  }
}

}  // namespace quorvane::i18n
