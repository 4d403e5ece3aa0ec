/*
 * Tests the pack-server client against local servers: base reads KELMORAN_API, check turns a
 * Response into a value or an ApiError, send performs one request, rate posts a rating, and
 * latest_version reads the version reply. ApiEnv sets that variable per test and restores it;
 * PackServer is a scripted test server, while RefusingPort and RawReplies supply a port that
 * refuses connections and a server answering with fixed bytes. Refusals carry the HTTP status,
 * failures inside the client carry status 0 and a Transport kind, and server text goes through
 * server_text before it reaches an error.
 */
#include "api/client.hpp"
#include "api/rate.hpp"
#include "api/version.hpp"
#include "game/api_packserver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelmoran::api {
// Readable failures in test output.
void PrintTo(const ApiError& e, std::ostream* os) { *os << "ApiError{\"" << e.message << "\", " << e.status << "}"; }
}  // namespace kelmoran::api

namespace {

using kelmoran::api::ApiError;
using kelmoran::api::Response;
using kelmoran::testing::PackServer;

// Sets KELMORAN_API for one test and puts back what was there.
class ApiEnv {
public:
  // Saves any current value before setting the new one, so the destructor can put it back or unset
  // it.
  explicit ApiEnv(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("KELMORAN_API")) old_ = old;
    set(value);
  }
  ~ApiEnv() { set(old_); }
  ApiEnv(const ApiEnv&) = delete;
  ApiEnv& operator=(const ApiEnv&) = delete;

  // Static, so a loop can change the variable between calls while one ApiEnv restores it at the
  // end.
  static void set(const std::optional<std::string>& value) {
    if (value) ::setenv("KELMORAN_API", value->c_str(), 1);
    else ::unsetenv("KELMORAN_API");
  }

private:
  std::optional<std::string> old_;
};

// Copied into a string so it compares directly with what base returns.
const std::string kDefault(kelmoran::api::kDefaultPackServer);

TEST(ApiBase, VariableIsCleanedAndReadOnEveryCall) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  } cases[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"http://example.test", "http://example.test"},
      {"http://example.test///", "http://example.test"},
      {"http://example.test/api/", "http://example.test/api"},
      // Only slashes go: a trailing space or backslash is the player's own business.
      {"http://example.test/ ", "http://example.test/ "},
      {"http://example.test\\", "http://example.test\\"},
      {"/", ""},
      // Text that is not UTF-8 counts as unset.
      {std::string("http://caf\xe9.test"), kDefault},
  };
  ApiEnv env(std::nullopt);
  // base is called after each set, so it must read the variable anew on every call.
  for (const auto& c : cases) {
    ApiEnv::set(c.value);
    EXPECT_EQ(kelmoran::api::base(), c.base) << (c.value ? *c.value : "(unset)");
  }
}

// Statuses 200 to 299 pass with the body untouched, whatever it holds; others take a top-level
// "message" string when the body is a JSON object that parses whole, else "HTTP <status>". With
// "message" given twice the later value counts, so a later object hides the earlier string. A cut
// body is not searched, and 100000 nested brackets fall back rather than fail.
TEST(ApiCheck, OnlyTwoHundredsPassAndRefusalsCarryTheServersMessage) {
  const std::string big_message = "{\"message\":\"" + std::string(100, 'x') + "\"}";
  struct Case {
    std::uint16_t status;
    std::string body;
    bool cut;
    std::optional<ApiError> error;  // nullopt: accepted
  } cases[] = {
      {200, "not even json", false, std::nullopt},
      {204, "", false, std::nullopt},
      {299, "{\"message\":\"fine\"}", false, std::nullopt},
      {199, "", false, ApiError{"HTTP 199", 199}},
      {300, "", false, ApiError{"HTTP 300", 300}},
      {404, R"({"message":"no such pack: Rock"})", false, ApiError{"no such pack: Rock", 404}},
      {503, R"({"retry":1,"message":"Ratings are closed"})", false, ApiError{"Ratings are closed", 503}},
      {400, R"({"message":"Canci\u00f3n mala"})", false, ApiError{"Canción mala", 400}},
      {500, "<html><body>Internal error</body></html>", false, ApiError{"HTTP 500", 500}},
      {500, R"({"message":42})", false, ApiError{"HTTP 500", 500}},
      {500, R"({"message":null})", false, ApiError{"HTTP 500", 500}},
      {500, R"(["message","text"])", false, ApiError{"HTTP 500", 500}},
      {500, R"("message")", false, ApiError{"HTTP 500", 500}},
      {500, R"({"error":{"message":"nested"}})", false, ApiError{"HTTP 500", 500}},
      {500, R"({"message":"a"} trailing)", false, ApiError{"HTTP 500", 500}},
      {500, R"({"message":"first","message":{"x":1}})", false, ApiError{"HTTP 500", 500}},
      {500, "", false, ApiError{"HTTP 500", 500}},
      {500, std::string(R"({"message":"bad )") + "\xff\"}", false, ApiError{"HTTP 500", 500}},
      // A value the JSON library cannot represent spoils only its own member.
      {503, R"({"x":1e400,"message":"Shop closed","y":"\ud800"})", false, ApiError{"Shop closed", 503}},
      {503, R"({"message":"\ud800 closed"})", false, ApiError{"HTTP 503", 503}},
      {503, R"({"message":"Shop closed","n":)" + std::string(5000, '9') + "}", false, ApiError{"Shop closed", 503}},
      // A body too long to read is not searched for a message.
      {413, big_message, true, ApiError{"HTTP 413", 413}},
      {418, std::string(100000, '[') + std::string(100000, ']'), false, ApiError{"HTTP 418", 418}},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::check(Response{c.status, c.body, c.cut});
    const std::string label = fmt::format("{} {}", c.status, c.body.substr(0, 60));
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << label;
      EXPECT_EQ(result->body, c.body) << label;
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error(), *c.error) << label;
      // The display form is the message alone.
      EXPECT_EQ(fmt::format("{}", result.error()), c.error->message) << label;
    }
  }
}

TEST(ApiRate, PostsTheEncodedQueryWithAnEmptyBody) {
  PackServer server;
  // base drops the trailing slash, so the path is still /rate.
  ApiEnv env(server.url() + "/");
  struct Case {
    std::string name;
    std::uint8_t rating;
    std::string query;
  } cases[] = {
      {"Rock", 5, "name=Rock&rating=5"},
      {"Café & Roll/1?#=+", 1, "name=Caf%C3%A9%20%26%20Roll%2F1%3F%23%3D%2B&rating=1"},
      {"a b", 0, "name=a%20b&rating=0"},
      {"Top", 255, "name=Top&rating=255"},
  };
  // Names are percent-encoded as UTF-8 with %20 for a space and %2B for a plus, so é becomes
  // %C3%A9; the rating goes out in decimal, 0 to 255.
  for (const auto& c : cases) {
    const auto result = kelmoran::api::rate(c.name, c.rating);
    EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error().message);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const auto& c = cases[i];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/rate");
    EXPECT_EQ(r["query"], c.query);
    EXPECT_EQ(r["params"][0][1], c.name);
    EXPECT_EQ(r["params"][1][1], std::to_string(c.rating));
    // The rating travels in the query alone, so the body is empty.
    EXPECT_EQ(r["bodyLength"], 0);
    // No form type is claimed for the empty body.
    EXPECT_TRUE(r["contentType"].is_null()) << r["contentType"];
  }
}

TEST(ApiRate, RefusedRepliesBecomeTheirErrors) {
  struct Case {
    std::vector<std::string> server_args;
    std::string base_suffix;
    ApiError error;
  } cases[] = {
      {{"--status", "503", "--message", "Ratings are closed"}, "", {"Ratings are closed", 503}},
      {{"--status", "404", "--message", "no such pack"}, "", {"no such pack", 404}},
      {{"--status", "500", "--body", "<html><h1>Server error</h1></html>"}, "", {"HTTP 500", 500}},
      {{"--status", "500", "--body", R"({"message": 7})"}, "", {"HTTP 500", 500}},
      {{"--status", "502"}, "", {"HTTP 502", 502}},
      // A redirect is not followed: it is a refusal like any other non-2xx status.
      {{"--status", "307", "--location", "/elsewhere"}, "", {"HTTP 307", 307}},
      // A base with a path keeps it: the server sees /api/rate, which it does not serve.
      {{}, "/api/", {"not found: POST /api/rate", 404}},
  };
  for (const auto& c : cases) {
    // A new server per case, so its request count covers this call alone.
    PackServer server(c.server_args);
    ApiEnv env(server.url() + c.base_suffix);
    const auto result = kelmoran::api::rate("Rock", 4);
    ASSERT_FALSE(result.has_value()) << c.error.message;
    EXPECT_EQ(result.error(), c.error);
    // Exactly one request, never retried or redirected.
    EXPECT_EQ(server.requests().size(), 1u) << c.error.message;
  }
}

TEST(ApiRate, AcceptedReplyBodyIsNotRead) {
  // A long body on success does not matter: the call returns once the reply has begun.
  PackServer server({"--status", "200", "--body", std::string(100000, 'z')});
  ApiEnv env(server.url());
  EXPECT_TRUE(kelmoran::api::rate("Rock", 3).has_value());
}

// A port that is bound but not listening: connections to it are refused, and nobody else can
// take it while the socket is held.
class RefusingPort {
public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back; with no
  // listen call, connections to it are refused while the socket stays open.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ApiSend, ClientFailuresHaveStatusZero) {
  RefusingPort refusing;
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  struct Case {
    std::string base;
    kelmoran::api::Transport transport;
  } cases[] = {
      {fmt::format("http://127.0.0.1:{}", refusing.port()), kelmoran::api::Transport::CannotConnect},
      // Only http and https: a file address reads nothing from the disk.
      {"file:///etc", kelmoran::api::Transport::Other},
  };
  for (const auto& c : cases) {
    ApiEnv env(c.base);
    const auto result = kelmoran::api::rate("Rock", 5);
    ASSERT_FALSE(result.has_value()) << c.base;
    EXPECT_EQ(result.error().status, 0) << c.base;
    EXPECT_FALSE(result.error().message.empty()) << c.base;
    // A refused connection must be reported as such, not as a timeout.
    EXPECT_NE(result.error().message, "timeout") << c.base;
    EXPECT_EQ(result.error().transport, c.transport) << c.base;
  }
}

TEST(ApiSend, TimeOutCoversTheWholeExchange) {
  PackServer server({"--delay", "5"});
  ApiEnv env(server.url());
  kelmoran::api::Request request;
  request.method = kelmoran::api::Method::Post;
  request.path = "/rate";
  request.query = {{"name", "Rock"}, {"rating", "2"}};
  // 300 ms against a server told to delay its answer: the wait ends in the client, and the error
  // is "timeout" with Transport::TimedOut.
  request.timeout = std::chrono::milliseconds(300);
  const auto result = kelmoran::api::send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ApiError{"timeout", 0, kelmoran::api::ErrorKind::Other, kelmoran::api::Transport::TimedOut}));
}

TEST(ApiSend, AcceptedBodyIsKeptWithinItsLimit) {
  PackServer server({"--status", "200", "--body", std::string(100, 'b')});
  ApiEnv env(server.url());
  kelmoran::api::Request request;
  request.path = "/anything";
  // The limit is inclusive: a 100-byte body fits a limit of 100, while a limit of 99 turns the
  // same reply into a client failure with status 0.
  request.body_limit = 100;
  const auto fits = kelmoran::api::send(request);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(fits->body, std::string(100, 'b'));

  request.body_limit = 99;
  const auto too_long = kelmoran::api::send(request);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().status, 0);
  // A request with no method set goes out as GET.
  EXPECT_EQ(server.requests().at(0)["method"], "GET");
}

TEST(ApiSend, RepliesCutShortAreFailures) {
  const struct {
    std::string label;
    std::vector<std::string> server_args;
    std::optional<std::size_t> body_limit;
    std::string error;  // empty: the client's own description
  } cases[] = {
      {"right after the status line", {"--status", "200", "--cut", "status"}, std::nullopt,
       "the reply ended before its headers did"},
      {"right after the status line, body wanted", {"--status", "200", "--cut", "status"}, 1000,
       "the reply ended before its headers did"},
      {"a refusal cut after its status line", {"--status", "404", "--cut", "status"}, std::nullopt,
       "the reply ended before its headers did"},
      {"short of its length", {"--status", "200", "--body", std::string(100, 'b'), "--cut", "10"}, 1000, ""},
  };
  // Whether a body was wanted or the status was a refusal, a reply cut short is a client failure
  // with status 0, never a partial success.
  for (const auto& c : cases) {
    PackServer server(c.server_args);
    ApiEnv env(server.url());
    kelmoran::api::Request request;
    request.path = "/anything";
    request.body_limit = c.body_limit;
    const auto result = kelmoran::api::send(request);
    ASSERT_FALSE(result.has_value()) << c.label << ": status " << result->status;
    EXPECT_EQ(result.error().status, 0) << c.label;
    if (!c.error.empty()) EXPECT_EQ(result.error().message, c.error) << c.label;
    EXPECT_FALSE(result.error().message.empty()) << c.label;
  }
}

// Answers each connection on a loopback port with the same bytes, whatever was asked.
class RawReplies {
public:
  // Binds a loopback listener to a system-chosen port and serves one connection at a time on its
  // own thread.
  explicit RawReplies(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept fails once the destructor shuts the listener down, which ends the thread.
        if (fd < 0) return;
        // Reads only until the blank line closing the headers, then sends the whole reply with
        // MSG_NOSIGNAL, so a client that hangs up early gives an error instead of SIGPIPE.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  // shutdown is what makes the blocked accept fail, so it must come before join, which would
  // otherwise wait forever.
  ~RawReplies() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  RawReplies(const RawReplies&) = delete;
  RawReplies& operator=(const RawReplies&) = delete;
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Replies too large to read, in their headers or in a body that is small by nature, fail as too
// large (the player hears "the reply was too large"), and are cut off as they arrive.
TEST(ApiSend, RepliesTooLargeToReadAreToldAsSuch) {
  std::string many_headers = "HTTP/1.1 200 OK\r\n";
  // 20000 headers of about 50 bytes each come to roughly a million bytes.
  for (int i = 0; i < 20000; ++i) many_headers += fmt::format("X-{}: {}\r\n", i, std::string(40, 'h'));
  // Padded with empty objects until it exceeds kVersionReplyMaxBytes, so a well-formed reply with
  // a truthful Content-Length is still too large.
  std::string empty_objects = R"({"kelmoran":"1.0","x":[{})";
  while (empty_objects.size() < kelmoran::api::kVersionReplyMaxBytes) empty_objects += ",{}";
  empty_objects += "]}";
  // 10 << 20 is 10485760 bytes in one header line.
  const struct {
    std::string label;
    std::string reply;
  } cases[] = {
      {"a 10 MB header", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 << 20, 'a') + "\r\nContent-Length: 2\r\n\r\n{}"},
      {"a million bytes of headers", many_headers + "Content-Length: 2\r\n\r\n{}"},
      {"a version reply of many empty objects",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", empty_objects.size(), empty_objects)},
  };
  for (const auto& c : cases) {
    RawReplies server(c.reply);
    ApiEnv env(server.url());
    // latest_version is used because its reply has the small bound kVersionReplyMaxBytes.
    const auto result = kelmoran::api::latest_version();
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().transport, kelmoran::api::Transport::TooLarge) << c.label << ": " << result.error().message;
  }
}

// Runs of whitespace and line breaks become one space and the ends are trimmed; control
// characters, escape included, are dropped; an invalid byte becomes U+FFFD; the text is cut to at
// most max, so 300 x's give 200.
TEST(ApiServerText, CleanedAndCutBeforeUse) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"Ratings are closed", 200, "Ratings are closed"},
      {"  two\nlines\r\n\tand a tab ", 200, "two lines and a tab"},
      {"bell\x07 esc\x1b[31m red \u0085 c1", 200, "bell esc[31m red c1"},
      {"bad \xff byte", 200, "bad \uFFFD byte"},
      {"Canci\u00f3n \u00e9\u00e9\u00e9", 9, "Canci\u00f3n \u00e9"},
      {std::string(300, 'x'), 200, std::string(200, 'x')},
      {"\n\n", 200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kelmoran::api::server_text(c.in, c.max), c.out) << c.in;

  // A refusal's message goes through it.
  const auto refused = kelmoran::api::check(Response{400, R"({"message":"line\none\u0007"})", false});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "line one");
}

// Only the string member named after the game is read: blank, a number, a lone surrogate or a
// non-object give "no version", while a refusal or a parse error keeps its own message.
TEST(ApiLatestVersion, OnlyTheGamesOwnStringCounts) {
  const struct {
    std::string label;
    std::vector<std::string> server_args;
    std::optional<std::string> version;  // nullopt: fails with `error`
    std::string error;
  } cases[] = {
      {"the server's switch", {"--latest-version", "2027.1.0"}, "2027.1.0", ""},
      {"other programs are ignored", {"--status", "200", "--body", R"({"other":"9.9","kelmoran":"1.2.3"})"}, "1.2.3", ""},
      {"cleaned and cut",
       {"--status", "200", "--body", "{\"kelmoran\":\"1.2\\u0007\\n" + std::string(100, '9') + "\"}"},
       "1.2 " + std::string(60, '9'), ""},
      {"none named", {"--latest-version", ""}, std::nullopt, "no version"},
      {"a number", {"--status", "200", "--body", R"({"kelmoran":7})"}, std::nullopt, "no version"},
      {"beside a number beyond range", {"--status", "200", "--body", R"({"other":1e400,"kelmoran":"1.2"})"}, "1.2", ""},
      {"a lone surrogate", {"--status", "200", "--body", R"({"kelmoran":"1.\ud800"})"}, std::nullopt, "no version"},
      {"blank", {"--status", "200", "--body", R"({"kelmoran":" \n "})"}, std::nullopt, "no version"},
      {"not an object", {"--status", "200", "--body", R"(["kelmoran","1.0"])"}, std::nullopt, "no version"},
      {"not JSON", {"--status", "200", "--body", R"({"kelmoran":)"}, std::nullopt,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 13"},
      {"refused", {"--status", "500", "--message", "down"}, std::nullopt, "down"},
  };
  // In "cleaned and cut" the bell is dropped, the newline becomes a space and the text is cut to
  // 64 characters: "1.2 " plus 60 nines.
  for (const auto& c : cases) {
    PackServer server(c.server_args);
    ApiEnv env(server.url());
    const auto result = kelmoran::api::latest_version();
    if (c.version) {
      ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
      EXPECT_EQ(*result, *c.version) << c.label;
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().message, c.error) << c.label;
    }
    // Each case asks /versions first.
    EXPECT_EQ(server.requests().at(0)["path"], "/versions") << c.label;
  }
  // The installer's page is built in; nothing is asked.
  EXPECT_EQ(kelmoran::api::download_url(), kelmoran::api::kDownloadPage);
}

TEST(ApiRate, WorkersCanRateAtOnce) {
  PackServer server;
  ApiEnv env(server.url());
  std::vector<std::thread> workers;
  // vector<int>, not vector<bool>: each thread writes only its own element, and vector<bool> packs
  // elements into shared bytes, which would make those writes race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([i, &ok] {
      ok[static_cast<std::size_t>(i)] = kelmoran::api::rate(fmt::format("Pack {}", i), 5).has_value() ? 1 : 0;
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 8);
  // Eight successes and eight requests: no call was lost or merged.
  EXPECT_EQ(server.requests().size(), 8u);
}

}  // namespace
