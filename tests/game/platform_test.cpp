// Desktop services: what the opener and the picker would start (as tables, without starting a
// browser), the start failure of a missing BROWSER program, and the clipboard without video.

#include "log/log.hpp"
#include "platform.hpp"
#include "support/scoped_env.hpp"
#include "support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelmoran::platform::detail::Argv;
using kelmoran::platform::detail::Picker;

using EnvGuard = test_support::ScopedEnv;

TEST(PlatformOpen, AddressesAndTheProgramChosen) {
  struct Case {
    const char* address;
    std::optional<std::string> browser;
    std::optional<Argv> expected;  // none: refused
  };
  const Case cases[] = {
      {"https://example.org/pack?id=3", std::nullopt, Argv{"xdg-open", "https://example.org/pack?id=3"}},
      {"http://localhost:8080/", std::nullopt, Argv{"xdg-open", "http://localhost:8080/"}},
      {"HTTPS://EXAMPLE.ORG", std::nullopt, Argv{"xdg-open", "HTTPS://EXAMPLE.ORG"}},
      // BROWSER names one program, given the address as its only argument.
      {"https://a.b/", std::string("firefox"), Argv{"firefox", "https://a.b/"}},
      {"https://a.b/", std::string("/opt/my browser/run %s"), Argv{"/opt/my browser/run %s", "https://a.b/"}},
      // An empty or non-UTF-8 BROWSER counts as unset.
      {"https://a.b/", std::string(""), Argv{"xdg-open", "https://a.b/"}},
      {"https://a.b/", std::string("\xff\xfe"), Argv{"xdg-open", "https://a.b/"}},
      // Anything but http and https is refused: options, files, scripts, other schemes.
      {"--new-window", std::nullopt, std::nullopt},
      {"-https://a.b/", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"javascript:alert(1)", std::nullopt, std::nullopt},
      {"ftp://a.b/", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" https://a.b/", std::nullopt, std::nullopt},
      {"https://a.b/\nmore", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = kelmoran::platform::detail::url_command(c.address, c.browser);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

class PlatformFiles : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelmoran-platform-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "-rf") << "x";
    std::ofstream(dir_ / "manual.html") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(PlatformFiles, OnlyExistingLocalFilesOpenAndAlwaysByAbsolutePath) {
  auto file = kelmoran::platform::detail::path_command(dir_ / "manual.html");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, (Argv{"xdg-open", (dir_ / "manual.html").string()}));

  auto folder = kelmoran::platform::detail::path_command(dir_ / "folder");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->at(1), (dir_ / "folder").string());

  // A relative name that looks like an option reaches the opener as an absolute path.
  const auto cwd = fs::current_path();
  fs::current_path(dir_);
  auto dash = kelmoran::platform::detail::path_command("-rf");
  fs::current_path(cwd);
  ASSERT_TRUE(dash.has_value());
  EXPECT_EQ(dash->at(1), (dir_ / "-rf").string());

  EXPECT_FALSE(kelmoran::platform::detail::path_command(dir_ / "missing.html").has_value());
  EXPECT_FALSE(kelmoran::platform::detail::path_command("").has_value());
  EXPECT_FALSE(kelmoran::platform::open_path((dir_ / "missing.html").string()).has_value());
}

TEST_F(PlatformFiles, PickerStartsInAnExistingFolderOnly) {
  const auto folder = dir_ / "folder";
  EXPECT_EQ(kelmoran::platform::detail::picker_command(Picker::Zenity, "Packs folder", folder),
            (Argv{"zenity", "--file-selection", "--directory", "--title=Packs folder",
                  "--filename=" + folder.string() + "/"}));
  EXPECT_EQ(kelmoran::platform::detail::picker_command(Picker::Kdialog, "Packs folder", folder),
            (Argv{"kdialog", "--title", "Packs folder", "--getexistingdirectory", folder.string()}));
  // A start folder that does not exist (or is a file) leaves the dialog at its own place.
  for (const auto& start : {std::optional<fs::path>(dir_ / "nope"), std::optional<fs::path>(dir_ / "manual.html"),
                            std::optional<fs::path>()}) {
    EXPECT_EQ(kelmoran::platform::detail::picker_command(Picker::Zenity, "T", start),
              (Argv{"zenity", "--file-selection", "--directory", "--title=T"}));
    EXPECT_EQ(kelmoran::platform::detail::picker_command(Picker::Kdialog, "T", start),
              (Argv{"kdialog", "--title", "T", "--getexistingdirectory"}));
  }
}

TEST_F(PlatformFiles, PickerThatCannotRunIsLoggedNotTakenForACancel) {
  std::vector<std::string> warnings;
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    if (r.level == quorvane::log::Level::Warn) warnings.push_back(r.message);
  });
  {
    EnvGuard path("PATH", dir_.c_str());  // neither zenity nor kdialog here
    EXPECT_EQ(kelmoran::platform::pick_folder("Packs", std::nullopt), std::nullopt);
  }
  quorvane::log::set_sink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("no folder picker"), std::string::npos);
}

// Writes an executable shell script (a stand-in for zenity or a browser).
void write_program(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PlatformFiles, PickerResultCancelAndFailure) {
  struct Case {
    const char* body;
    std::optional<fs::path> expected;
    bool warned;
  };
  const Case cases[] = {
      {"printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; echo '/home/player/My Packs'; exit 0\n",
       fs::path("/home/player/My Packs"), false},
      {"exit 1\n", std::nullopt, false},         // cancelled: silent
      {"exit 5\n", std::nullopt, true},          // the dialog failed: logged
      {"echo; exit 0\n", std::nullopt, false},  // nothing chosen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    write_program(dir_ / "zenity", c.body);
    std::vector<std::string> warnings;
    quorvane::log::set_sink([&](const quorvane::log::Record& r) {
      // Only the picker's: an opener of another test may still be reaped in the background.
      if (r.level == quorvane::log::Level::Warn && r.message.find("picker") != std::string::npos) {
        warnings.push_back(r.message);
      }
    });
    std::optional<fs::path> got;
    {
      EnvGuard path("PATH", (dir_.string() + ":/usr/bin:/bin").c_str());
      EnvGuard display("DISPLAY", ":97");
      got = kelmoran::platform::pick_folder("Choose the packs folder; $(touch x)", dir_ / "folder");
    }
    quorvane::log::set_sink(nullptr);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(!warnings.empty(), c.warned);
  }
  // The title and start folder reached the picker as single arguments, untouched by any shell.
  EXPECT_EQ(read_all(dir_ / "args"), "--file-selection\n--directory\n--title=Choose the packs folder; $(touch x)\n"
                                     "--filename=" + (dir_ / "folder").string() + "/\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(PlatformFiles, BrowserGetsTheAddressAsItsOnlyArgument) {
  write_program(dir_ / "browser", "printf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"; mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
  EnvGuard browser("BROWSER", (dir_ / "browser").c_str());
  const std::string address = "https://example.org/?q=$(rm -rf ~)&x='a b'";
  ASSERT_TRUE(kelmoran::platform::open_url(address).has_value());
  for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_all(dir_ / "args"), "1\n" + address + "\n");
}

TEST(PlatformOpen, MissingBrowserProgramIsAStartFailureWithoutFallback) {
  EnvGuard browser("BROWSER", "/nonexistent/kelmoran-browser");
  auto r = kelmoran::platform::open_url("https://example.org/");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("/nonexistent/kelmoran-browser"), std::string::npos);
}

TEST(PlatformOpen, StartedProgramIsNotWaitedFor) {
  // "sleep 10" as the browser: open_url returns at once, the child is reaped in the background.
  const auto dir = fs::temp_directory_path() / ("kelmoran-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto script = dir / "slow-browser";
  std::ofstream(script) << "#!/bin/sh\nexec sleep 10\n";
  fs::permissions(script, fs::perms::owner_all);
  EnvGuard browser("BROWSER", script.c_str());
  const auto start = std::chrono::steady_clock::now();
  auto r = kelmoran::platform::open_url("https://example.org/");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.has_value());
  EXPECT_LT(took, std::chrono::seconds(5));
  fs::remove_all(dir);
}

TEST(PlatformClipboard, WithoutVideoTheClipboardIsUnsupported) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  auto paste = kelmoran::platform::paste_text(nullptr, kelmoran::platform::PasteLimits{16});
  ASSERT_FALSE(paste.has_value());
  EXPECT_EQ(paste.error(), kelmoran::platform::kClipboardUnsupported);
  auto copy = kelmoran::platform::copy_text(nullptr, "x");
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error(), kelmoran::platform::kClipboardUnsupported);
}

// Under a real X server the clipboard carries what the server takes in one request (Xvfb:
// 4,194,303 units, so 16,777,184 bytes). A text past that is refused before it reaches the
// clipboard; handed to the clipboard layer anyway, the server's error is caught and told instead
// of ending the process, and the clipboard keeps the text it had.
TEST(PlatformClipboard, UnderXATextPastTheServersLimitNeverEndsTheGameAndTheClipboardKeepsItsText) {
  test_support::VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  EnvGuard env("DISPLAY", display.name().c_str());
  EnvGuard driver("SDL_VIDEODRIVER", "x11");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("clipboard", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  namespace platform = kelmoran::platform;

  const std::size_t limit = platform::clipboard_limit(window).value_or(0);
  EXPECT_EQ(limit, 16'777'184u);
  EXPECT_EQ(platform::clipboard_limit(nullptr), std::nullopt);
  const auto paste = [&] { return platform::paste_text(window, platform::PasteLimits{limit}).value_or(platform::Pasted{}).text; };
  const auto copied = platform::copy_text(window, "what was there");
  ASSERT_TRUE(copied) << copied.error();

  const std::string past(limit + 1, 'x');
  const auto refused = platform::copy_text(window, past);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Unknown error while interacting with the clipboard: ")) << refused.error();
  EXPECT_EQ(paste(), "what was there");

  const auto caught = platform::detail::set_clipboard_text(window, past);
  ASSERT_FALSE(caught);
  EXPECT_NE(caught.error().find("BadLength"), std::string::npos) << caught.error();
  EXPECT_NE(caught.error().find("X_ChangeProperty"), std::string::npos) << caught.error();
  EXPECT_EQ(paste(), "what was there");

  // The longest text it carries goes whole.
  const std::string longest(limit, 'y');
  const auto carried = platform::copy_text(window, longest);
  ASSERT_TRUE(carried) << carried.error();
  EXPECT_TRUE(paste() == longest);

  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
