/*
 * Checks the sound library. It covers how a directory scan turns relative file paths into sound
 * names, and that registering only records files while the first get decodes and caches a shared
 * sound. It also covers how a decode failure is logged once and remembered until the name is
 * registered again, and how eviction, preloading through a copy and concurrent first use behave.
 * Each test writes its files into a fresh TempDir with the helpers below.
 */
#include "audio/library.hpp"

#include "audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace audio_fixtures;
using quorvane::audio::Library;
using quorvane::log::Level;

// Eight 16-bit PCM samples; frames() checks compare against its size, so a decoded WAV or FLAC
// click has exactly 8 frames.
const std::vector<short> kClick = {0, 8000, 16000, 8000, 0, -8000, -16000, -8000};

void write_click(const fs::path& path) {
  const auto ext = path.extension().string();
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (ext == ".ogg" || ext == ".OGG") format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  if (ext == ".flac") format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  // Ogg files carry a 4800-frame reference signal instead of kClick, so the frames() checks
  // against kClick.size() are made only on WAV or FLAC files.
  if (format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS)) {
    ASSERT_TRUE(write_sound(path, format, 1, 48000, reference(4800, 1, 48000)));
  } else {
    ASSERT_TRUE(write_pcm16(path, format, 1, 48000, kClick));
  }
}

// Sorted so comparisons do not depend on the order in which the scan visited files.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, fs::path>>& found) {
  std::vector<std::string> out;
  for (const auto& [n, _] : found) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// The last extension is dropped (a.b.wav gives a.b), subfolders stay in the name, and an
// upper-case extension still counts. Text files, a dotfile named .ogg, a file without an extension
// and one ending in a bare dot give no name.
TEST(LibraryScan, NamesComeFromRelativePathsWithoutTheLastExtension) {
  TempDir dir;
  write_click(dir / "ui/menuMove.OGG");
  write_click(dir / "a.b.wav");
  write_click(dir / "deep/er/x.flac");
  write_text(dir / "readme.txt", "not a sound");
  write_text(dir / ".ogg", "hidden, no extension");
  write_text(dir / "noext", "");
  write_text(dir / "trailing.", "");

  std::vector<std::pair<std::string, fs::path>> found;
  quorvane::audio::library::collect(dir.path(), dir.path(), found);
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"a.b", "deep/er/x", "ui/menuMove"}));
  for (const auto& [name, path] : found) {
    // The stored path keeps the file's real spelling, extension included.
    if (name == "ui/menuMove") EXPECT_EQ(path, dir / "ui/menuMove.OGG");
  }
}

// One link leads back to the root and another gives sub a second route; the scan must end and
// count a.wav once, under whichever route it reached first.
TEST(LibraryScan, LinkLoopsEndAndNoFolderIsListedTwice) {
  TempDir dir;
  write_click(dir / "sub/a.wav");
  fs::create_directory_symlink(dir.path(), dir / "sub/loop");       // back to the root
  fs::create_directory_symlink(dir / "sub", dir / "again");          // the same folder by a second way
  Library lib;
  EXPECT_EQ(lib.register_dir(dir.path()), 1u);
  EXPECT_TRUE(lib.has("sub/a") || lib.has("again/a"));

  // A chain of real folders deeper than any sound tree needs is cut off, not followed to the end.
  fs::path deep = dir.path();
  // 200 nested folders; bottom.wav at the end must not be collected, so the scan stops at some
  // depth below 200 levels.
  for (int i = 0; i < 200; ++i) deep /= "d";
  write_click(deep / "bottom.wav");
  std::vector<std::pair<std::string, fs::path>> found;
  quorvane::audio::library::collect(dir.path(), dir.path(), found);
  for (const auto& [name, _] : found) EXPECT_EQ(name.find("bottom"), std::string::npos);
}

TEST(Library, RegisteringDecodesNothingUntilFirstUse) {
  TempDir dir;
  write_click(dir / "ui/menuMove.wav");
  write_click(dir / "dup.wav");
  write_click(dir / "dup.ogg");
  Library lib;
  // register_dir counts files, not names, so both dup files count while names() lists dup once.
  EXPECT_EQ(lib.register_dir(dir.path()), 3u);  // both files of "dup" counted
  EXPECT_EQ(lib.names(), (std::vector<std::string>{"dup", "ui/menuMove"}));
  EXPECT_TRUE(lib.has("ui/menuMove"));
  EXPECT_FALSE(lib.is_decoded("ui/menuMove"));
  EXPECT_FALSE(lib.has("ui/menumove"));  // names are exact bytes

  auto sound = lib.get("ui/menuMove");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->frames(), kClick.size());
  EXPECT_TRUE(lib.is_decoded("ui/menuMove"));
  // Same pointer on the second get: the decoded sound is cached and shared, not decoded again.
  EXPECT_EQ(lib.get("ui/menuMove"), sound);  // decoded once, shared after
  EXPECT_EQ(lib.get("nothing"), nullptr);
}

TEST(Library, AFailedFileIsReportedOnceUntilRegisteredAgain) {
  TempDir dir;
  write_text(dir / "bad.wav", "definitely not RIFF");
  write_click(dir / "good.wav");
  Library lib;
  lib.register_dir(dir.path());
  LogCapture log;
  // Two failing gets in a row, yet only one warning is logged below.
  EXPECT_EQ(lib.get("bad"), nullptr);
  EXPECT_EQ(lib.get("bad"), nullptr);
  const auto warnings = log.messages(Level::Warn, "audio: cannot decode ");
  ASSERT_EQ(warnings.size(), 1u);
  // rfind at position 0 checks only the start of the warning: the prefix, the path, then the
  // decoder's message, which itself begins with the path.
  EXPECT_EQ(warnings[0].rfind("audio: cannot decode " + (dir / "bad.wav").string() + ": " +
                                  (dir / "bad.wav").string() + ": ",
                              0),
            0u)
      << warnings[0];
  EXPECT_TRUE(lib.is_failed("bad"));

  // Registering the name again, here to a good file, clears the failure mark.
  lib.register_file("bad", dir / "good.wav");
  EXPECT_FALSE(lib.is_failed("bad"));
  EXPECT_NE(lib.get("bad"), nullptr);
}

TEST(Library, LoadDirSkipsBadFilesAndEvictKeepsSoundsWithoutAFile) {
  TempDir dir;
  write_click(dir / "loaded.wav");
  write_text(dir / "broken.ogg", "nope");
  Library lib;
  LogCapture log;
  // load_dir decodes at once; a file that fails is logged as skipped and never registered, so it
  // is neither known nor marked failed.
  EXPECT_EQ(lib.load_dir(dir.path()), 1u);
  EXPECT_EQ(log.messages(Level::Warn, "audio: skipping " + (dir / "broken.ogg").string() + ": ").size(), 1u);
  EXPECT_FALSE(lib.has("broken"));
  EXPECT_FALSE(lib.is_failed("broken"));

  lib.evict("loaded");  // its file is not known: nothing to decode it again from
  EXPECT_TRUE(lib.is_decoded("loaded"));

  write_click(dir / "lazy.wav");
  lib.register_file("lazy", dir / "lazy.wav");
  auto first = lib.get("lazy");
  ASSERT_TRUE(first);
  // Eviction drops the library's copy but keeps the name; the next get decodes a new object, shown
  // by the differing pointers.
  lib.evict("lazy");
  EXPECT_FALSE(lib.is_decoded("lazy"));
  EXPECT_TRUE(lib.has("lazy"));
  EXPECT_EQ(first->frames(), kClick.size());  // a voice holding it keeps playing it
  auto second = lib.get("lazy");
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
}

TEST(Library, NamesAreSortedByBytesAndListedOnce) {
  TempDir dir;
  write_click(dir / "a.wav");
  write_click(dir / "B.wav");
  Library lib;
  lib.load_dir(dir.path());
  lib.register_file("a", dir / "a.wav");
  // Byte order puts upper-case B before lower-case a, and registering a over the loaded a adds no
  // second entry.
  EXPECT_EQ(lib.names(), (std::vector<std::string>{"B", "a"}));
}

TEST(Library, PreloadDecodesOnItsOwnThreadAndClonesShareTables) {
  TempDir dir;
  for (const auto* n : {"one.wav", "two.wav", "three.flac"}) write_click(dir / n);
  write_text(dir / "bad.wav", "x");
  Library lib;
  lib.register_dir(dir.path());
  // The copy shares the library's tables, so a const clone's preload makes sounds decoded in lib.
  const Library clone = lib;
  // Failing and unknown names in the list are tolerated: bad ends up failed and unknown is never
  // added.
  clone.preload({"one", "two", "three", "bad", "unknown"});
  // Loose wait: the thread only needs to get there eventually.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(lib.is_decoded("one") && lib.is_decoded("two") && lib.is_decoded("three") && lib.is_failed("bad")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(lib.is_decoded("one"));
  EXPECT_TRUE(lib.is_decoded("three"));
  EXPECT_TRUE(lib.is_failed("bad"));
  EXPECT_FALSE(lib.has("unknown"));
}

TEST(Library, ConcurrentFirstUseAgreesOnOneSound) {
  TempDir dir;
  write_click(dir / "shared.wav");
  Library lib;
  lib.register_dir(dir.path());
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const quorvane::audio::DecodedSound>> got(8);
  // Eight threads ask for the same undecoded name at once; every result must hold the same
  // samples.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = lib.get("shared"); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_EQ(g->samples, got[0]->samples);
  }
  EXPECT_EQ(lib.get("shared")->frames(), kClick.size());
}

}  // namespace
