#pragma once
// The frame every pack-server call is built on: the server's address worked out afresh for each
// call, one HTTP client per call with its own time-out, and the program's own judgement of which
// replies are failures. Every call blocks, so callers run them on background tasks only.

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmoran::api {

// The pack server the game talks to when KELMORAN_API names no other. There is no public server
// for this game: the default is the address tools/packserver listens on when given no port, so a
// local server works with no setting and nothing leaves the machine unless the player asks.
inline constexpr std::string_view kDefaultPackServer = "http://127.0.0.1:8765";

// Where a player finds the newest build for their system (the update choice opens it). A
// reserved .example address until the game has a public page: it can never lead to a stranger's
// site.
inline constexpr std::string_view kDownloadPage = "https://kelmoran.example/download";

// The game's short identifier: its key in the server's "/versions" reply, and the label of the
// two-player data channel.
inline constexpr std::string_view kGameId = "kelmoran";

// The server's base address: KELMORAN_API when it is set to non-empty, valid UTF-8 text, else
// kDefaultPackServer; every trailing "/" removed. Read again on every call, from any thread.
std::string base();

enum class Method : std::uint8_t { Get, Post };

struct Request {
  Method method = Method::Get;
  // Appended to base(), e.g. "/rate".
  std::string path;
  // A whole address used instead of base() + path, for a service that is not the pack server.
  std::string address;
  // Sent in this order, every key and value URL-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Posted as is; an empty body is still sent (with length 0) for Method::Post.
  std::string body;
  // When set, the posted body comes from here instead of `body`, piece by piece as it is sent,
  // so a large one is never held whole: exactly body_size bytes, each call filling at most `room`
  // bytes of `out` and returning how many it wrote (0 only at the end). An error it returns ends
  // the call with that error.
  std::function<tl::expected<std::size_t, ApiError>(char* out, std::size_t room)> body_source;
  std::uint64_t body_size = 0;
  // The Content-Type header of a posted body; empty sends none.
  std::string content_type;
  // Covers the whole exchange, from connecting to the last byte of the reply.
  std::chrono::milliseconds timeout{10'000};
  // How much of an accepted (2xx) reply's body to keep; a longer body fails the call.
  // nullopt: the body is not read at all and the call returns as soon as it starts.
  std::optional<std::size_t> body_limit;
  // When set, an accepted body is handed here piece by piece (at most kSinkChunk bytes each)
  // instead of being kept, with no limit; an error it returns ends the call with that error.
  std::function<tl::expected<void, ApiError>(std::string_view)> sink;
};

inline constexpr std::size_t kSinkChunk = 8192;

struct Response {
  std::uint16_t status = 0;
  // The accepted body (within the request's limit), or the start of a refused reply's body.
  std::string body;
  // A refused reply's body was longer than check() will read.
  bool body_cut = false;
};

// How much of a refused reply's body check() reads for the server's "message".
inline constexpr std::size_t kRefusedBodyLimit = 10 * 1024 * 1024;

// Makes exactly one request with a fresh client. Every status comes back as a Response; only
// the client's own failures are errors: "timeout" when the time-out ran out, otherwise the
// client's description. A reply cut off before the end of its headers or of its announced
// length is such a failure, never a short success. No redirect is followed, TLS certificates
// are verified and only http and https addresses are used.
tl::expected<Response, ApiError> send(const Request& request);

// The acceptance rule: a status from 200 to 299 passes unchanged. Any other status fails with
// the server's "message" when the body is a JSON object holding a string there, else with
// "HTTP " and the status; the error carries the status either way. The server's message is
// cleaned by server_text (at most kMessageMaxChars).
tl::expected<Response, ApiError> check(Response response);

inline constexpr std::size_t kMessageMaxChars = 200;

// Text from the server made fit to speak or log: invalid UTF-8 replaced, line breaks and tabs
// turned into spaces, other control characters dropped, white space trimmed, and cut to at most
// max_chars code points.
std::string server_text(std::string_view text, std::size_t max_chars);

}  // namespace kelmoran::api
