// An upload costs no memory that grows with the pack: a folder of 300 MB of noise (an archive of
// about as much) is zipped and posted to a stand-in receiver in this process, and the process's
// peak resident memory rises by less than 32 MiB over what it held before. A program of its own,
// so nothing else running in the process moves the peak.
#include "api/upload.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

// The peak resident memory in bytes since the last reset.
std::uint64_t peak_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// The peak starts again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes one request on a loopback port, reads its body to the end without keeping it, and
// answers 200. What it saw is read after join().
class Receiver {
public:
  Receiver() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Receiver() {
    if (thread_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
    ::close(listener_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void join() { thread_.join(); }

  std::string head;           // the request's line and headers
  std::string body_start;     // the body's first bytes
  std::string body_end;       // and its last
  std::uint64_t declared = 0; // Content-Length
  std::uint64_t received = 0;

private:
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buffer(64 * 1024);
    std::string pending;
    while (pending.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return (void)::close(fd);
      pending.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const std::size_t end = pending.find("\r\n\r\n") + 4;
    head = pending.substr(0, end);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("content-length:"); at != std::string::npos) {
      declared = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    }
    if (lower.find("expect: 100-continue") != std::string::npos) {
      const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(fd, go.data(), go.size(), MSG_NOSIGNAL);
    }
    const auto take = [&](const char* data, std::size_t n) {
      if (body_start.size() < 4096) body_start.append(data, std::min<std::size_t>(n, 4096 - body_start.size()));
      body_end.append(data, n);
      if (body_end.size() > 4096) body_end.erase(0, body_end.size() - 4096);
      received += n;
    };
    take(pending.data() + end, pending.size() - end);
    while (received < declared) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      take(buffer.data(), static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(UploadMemory, A300MBPackIsSentWithFlatMemory) {
  test_support::TempDir dir;
  const fs::path pack = dir.path() / "Big";
  fs::create_directories(pack);
  std::ofstream(pack / "bpm.txt") << "500,\n";
  // Noise, as compressed music is: the archive is as large as the files.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::vector<std::uint64_t> chunk(kMiB / sizeof(std::uint64_t));
  for (int file = 0; file < 10; ++file) {
    std::ofstream out(pack / (std::to_string(file) + "music.ogg"), std::ios::binary);
    for (int m = 0; m < 30; ++m) {
      for (auto& word : chunk) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kMiB));
    }
  }
  Receiver receiver;
  test_support::ScopedEnv api("KELMORAN_API", receiver.url());

  reset_peak();
  const std::uint64_t before = peak_bytes();
  const auto result = kelmoran::api::upload_pack(pack, dir.path() / "work");
  const std::uint64_t growth = peak_bytes() - before;
  receiver.join();

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_GT(receiver.received, 300 * kMiB);
  EXPECT_EQ(receiver.received, receiver.declared);
  EXPECT_NE(receiver.head.find("POST /upload "), std::string::npos) << receiver.head;
  EXPECT_TRUE(receiver.body_start.starts_with("------kelmoran")) << receiver.body_start.substr(0, 80);
  EXPECT_TRUE(receiver.body_end.ends_with("--\r\n"));
  EXPECT_LT(growth, 32 * kMiB) << "peak memory grew by " << growth / kMiB << " MiB";
  std::cout << "peak memory growth during a " << receiver.received / kMiB << " MiB upload: " << growth / 1024
            << " KiB\n";
}

}  // namespace
