/*
 * Converts cues to and from JSON and checks the file names that a cue may point to. serialize
 * writes an ordered object whose tag "k" comes first, followed by the action's fields. deserialize
 * accepts that object or a positional array: read_cue dispatches on the tag and reads each field
 * with a typed reader, so a missing, mistyped or out-of-range field produces an error text instead
 * of a cue. valid_pack_source and pack_source_file decide whether a partner's src may become a
 * path inside the pack folder.
 */
#include "game/cue.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace kelmoran::game::stage {

namespace {

// Merges several lambdas into one visitor, so std::visit calls the lambda for the alternative that
// is held.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas it is given.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// A float as the JSON number of its exact value; infinities and NaN as null.
nlohmann::ordered_json number(float f) {
  // JSON has no infinity or NaN, so null keeps the output valid. read_float refuses null, so a
  // non-finite field does not read back.
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

// A double rounded to the nearest float, as IEEE conversion would: values past the largest float
// but within half a step of it round down to it, anything further becomes infinite. (A plain cast
// of an out-of-range double is undefined.)
float nearest_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half a unit in the last place at the top of the float range: 2^103.
  constexpr double kHalfUlp = 10141204801825835211973625643008.0;
  // NaN fails both comparisons and reaches the plain cast, which keeps it NaN. Example: a value
  // past the float maximum by less than 2^103 gives the maximum, and a value past it by more gives
  // infinity.
  if (d > kMax) return d < kMax + kHalfUlp ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  if (d < -kMax) {
    return d > -kMax - kHalfUlp ? std::numeric_limits<float>::lowest() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

using Err = tl::unexpected<std::string>;

template <class Json>
tl::expected<std::uint32_t, std::string> read_id(const Json& v) {
  // JSON keeps unsigned and signed integers apart, so both kinds are checked. Negatives, values
  // above 4294967295 and floats such as 3.0 are refused.
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) return Err("id out of range");
    return static_cast<std::uint32_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i < 0 || i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return Err("id out of range");
    }
    return static_cast<std::uint32_t>(i);
  }
  return Err("id is not an integer");
}

template <class Json>
tl::expected<float, std::string> read_float(const Json& v) {
  // Integers are accepted as well and rounded to the nearest float, so "rate": 1 reads as 1.0f.
  if (v.is_number_unsigned()) return nearest_float(static_cast<double>(v.template get<std::uint64_t>()));
  if (v.is_number_integer()) return nearest_float(static_cast<double>(v.template get<std::int64_t>()));
  if (v.is_number_float()) return nearest_float(v.template get<double>());
  return Err("not a number");
}

template <class Json>
tl::expected<bool, std::string> read_bool(const Json& v) {
  if (!v.is_boolean()) return Err("not a boolean");
  return v.template get<bool>();
}

template <class Json>
tl::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return Err("not a string");
  return v.template get<std::string>();
}

// The fields of one cue, looked up by name in an object or by position in an array.
template <class Json>
class Fields {
public:
  // Holds a reference to j, so it must not outlive the JSON it reads. count is the number of
  // fields after the tag.
  Fields(const Json& j, std::size_t count) : j_(j), count_(count) {}

  tl::expected<const Json*, std::string> at(std::size_t index, const char* name) const {
    // Array positions are shifted by one because element 0 is the tag. The index is not
    // bounds-checked here, so count_ok must pass first.
    if (j_.is_array()) return &j_[index + 1];
    const auto it = j_.find(name);
    if (it == j_.end()) return Err(std::string("missing ") + name);
    return &*it;
  }

  // An object may carry extra members, but an array must hold exactly the tag plus the fields: a
  // play array has 6 elements.
  bool count_ok() const { return !j_.is_array() || j_.size() == count_ + 1; }

private:
  const Json& j_;
  std::size_t count_;
};

template <class Json>
tl::expected<Cue, std::string> read_cue(const Json& j) {
  const Json* tag = nullptr;
  if (j.is_object()) {
    const auto it = j.find("k");
    if (it == j.end()) return Err("missing k");
    tag = &*it;
  } else if (j.is_array()) {
    if (j.empty()) return Err("empty array");
    tag = &j[0];
  } else {
    return Err("not an object");
  }
  if (!tag->is_string()) return Err("k is not a string");
  // get_ref reads the tag string in place without copying it. The tag must be a string in both
  // forms.
  const auto& k = tag->template get_ref<const std::string&>();

  // Field readers that fold a missing or mistyped field into the error.
#define CUE_FIELD(var, idx, name, reader)          \
  auto var##_at = fields.at(idx, name);            \
  if (!var##_at) return Err(var##_at.error());     \
  auto var = reader(**var##_at);                   \
  if (!var) return Err(std::string(name) + ": " + var.error());

  // Each branch first checks the array length, then reads the fields in their fixed order and
  // returns on the first failure, naming the field, for example "rate: not a number".
  if (k == "play") {
    Fields<Json> fields(j, 5);
    if (!fields.count_ok()) return Err("wrong field count");
    CUE_FIELD(id, 0, "id", read_id<Json>)
    CUE_FIELD(src, 1, "src", read_string<Json>)
    CUE_FIELD(rate, 2, "rate", read_float<Json>)
    CUE_FIELD(gain, 3, "gain", read_float<Json>)
    CUE_FIELD(looping, 4, "looping", read_bool<Json>)
    return Cue{CuePlay{*id, std::move(*src), *rate, *gain, *looping}};
  }
  if (k == "stop") {
    Fields<Json> fields(j, 2);
    if (!fields.count_ok()) return Err("wrong field count");
    CUE_FIELD(id, 0, "id", read_id<Json>)
    CUE_FIELD(fade, 1, "fade", read_float<Json>)
    return Cue{CueStop{*id, *fade}};
  }
  if (k == "rate") {
    Fields<Json> fields(j, 3);
    if (!fields.count_ok()) return Err("wrong field count");
    CUE_FIELD(id, 0, "id", read_id<Json>)
    CUE_FIELD(rate, 1, "rate", read_float<Json>)
    CUE_FIELD(ramp, 2, "ramp", read_float<Json>)
    return Cue{CueRate{*id, *rate, *ramp}};
  }
  if (k == "gain") {
    Fields<Json> fields(j, 3);
    if (!fields.count_ok()) return Err("wrong field count");
    CUE_FIELD(id, 0, "id", read_id<Json>)
    CUE_FIELD(gain, 1, "gain", read_float<Json>)
    CUE_FIELD(ramp, 2, "ramp", read_float<Json>)
    return Cue{CueGain{*id, *gain, *ramp}};
  }
  if (k == "pause") {
    Fields<Json> fields(j, 2);
    if (!fields.count_ok()) return Err("wrong field count");
    CUE_FIELD(id, 0, "id", read_id<Json>)
    CUE_FIELD(paused, 1, "paused", read_bool<Json>)
    return Cue{CuePause{*id, *paused}};
  }
#undef CUE_FIELD
  // Any other tag is refused, including case variants such as "Play".
  return Err("unknown k");
}

}  // namespace

// These names must match the tags that read_cue dispatches on, so that serialize output reads
// back.
std::string_view Cue::kind() const {
  return std::visit(Overload{
                        [](const CuePlay&) { return std::string_view("play"); },
                        [](const CueStop&) { return std::string_view("stop"); },
                        [](const CueRate&) { return std::string_view("rate"); },
                        [](const CueGain&) { return std::string_view("gain"); },
                        [](const CuePause&) { return std::string_view("pause"); },
                    },
                    value);
}

std::uint32_t Cue::id() const {
  // Every alternative has an id member, so a single generic lambda covers all five.
  return std::visit([](const auto& c) { return c.id; }, value);
}

nlohmann::ordered_json Cue::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so "k" comes out first and the fields follow in the order
  // written below.
  j["k"] = std::string(kind());
  std::visit(Overload{
                 [&](const CuePlay& c) {
                   j["id"] = c.id;
                   j["src"] = c.src;
                   j["rate"] = number(c.rate);
                   j["gain"] = number(c.gain);
                   j["looping"] = c.looping;
                 },
                 [&](const CueStop& c) {
                   j["id"] = c.id;
                   j["fade"] = number(c.fade);
                 },
                 [&](const CueRate& c) {
                   j["id"] = c.id;
                   j["rate"] = number(c.rate);
                   j["ramp"] = number(c.ramp);
                 },
                 [&](const CueGain& c) {
                   j["id"] = c.id;
                   j["gain"] = number(c.gain);
                   j["ramp"] = number(c.ramp);
                 },
                 [&](const CuePause& c) {
                   j["id"] = c.id;
                   j["paused"] = c.paused;
                 },
             },
             value);
  return j;
}

bool valid_pack_source(std::string_view src) {
  // Example: "music/a1" passes, while "a//b", "/x", "a.b" and any 32-byte name fail. Because '.'
  // is never allowed, no component can be "..".
  if (src.empty() || src.size() > 31) return false;
  if (src.front() == '/' || src.back() == '/') return false;
  char prev = 0;
  for (const char c : src) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
    if (!ok) return false;
    if (c == '/' && prev == '/') return false;
    prev = c;
  }
  return true;
}

std::optional<std::filesystem::path> pack_source_file(const std::filesystem::path& dir, std::string_view src) {
  if (!valid_pack_source(src)) return std::nullopt;
  // ".ogg" is always appended, so src names the file without its extension.
  return dir / (std::string(src) + ".ogg");
}

// Both JSON flavours share the same template reader.
tl::expected<Cue, std::string> Cue::deserialize(const nlohmann::ordered_json& j) { return read_cue(j); }
tl::expected<Cue, std::string> Cue::deserialize(const nlohmann::json& j) { return read_cue(j); }

}  // namespace kelmoran::game::stage
