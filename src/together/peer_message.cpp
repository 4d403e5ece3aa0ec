/*
 * Turns one raw data-channel message into a JSON object, or into nothing. read_message checks the
 * byte size and the UTF-8 first. It then lets the SAX parser feed a Builder, which places each
 * value into the tree it grows, refuses a member name already present in its object, and stops
 * once containers would nest deeper than kMaxMessageDepth. Only a fully parsed object whose "t"
 * member is a string is returned.
 */
#include "together/peer_message.hpp"

#include "base/utf8.hpp"
#include "log/log.hpp"

#include <string>
#include <vector>

namespace kelmoran::together::peer {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kTarget = "kelmoran::together::peer";

// Builds the value itself so that it can refuse a member named twice (the library keeps one of
// them silently) and stop at the depth bound before anything deep is built.
class Builder : public nlohmann::json_sax<Json> {
public:
  // Stays null until the parser hands over the first value.
  Json root;
  // Set only by open(), so read_message can tell a depth stop from every other refusal and log it.
  bool too_deep = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Returning false aborts the whole parse, so {"t":"a","t":"b"} is dropped at the second "t"
  // instead of keeping one of the two values.
  bool key(string_t& k) override {
    Json& object = *stack_.back();
    if (object.contains(k)) return false;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  // Where the next value goes; a container is entered when it is opened.
  Json* place(Json value) {
    // With no container open, this is the top-level value.
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // key() has already refused a name the object holds, so this adds a new member under the name
    // key() saved.
    auto [it, inserted] = parent.emplace(key_, std::move(value));
    (void)inserted;
    return &it.value();
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // The stack holds the open containers: 64 nested opens fit, and the 65th sees a size of 64 and
    // stops.
    if (stack_.size() >= kMaxMessageDepth) {
      too_deep = true;
      return false;
    }
    // Values only ever go into the innermost container, so the pointers to the outer ones stay
    // valid until each is closed.
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::optional<Json> read_message(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes) {
    quorvane::log::debug(kTarget, "together: dropped a partner message of {} bytes (over {})", bytes.size(),
                         kMaxMessageBytes);
    return std::nullopt;
  }
  if (!quorvane::base::is_valid_utf8(bytes)) return std::nullopt;
  Builder builder;
  // Strict parsing also rejects anything after the value, such as a second object.
  const bool ok = Json::sax_parse(bytes, &builder, Json::input_format_t::json, /*strict=*/true);
  // Checked before ok, because a depth stop also makes ok false, and only this case is logged.
  if (builder.too_deep) {
    quorvane::log::debug(kTarget, "together: dropped a partner message of {} bytes nested over {} levels", bytes.size(),
                         kMaxMessageDepth);
    return std::nullopt;
  }
  if (!ok || !builder.root.is_object()) return std::nullopt;
  const auto t = builder.root.find("t");
  if (t == builder.root.end() || !t->is_string()) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace kelmoran::together::peer
