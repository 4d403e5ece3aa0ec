#pragma once
// Starts tools/packserver on a free loopback port for one test, serving a folder of its own (or the
// one "--root" names), and reads back what it received.
// Header-only so the end-to-end tests can use it too.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kelmoran::testing {

class PackServer {
public:
  // Extra arguments go to the server as they are ("--status", "503", ...).
  explicit PackServer(std::vector<std::string> args = {}) {
    // Loopback only: a proxy from the environment must never see the tests' requests.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);

    char dir_template[] = "/tmp/kelmoran-packserver-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("packserver: no temporary folder");
    dir_ = dir_template;
    record_ = dir_ / "requests.jsonl";

    const std::string script = std::string(KELMORAN_SOURCE_DIR) + "/tools/packserver/packserver.py";
    std::vector<std::string> argv_text = {"python3", script, "--port", "0", "--root", dir_.string(),
                                          "--record", record_.string(), "--exit-with-stdin"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("packserver: no pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("packserver: no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      cleanup();
      throw std::runtime_error("packserver: python3 could not be started");
    }
    read_port();
  }

  PackServer(const PackServer&) = delete;
  PackServer& operator=(const PackServer&) = delete;

  ~PackServer() { cleanup(); }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The folder served unless "--root" names another: packs made in it are served at once.
  const std::filesystem::path& root() const { return dir_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Closes the server's standard input, as a test program ending does, and waits for it to stop.
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  // Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

private:
  void read_port() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const std::string marker = "http://127.0.0.1:";
    const auto at = line.find(marker);
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + marker.size());
    if (port_ <= 0) {
      cleanup();
      throw std::runtime_error("packserver did not start: " + line);
    }
  }

  void cleanup() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path record_;
};

}  // namespace kelmoran::testing
