// The pack server's replies to a rating, a preview and an upload come from the network: each call
// the game makes must end in a value or an error, never a crash, whatever the reply holds. A
// stand-in server on this machine answers every request with the fuzzer's bytes.
#include "api/preview.hpp"
#include "api/rate.hpp"
#include "api/upload.hpp"
#include "support/folder_input.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex reply_lock;
std::string reply;

// Reads one request (its head and the body its length announces, within reason), answers with
// the current reply and closes.
void serve(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string in;
    char buf[65536];
    std::size_t want = std::string::npos;
    while (in.size() < (64u << 20)) {
      const auto head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos && want == std::string::npos) {
        want = head_end + 4;
        const auto at = in.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) want += std::strtoull(in.c_str() + at + 16, nullptr, 10);
      }
      if (want != std::string::npos && in.size() >= want) break;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::string out;
    {
      std::lock_guard lock(reply_lock);
      out = reply;
    }
    for (std::size_t sent = 0; sent < out.size();) {
      const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  // Set before any thread of ours reads the environment.
  ::setenv("KELMORAN_API", ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
  std::thread(serve, listener).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static fuzz_support::Scratch scratch("replies");
  if (size < 3) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  {
    std::lock_guard lock(reply_lock);
    if (data[1] & 1) {
      reply.assign(rest);  // the whole reply as it is, head and all
    } else {
      const unsigned status = 100 + (static_cast<unsigned>(data[1] >> 1) * 256 + data[2]) % 500;
      reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(rest.size()) + "\r\n\r\n" + std::string(rest);
    }
  }
  const auto& root = scratch.fresh();
  switch (data[0] % 3) {
    case 0:
      (void)kelmoran::api::rate("Rock", 3);
      break;
    case 1: {
      const auto got = kelmoran::api::fetch_preview("Rock", root / "previews");
      if (got && *got) {
        std::error_code ec;
        const auto bytes = fs::file_size(**got, ec);
        if (ec || bytes > kelmoran::api::kPreviewMaxBytes) std::abort();
      }
      break;
    }
    default: {
      fs::create_directories(root / "Rock");
      std::ofstream(root / "Rock" / "bpm.txt") << "500,500,";
      (void)kelmoran::api::upload_pack(root / "Rock", root);
      break;
    }
  }
  return 0;
}
