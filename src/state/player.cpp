#include "state/player.hpp"

#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kelmoran::player {

namespace {

namespace text = kelmoran::state::text;

// Tolerant scalar readers. Each accepts any JSON value; see the struct fields for defaults.
std::optional<double> usable_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (v.is_string()) {
    const auto parsed = text::parse_f64(quorvane::base::trim_white_space(v.get_ref<const std::string&>()));
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_opt_int(const Json& v) {
  // Integers are taken as 64-bit floats on purpose (the format has always been read that
  // way); huge hand-edited values saturate instead of overflowing.
  if (const auto d = usable_number(v)) return quorvane::base::saturating_round<std::int64_t>(*d);
  return std::nullopt;
}

std::int64_t read_int(const Json& v) { return read_opt_int(v).value_or(0); }

double read_number(const Json& v) { return usable_number(v).value_or(0.0); }

bool read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>() == "true";
  return false;
}

// Appends a member whose key the object cannot hold yet (it comes from a map, or from an object
// whose keys are already unique). The object's own insertion compares the key with every member
// first, which makes a record of tens of thousands of entries take seconds to build.
void append(Json& object, const std::string& key, Json value) {
  if (object.is_null()) object = Json::object();
  Json::object_t::Container& members = object.get_ref<Json::object_t&>();
  members.emplace_back(key, std::move(value));
}

// Writes the carried keys of `extra` after the ones `object` holds. A carried key never replaces
// one the record writes itself (the reader only carries keys it does not know, but a flow could
// put any key there); only the record's own few keys are searched, the carried ones being unique.
void append_carried(Json& object, const Json& extra) {
  if (!extra.is_object()) return;
  const std::size_t own = object.size();
  for (const auto& [k, v] : extra.items()) {
    const auto& members = object.get_ref<const Json::object_t&>();
    const auto end = members.begin() + static_cast<std::ptrdiff_t>(own);
    if (std::find_if(members.begin(), end, [&k](const auto& m) { return m.first == k; }) == end) append(object, k, v);
  }
}

std::optional<std::string> read_opt_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

Unlock Unlock::from_json(const Json& obj) {
  Unlock u;
  for (const auto& [key, value] : obj.items()) {
    if (key == "level") u.level = read_int(value);
    else if (key == "fails") u.fails = read_int(value);
    else if (key == "win") u.win = read_bool(value);
    else if (key == "average") u.average = read_number(value);
    else if (key == "userRating") u.userRating = read_opt_int(value);
    else if (key == "playsSinceRating") u.playsSinceRating = read_opt_int(value);
    else if (key == "ratedOnFail") u.ratedOnFail = read_bool(value);
    else append(u.extra, key, value);
  }
  return u;
}

namespace {

std::optional<MissionProgress> read_mission(const Json& v) {
  MissionProgress m;
  if (v.is_object()) {
    if (auto it = v.find("current"); it != v.end()) m.current = read_int(*it);
    if (auto it = v.find("level"); it != v.end()) m.level = read_int(*it);
    if (auto it = v.find("cost"); it != v.end()) m.cost = read_number(*it);
    return m;
  }
  if (v.is_array() && v.size() <= 3) {
    if (v.size() > 0) m.current = read_int(v[0]);
    if (v.size() > 1) m.level = read_int(v[1]);
    if (v.size() > 2) m.cost = read_number(v[2]);
    return m;
  }
  return std::nullopt;
}

SavedRun read_saved_run(const Json& v) {
  const Json* pack = nullptr;
  const Json* level = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("pack"); it != v.end()) pack = &*it;
    if (auto it = v.find("level"); it != v.end()) level = &*it;
  } else if (v.is_array() && v.size() <= 2) {
    if (v.size() > 0) pack = &v[0];
    if (v.size() > 1) level = &v[1];
  } else {
    return {};
  }
  SavedRun run;
  if (pack != nullptr) {
    if (pack->is_string()) run.pack = pack->get<std::string>();
    else if (!pack->is_null()) return {};
  }
  if (level != nullptr) run.level = read_opt_int(*level);
  return run;
}

template <typename T, typename F>
std::map<std::string, T> read_map(const Json& v, F read_entry) {
  std::map<std::string, T> out;
  if (!v.is_object()) return out;
  for (const auto& [key, value] : v.items()) {
    if (auto entry = read_entry(value)) out[key] = std::move(*entry);
  }
  return out;
}

// Writes a number the way the format wants: shortest round-trip form with a fractional part
// or exponent; non-finite values become null (the JSON writer does both).
Json number(double d) { return Json(d); }

}  // namespace

Unlock& Player::unlock_mut(const std::string& name) { return unlocks[name]; }

std::int64_t Player::wins() const {
  std::int64_t n = 0;
  for (const auto& [name, u] : unlocks) n += u.win ? 1 : 0;
  return n;
}

void Player::increase(const std::string& name, std::int64_t amount) {
  auto& counter = stats[name];
  counter = quorvane::base::saturating_add<std::int64_t>(counter, amount);
}

Json Player::to_json() const {
  Json j = Json::object();
  j["kelmcoins"] = kelmcoins;
  j["pack"] = pack;
  j["allowSave"] = allowSave;
  Json s = Json::object();
  if (save.pack) s["pack"] = *save.pack;
  if (save.level) s["level"] = *save.level;
  j["save"] = std::move(s);
  Json u = Json::object();
  for (const auto& [name, unlock] : unlocks) {
    Json e = Json::object();
    e["level"] = unlock.level;
    e["fails"] = unlock.fails;
    e["win"] = unlock.win;
    e["average"] = number(unlock.average);
    if (unlock.userRating) e["userRating"] = *unlock.userRating;
    if (unlock.playsSinceRating) e["playsSinceRating"] = *unlock.playsSinceRating;
    if (unlock.ratedOnFail) e["ratedOnFail"] = true;
    append_carried(e, unlock.extra);
    append(u, name, std::move(e));
  }
  j["unlocks"] = std::move(u);
  if (lang) j["lang"] = *lang;
  j["actionLimit"] = actionLimit;
  j["sayScore"] = sayScore;
  j["interrupt"] = interrupt;
  j["musicVolume"] = number(musicVolume);
  j["safeguards"] = safeguards;
  Json st = Json::object();
  for (const auto& [k, v] : stats) append(st, k, v);
  j["stats"] = std::move(st);
  Json mi = Json::object();
  for (const auto& [k, v] : minis) append(mi, k, v);
  j["minis"] = std::move(mi);
  j["ach"] = ach.is_object() ? ach : Json::object();
  Json ms = Json::object();
  for (const auto& [k, m] : missions) {
    Json e = Json::object();
    e["current"] = m.current;
    e["level"] = m.level;
    e["cost"] = number(m.cost);
    append(ms, k, std::move(e));
  }
  j["missions"] = std::move(ms);
  j["missionCredits"] = missionCredits;
  Json fp = Json::object();
  for (const auto& [k, v] : freeplayUsed) append(fp, k, v);
  j["freeplayUsed"] = std::move(fp);
  if (lastLost) j["lastLost"] = *lastLost;
  if (awarded) j["awarded"] = true;
  if (speechRate) j["speechRate"] = number(*speechRate);
  if (voiceName) j["voiceName"] = *voiceName;
  if (togetherName) j["togetherName"] = *togetherName;
  j["togetherPromo"] = togetherPromo;
  append_carried(j, extra);
  return j;
}

Player Player::from_json(const Json& object) {
  Player p;
  if (!object.is_object()) return p;
  for (const auto& [key, v] : object.items()) {
    if (key == "kelmcoins") p.kelmcoins = read_int(v);
    else if (key == "actionLimit") p.actionLimit = read_int(v);
    else if (key == "safeguards") p.safeguards = read_int(v);
    else if (key == "missionCredits") p.missionCredits = read_int(v);
    else if (key == "togetherPromo") p.togetherPromo = read_int(v);
    else if (key == "allowSave") p.allowSave = read_bool(v);
    else if (key == "sayScore") p.sayScore = read_bool(v);
    else if (key == "interrupt") p.interrupt = read_bool(v);
    else if (key == "awarded") p.awarded = read_bool(v);
    else if (key == "lang") p.lang = read_opt_int(v);
    else if (key == "pack") {
      p.pack = (v.is_string() && !v.get_ref<const std::string&>().empty()) ? v.get<std::string>() : "default";
    } else if (key == "musicVolume") {
      const auto d = usable_number(v);
      p.musicVolume = d ? std::fmin(1.0, std::fmax(0.0, *d)) : 1.0;
    } else if (key == "speechRate") {
      p.speechRate = usable_number(v);
    } else if (key == "lastLost") p.lastLost = read_opt_string(v);
    else if (key == "voiceName") p.voiceName = read_opt_string(v);
    else if (key == "togetherName") p.togetherName = read_opt_string(v);
    else if (key == "save") p.save = read_saved_run(v);
    else if (key == "unlocks") {
      p.unlocks = read_map<Unlock>(v, [](const Json& e) -> std::optional<Unlock> {
        if (!e.is_object()) return std::nullopt;
        return Unlock::from_json(e);
      });
    } else if (key == "stats") {
      p.stats = read_map<std::int64_t>(v, [](const Json& e) -> std::optional<std::int64_t> {
        if (const auto d = usable_number(e)) return quorvane::base::saturating_round<std::int64_t>(*d);
        return std::nullopt;
      });
    } else if (key == "minis" || key == "freeplayUsed") {
      auto m = read_map<bool>(v, [](const Json& e) -> std::optional<bool> {
        if (e.is_boolean()) return e.get<bool>();
        return std::nullopt;
      });
      (key == "minis" ? p.minis : p.freeplayUsed) = std::move(m);
    } else if (key == "ach") {
      p.ach = Json::object();
      if (v.is_object()) {
        for (const auto& [id, value] : v.items()) {
          if (value.is_string()) append(p.ach, id, value);
        }
      }
    } else if (key == "missions") {
      p.missions = read_map<MissionProgress>(v, read_mission);
    } else {
      append(p.extra, key, v);
    }
  }
  return p;
}

namespace {

// Writes the record's JSON text straight from its fields, member for member as `to_json()` builds
// it and `dump` writes it: a long-lived record holds hundreds of thousands of packs, and building
// a tree of them only to write it took longer than the writing itself. Carried keys and values
// are written from their own trees the same way.
class JsonWriter {
public:
  // Latin-1: characters above U+007F as in the save's Base64 (one byte up to U+00FF, escapes
  // above); otherwise UTF-8. Writing stops being useful once the text passes `limit`.
  JsonWriter(bool latin1, std::size_t limit) : latin1_(latin1), limit_(limit) {}

  bool over() const { return out_.size() > limit_; }
  std::string take() { return std::move(out_); }

  void raw(std::string_view s) { out_.append(s); }
  void key(std::string_view k) {
    string(k);
    out_.push_back(':');
  }
  void integer(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void boolean(bool v) { raw(v ? "true" : "false"); }
  // Shortest round-trip form, with ".0" on a whole number; null when not finite: the JSON
  // library's own number writer, so saves are written as they always were.
  void number(double v) {
    if (!std::isfinite(v)) {
      raw("null");
      return;
    }
    char buf[64];
    out_.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
  }

  void string(std::string_view s) {
    out_.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
      // Runs of plain ASCII go in whole.
      std::size_t j = i;
      while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
      out_.append(s.data() + i, j - i);
      if (j == s.size()) break;
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x80) {
        escape(c);
        i = j + 1;
        continue;
      }
      // A bad sequence becomes U+FFFD, one for each maximal subpart.
      i = j;
      const char32_t cp = quorvane::base::next_code_point(s, i);
      if (!latin1_) {
        quorvane::base::append_utf8(out_, cp);
      } else if (cp <= 0xFF) {
        out_.push_back(static_cast<char>(cp));
      } else if (cp <= 0xFFFF) {
        unit(cp);
      } else {
        const char32_t v = cp - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      }
    }
    out_.push_back('"');
  }

  // Any value a record carries (kept keys, achievements), as `dump` writes it.
  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::object: {
        out_.push_back('{');
        bool first = true;
        for (const auto& [k, item] : v.items()) {
          if (!std::exchange(first, false)) out_.push_back(',');
          key(k);
          value(item);
        }
        out_.push_back('}');
        break;
      }
      case Json::value_t::array: {
        out_.push_back('[');
        bool first = true;
        for (const auto& item : v) {
          if (!std::exchange(first, false)) out_.push_back(',');
          value(item);
        }
        out_.push_back(']');
        break;
      }
      case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
      case Json::value_t::boolean: boolean(v.get<bool>()); break;
      case Json::value_t::number_integer: integer(v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out_.append(buf, r.ptr);
        break;
      }
      case Json::value_t::number_float: number(v.get<double>()); break;
      case Json::value_t::null: raw("null"); break;
      default: raw(v.dump(-1, ' ', false, Json::error_handler_t::replace)); break;  // never read from a save
    }
  }

private:
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  void unit(char32_t u) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    out_.append(esc, sizeof esc);
  }

  void escape(unsigned char c) {
    switch (c) {
      case '\b': raw("\\b"); break;
      case '\t': raw("\\t"); break;
      case '\n': raw("\\n"); break;
      case '\f': raw("\\f"); break;
      case '\r': raw("\\r"); break;
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      default: unit(c); break;
    }
  }

  bool latin1_;
  std::size_t limit_;
  std::string out_;
};

// Starts a member of an object already holding others (`first` tells whether it does not).
void member(JsonWriter& w, bool& first, std::string_view k) {
  if (!std::exchange(first, false)) w.raw(",");
  w.key(k);
}

// The carried keys of `extra` after the object's own members `own`, none of which they replace
// (as `append_carried` does for the tree).
void carried(JsonWriter& w, bool& first, const Json& extra, const std::vector<std::string_view>& own) {
  if (!extra.is_object()) return;
  for (const auto& [k, v] : extra.items()) {
    if (std::find(own.begin(), own.end(), k) != own.end()) continue;
    member(w, first, k);
    w.value(v);
  }
}

template <typename Map, typename F>
void object_of(JsonWriter& w, const Map& map, F write_value) {
  w.raw("{");
  bool first = true;
  for (const auto& [k, v] : map) {
    member(w, first, k);
    write_value(v);
  }
  w.raw("}");
}

// The record as `to_json()` orders it; false once the text has passed the writer's limit.
bool write_record(JsonWriter& w, const Player& p) {
  std::vector<std::string_view> own;
  bool first = true;
  const auto field = [&](std::string_view k) {
    own.push_back(k);
    member(w, first, k);
  };
  w.raw("{");
  field("kelmcoins");
  w.integer(p.kelmcoins);
  field("pack");
  w.string(p.pack);
  field("allowSave");
  w.boolean(p.allowSave);
  field("save");
  {
    w.raw("{");
    bool f = true;
    if (p.save.pack) {
      member(w, f, "pack");
      w.string(*p.save.pack);
    }
    if (p.save.level) {
      member(w, f, "level");
      w.integer(*p.save.level);
    }
    w.raw("}");
  }
  field("unlocks");
  {
    w.raw("{");
    bool f = true;
    std::vector<std::string_view> pack_own;
    for (const auto& [name, u] : p.unlocks) {
      member(w, f, name);
      pack_own.clear();
      bool g = true;
      const auto pack_field = [&](std::string_view k) {
        pack_own.push_back(k);
        member(w, g, k);
      };
      w.raw("{");
      pack_field("level");
      w.integer(u.level);
      pack_field("fails");
      w.integer(u.fails);
      pack_field("win");
      w.boolean(u.win);
      pack_field("average");
      w.number(u.average);
      if (u.userRating) {
        pack_field("userRating");
        w.integer(*u.userRating);
      }
      if (u.playsSinceRating) {
        pack_field("playsSinceRating");
        w.integer(*u.playsSinceRating);
      }
      if (u.ratedOnFail) {
        pack_field("ratedOnFail");
        w.boolean(true);
      }
      carried(w, g, u.extra, pack_own);
      w.raw("}");
      if (w.over()) return false;
    }
    w.raw("}");
  }
  if (p.lang) {
    field("lang");
    w.integer(*p.lang);
  }
  field("actionLimit");
  w.integer(p.actionLimit);
  field("sayScore");
  w.boolean(p.sayScore);
  field("interrupt");
  w.boolean(p.interrupt);
  field("musicVolume");
  w.number(p.musicVolume);
  field("safeguards");
  w.integer(p.safeguards);
  field("stats");
  object_of(w, p.stats, [&](std::int64_t v) { w.integer(v); });
  field("minis");
  object_of(w, p.minis, [&](bool v) { w.boolean(v); });
  field("ach");
  if (p.ach.is_object()) {
    w.value(p.ach);
  } else {
    w.raw("{}");
  }
  field("missions");
  object_of(w, p.missions, [&](const MissionProgress& m) {
    w.raw("{\"current\":");
    w.integer(m.current);
    w.raw(",\"level\":");
    w.integer(m.level);
    w.raw(",\"cost\":");
    w.number(m.cost);
    w.raw("}");
  });
  field("missionCredits");
  w.integer(p.missionCredits);
  field("freeplayUsed");
  object_of(w, p.freeplayUsed, [&](bool v) { w.boolean(v); });
  if (p.lastLost) {
    field("lastLost");
    w.string(*p.lastLost);
  }
  if (p.awarded) {
    field("awarded");
    w.boolean(true);
  }
  if (p.speechRate) {
    field("speechRate");
    w.number(*p.speechRate);
  }
  if (p.voiceName) {
    field("voiceName");
    w.string(*p.voiceName);
  }
  if (p.togetherName) {
    field("togetherName");
    w.string(*p.togetherName);
  }
  field("togetherPromo");
  w.integer(p.togetherPromo);
  carried(w, first, p.extra, own);
  w.raw("}");
  return !w.over();
}

}  // namespace

tl::expected<std::string, std::string> to_json_text(const Player& p) {
  try {
    JsonWriter w(false, std::numeric_limits<std::size_t>::max());
    (void)write_record(w, p);
    return w.take();
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
}

std::optional<std::string> latin1_json_text(const Player& p, std::size_t limit) {
  JsonWriter w(true, limit);
  if (!write_record(w, p)) return std::nullopt;
  return w.take();
}

}  // namespace kelmoran::player
