#pragma once
// A stand-in for the speech-dispatcher daemon, for the tests of the speech layer and of the game
// flows that speak through it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// A stand-in for the speech-dispatcher daemon on a Unix socket: enough of its protocol for the
// client library, each client read on a thread of its own but, as the daemon does, one request
// served at a time (so nobody is answered while it lists its voices), a voice list that can be
// made to come late (a fresh daemon takes seconds), and a switch that makes it stop answering
// (reading on, replying never). Each stand-in numbers its texts from 1, as a daemon started
// again does.
class FakeDaemon {
public:
  explicit FakeDaemon(bool accept_clients = true) {
    dir_ = folder();
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "speechd.sock").string();
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    if (accept_clients) server_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    for (std::thread& t : clients_) t.join();
    close(listener_);
    std::filesystem::remove_all(dir_);
  }

  std::string address() const { return "unix_socket:" + path_; }
  // Where the next stand-in listens, before it does.
  static std::string next_address() { return "unix_socket:" + (folder() / "speechd.sock").string(); }
  void hang() { hang_ = true; }
  // The language it reports as its own (the player's setting for their screen reader).
  void speak_language(std::string code) {
    std::lock_guard lock(mutex_);
    language_ = std::move(code);
  }
  // Every answer is sent this long after its question (a slow daemon); nobody is answered
  // meanwhile. The voice list's own delay comes on top.
  void answer_after(std::chrono::milliseconds delay) { answer_delay_ = delay; }
  // The voice list is sent this long after it was asked for; nobody is answered meanwhile.
  void list_after(std::chrono::milliseconds delay) { list_delay_ = delay; }
  // The voice list is never sent (other requests are still answered).
  void never_list() { never_list_ = true; }
  // The voice list is sent only once send_list() is called; nobody is answered meanwhile.
  void list_when_told() { list_told_ = false; }
  void send_list() { list_told_ = true; }
  // Refuses to report the beginnings of speech (ends are still reported).
  void refuse_begin_events() { refuse_begin_ = true; }
  // Says every text at once: reports it begun and ended as soon as it is queued, as a daemon that
  // speaks fast does, so that a game speaking through it waits on no line.
  void end_at_once() { end_at_once_ = true; }
  // Reports the last text queued as spoken to its end, as the daemon does for a client that
  // asked for end-of-speech events; "(ended)" marks where in lines().
  void end_last() {
    note("(ended)");
    event("702", "END");
  }
  enum class Fault { None, Silent, Closes };
  // Until heal(): every client that asks a question starting with `question` (in upper case)
  // gets no answer (the rest of the daemon still serves others), or has its connection closed.
  void fault_on(std::string question, Fault fault) {
    std::lock_guard lock(mutex_);
    fault_question_ = std::move(question);
    fault_ = fault;
  }
  void heal() {
    std::lock_guard lock(mutex_);
    fault_ = Fault::None;
  }
  // Reports that it has begun to say the last text queued; "(begun)" marks where in lines().
  void begin_last() {
    note("(begun)");
    event("701", "BEGIN");
  }
  // The rate it reports as its own (SSIP, -100 to 100).
  void speak_rate(int rate) { rate_ = rate; }
  // Every line received, from every client, and "(voices sent)" where the voice list went out.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  void event(const std::string& code, const std::string& name) {
    std::lock_guard lock(write_mutex_);
    const std::string text =
        code + "-" + std::to_string(last_id_) + "\r\n" + code + "-1\r\n" + code + " " + name + "\r\n";
    if (speaker_ >= 0) (void)!send(speaker_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  static std::filesystem::path folder() {
    return std::filesystem::temp_directory_path() / ("kelmoran-spd-" + std::to_string(getpid()));
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      clients_.emplace_back([this, fd] {
        talk(fd);
        {
          std::lock_guard lock(write_mutex_);
          if (speaker_ == fd) speaker_ = -1;
        }
        close(fd);
      });
    }
  }

public:
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

private:
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }

  void reply(int fd, const std::string& s) {
    const auto until = std::chrono::steady_clock::now() + answer_delay_.load();
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    std::lock_guard lock(write_mutex_);
    // A client gone away is no signal to the test.
    if (!hang_) (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }

  void talk(int fd) {
    std::string buffer;
    bool data = false;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = buffer.find("\r\n")) != std::string::npos) {
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        const Fault fault = fault_for(line);
        if (fault == Fault::Closes) {
          note(line);
          return;
        }
        if (fault == Fault::Silent) note(line);
        while (!stop_ && fault == Fault::Silent && fault_for(line) == Fault::Silent) std::this_thread::sleep_for(5ms);
        std::lock_guard serving(serving_);
        if (fault != Fault::Silent) note(line);
        if (data) {
          if (line == ".") {
            data = false;
            last_id_ = next_id_.fetch_add(1);
            {
              std::lock_guard lock(write_mutex_);
              speaker_ = fd;
            }
            reply(fd, "225-" + std::to_string(last_id_) + "\r\n225 OK MESSAGE QUEUED\r\n");
            if (end_at_once_) {
              event("701", "BEGIN");
              event("702", "END");
            }
          }
        } else if (upper(line) == "SPEAK") {
          data = true;
          reply(fd, "230 OK RECEIVING DATA\r\n");
        } else if (line == "LIST SYNTHESIS_VOICES") {
          if (never_list_) continue;
          const auto until = std::chrono::steady_clock::now() + list_delay_.load();
          while (!stop_ && (std::chrono::steady_clock::now() < until || !list_told_)) std::this_thread::sleep_for(5ms);
          // A daemon going away sends no list it held back: its clients see it close.
          if (stop_) return;
          note("(voices sent)");
          reply(fd, "249-Portuguese\tpt-PT\tnone\r\n249-Ingles\ten-GB\tnone\r\n249-Brasil\tpt-BR\tnone\r\n"
                    "249-American\ten-US\tnone\r\n249 OK VOICE LIST SENT\r\n");
        } else if (refuse_begin_ && upper(line) == "SET SELF NOTIFICATION BEGIN ON") {
          reply(fd, "500 ERR NOT SUPPORTED\r\n");
        } else if (upper(line) == "GET LANGUAGE") {
          std::string language;
          {
            std::lock_guard lock(mutex_);
            language = language_;
          }
          reply(fd, "251-" + language + "\r\n251 OK GET RETURNED\r\n");
        } else if (upper(line) == "GET RATE") {
          reply(fd, "251-" + std::to_string(rate_.load()) + "\r\n251 OK GET RETURNED\r\n");
        } else if (upper(line).rfind("GET", 0) == 0) {
          reply(fd, "251-0\r\n251 OK GET RETURNED\r\n");
        } else {
          reply(fd, "200 OK\r\n");
        }
      }
    }
  }

  Fault fault_for(const std::string& line) {
    std::lock_guard lock(mutex_);
    return fault_ != Fault::None && upper(line).rfind(fault_question_, 0) == 0 ? fault_ : Fault::None;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::string fault_question_;
  Fault fault_ = Fault::None;
  int listener_ = -1;
  std::thread server_;
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_{false};
  std::atomic<bool> never_list_{false};
  std::atomic<bool> list_told_{true};
  std::atomic<bool> refuse_begin_{false};
  std::atomic<bool> end_at_once_{false};
  std::atomic<std::chrono::milliseconds> list_delay_{0ms};
  std::atomic<std::chrono::milliseconds> answer_delay_{0ms};
  std::atomic<int> rate_{0};
  std::mutex serving_;  // held while one request is served
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string language_ = "pt";
  std::mutex write_mutex_;
  int speaker_ = -1;  // the client that queued the last text
  std::atomic<std::size_t> last_id_{0};
  std::atomic<std::size_t> next_id_{1};
};

}  // namespace test_support
