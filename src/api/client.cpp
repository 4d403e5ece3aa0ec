#include "api/client.hpp"

#include "api/json.hpp"
#include "base/utf8.hpp"


#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kelmoran::api {
namespace {

// curl's global set-up is not safe to race with the first handles of several workers.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string escape(CURL* curl, const std::string& text) {
  char* out = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
  if (out == nullptr) return {};
  std::string result(out);
  curl_free(out);
  return result;
}

std::uint16_t status_of(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 0) return 0;
  if (code > 0xFFFF) return 0xFFFF;
  return static_cast<std::uint16_t>(code);
}

// What the write callback keeps of the body, decided once the status is known.
struct Reader {
  CURL* curl = nullptr;
  std::optional<std::size_t> accepted_limit;
  const std::function<tl::expected<void, ApiError>(std::string_view)>* sink = nullptr;
  // The sink's refusal, which ends the call.
  std::optional<ApiError> sink_error;
  // The blank line ending the final header block has arrived.
  bool headers_done = false;
  std::string body;
  bool decided = false;
  std::size_t limit = 0;
  bool keep = false;
  // The transfer was cut on purpose: the rest of the body is not wanted.
  bool stopped = false;
  // An accepted body outgrew the request's limit.
  bool too_large = false;
  bool refused = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Reader*>(user);
  const std::size_t n = size * count;
  if (!r.decided) {
    r.decided = true;
    const std::uint16_t status = status_of(r.curl);
    r.refused = status < 200 || status > 299;
    if (r.refused) {
      r.keep = true;
      r.limit = kRefusedBodyLimit;
    } else if (r.accepted_limit) {
      r.keep = true;
      r.limit = *r.accepted_limit;
    }
  }
  if (!r.refused && r.sink != nullptr && *r.sink) {
    if (auto fed = (*r.sink)(std::string_view(data, n)); !fed) {
      r.sink_error = std::move(fed.error());
      return 0;
    }
    return n;
  }
  if (!r.keep) {
    r.stopped = true;
    return 0;
  }
  if (n > r.limit - r.body.size()) {
    // A refused body this long is not read for a message; an accepted one breaks the limit.
    if (r.refused) {
      r.stopped = true;
    } else {
      r.too_large = true;
    }
    return 0;
  }
  r.body.append(data, n);
  return n;
}

// Feeds a streamed body to the transfer, keeping the source's refusal for the caller.
struct Sender {
  const std::function<tl::expected<std::size_t, ApiError>(char*, std::size_t)>* source = nullptr;
  std::optional<ApiError> error;
};

std::size_t on_send(char* out, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<Sender*>(user);
  auto piece = (*s.source)(out, size * count);
  if (!piece) {
    s.error = std::move(piece.error());
    return CURL_READFUNC_ABORT;
  }
  return std::min(*piece, size * count);
}

// Watches the header lines: a reply must reach the blank line that ends its last header block
// (a 1xx block is followed by another) before its body can be trusted.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Reader*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    r.headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    r.headers_done = true;
  }
  return size * count;
}

// A SAX reader that only looks for a string under "message" in a top-level object, so an
// outside body never builds a tree (nor a deep one).
struct MessageFinder : nlohmann::json::json_sax_t {
  int depth = 0;
  bool top_object = false;
  bool at_message = false;
  std::optional<std::string> message;

  void value_seen() {
    if (depth == 1 && at_message) message.reset();
    at_message = false;
  }
  bool null() override { value_seen(); return true; }
  bool boolean(bool) override { value_seen(); return true; }
  bool number_integer(number_integer_t) override { value_seen(); return true; }
  bool number_unsigned(number_unsigned_t) override { value_seen(); return true; }
  bool number_float(number_float_t, const string_t&) override { value_seen(); return true; }
  bool string(string_t& val) override {
    if (depth == 1 && at_message) {
      message = std::move(val);
      at_message = false;
    }
    return true;
  }
  bool binary(binary_t&) override { value_seen(); return true; }
  bool start_object(std::size_t) override {
    if (depth == 0) top_object = true;
    value_seen();
    ++depth;
    return true;
  }
  bool key(string_t& val) override {
    at_message = depth == 1 && val == "message";
    return true;
  }
  bool end_object() override { --depth; return true; }
  bool start_array(std::size_t) override {
    value_seen();
    ++depth;
    return true;
  }
  bool end_array() override { --depth; return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::optional<std::string> server_message(const std::string& body) {
  MessageFinder finder;
  // A value the library cannot hold elsewhere in the body must not hide the message; one in
  // "message" itself reads as null, so the reply falls back to "HTTP " and the status.
  std::string storage;
  const std::string_view holdable = holdable_json(body, storage);
  const bool ok = nlohmann::json::sax_parse(holdable, &finder, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !finder.top_object) return std::nullopt;
  return finder.message;
}

}  // namespace

std::string base() {
  std::string value;
  const char* env = std::getenv("KELMORAN_API");
  if (env != nullptr && *env != '\0' && quorvane::base::is_valid_utf8(env)) {
    value = env;
  } else {
    value = kDefaultPackServer;
  }
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

tl::expected<Response, ApiError> send(const Request& request) {
  global_init();
  // Everything the handle points at is declared first, so it outlives the handle's clean-up.
  char error_text[CURL_ERROR_SIZE] = {};
  Reader reader;
  Sender sender;
  const std::string content_type = "Content-Type: " + request.content_type;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string url;
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return tl::unexpected(ApiError{"could not create an HTTP client", 0});
  CURL* curl = handle.get();

  url = request.address.empty() ? base() + request.path : request.address;
  char separator = '?';
  for (const auto& [key, value] : request.query) {
    url += separator;
    url += escape(curl, key);
    url += '=';
    url += escape(curl, value);
    separator = '&';
  }

  reader.curl = curl;
  reader.accepted_limit = request.body_limit;
  reader.sink = &request.sink;

  // curl would label a posted body as a form; send only the type the call names.
  headers.reset(curl_slist_append(nullptr, request.content_type.empty() ? "Content-Type:" : content_type.c_str()));

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Worker threads: no signals for time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reader);
  if (request.sink) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kSinkChunk));
  if (request.method == Method::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.body_source) {
      sender.source = &request.body_source;
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_send);
      curl_easy_setopt(curl, CURLOPT_READDATA, &sender);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK && sender.error) {
    return tl::unexpected(std::move(*sender.error));
  } else if (code == CURLE_WRITE_ERROR && reader.sink_error) {
    return tl::unexpected(std::move(*reader.sink_error));
  } else if (code == CURLE_WRITE_ERROR && reader.stopped) {
    // Cut short on purpose: the reply is there, its body was not wanted (or is too long to read).
  } else if (code == CURLE_WRITE_ERROR && reader.too_large) {
    return tl::unexpected(
        ApiError{fmt::format("the reply is larger than {} bytes", reader.limit), 0, ErrorKind::Other, Transport::TooLarge});
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    return tl::unexpected(ApiError{"timeout", 0, ErrorKind::Other, Transport::TimedOut});
  } else if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    Transport transport = transport_of(code);
    // Headers past curl's own bound: a single line ends as "Out of memory" (above), many as a
    // receive error that says so.
    if (code == CURLE_RECV_ERROR && text.starts_with("Too large response headers")) transport = Transport::TooLarge;
    return tl::unexpected(ApiError{std::move(text), 0, ErrorKind::Other, transport});
  }

  // curl takes a reply that stops right after its status line for a complete one.
  if (!reader.headers_done) {
    return tl::unexpected(ApiError{"the reply ended before its headers did", 0, ErrorKind::Other, Transport::CutOff});
  }

  Response response;
  response.status = status_of(curl);
  response.body = std::move(reader.body);
  response.body_cut = reader.refused && reader.stopped;
  return response;
}

Transport transport_of(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OK:
      return Transport::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Transport::CannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Transport::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return Transport::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Transport::CutOff;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return Transport::Tls;
    case CURLE_FILESIZE_EXCEEDED:
    // What curl says of a reply header longer than it keeps: the player hears that the reply was
    // too large, not that the machine ran out of memory.
    case CURLE_OUT_OF_MEMORY:
      return Transport::TooLarge;
    default:
      return Transport::Other;
  }
}

tl::expected<Response, ApiError> check(Response response) {
  if (response.status >= 200 && response.status <= 299) return response;
  std::optional<std::string> message;
  if (!response.body_cut && response.body.size() <= kRefusedBodyLimit) message = server_message(response.body);
  if (message) return tl::unexpected(ApiError{server_text(*message, kMessageMaxChars), response.status});
  return tl::unexpected(ApiError{fmt::format("HTTP {}", response.status), response.status});
}

std::string server_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size() && chars < max_chars) {
    char32_t cp = quorvane::base::next_code_point(text, pos);
    if (cp == U'\t' || cp == U'\n' || cp == U'\r') cp = U' ';
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    // No leading white space, and never two spaces where a line break stood.
    if (cp == U' ' && (out.empty() || out.back() == ' ')) continue;
    quorvane::base::append_utf8(out, cp);
    ++chars;
  }
  return std::string(quorvane::base::trim_white_space(out));
}

}  // namespace kelmoran::api
