// Game sounds: interface sounds by name, loose files registered on first use, and menu music.
#include "sound.hpp"

#include "game/ui_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace sound = kelmoran::sound;

// Each test gets a fresh fixture: a temporary folder named after the process id, so parallel test
// processes do not share it, and a UI context from ui_test::make_ctx; TearDown deletes the folder
// with everything the test wrote.
class SoundTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelmoran-sound-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A copy of a committed interface sound under another name.
  void put_ogg(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Copying the committed menuMove.ogg gives every planted file content that decodes;
    // overwrite_existing lets a test plant the same path more than once.
    fs::copy_file(fs::path(KELMORAN_SOURCE_DIR) / "assets/sounds/ui/menuMove.ogg", path,
                  fs::copy_options::overwrite_existing);
  }
  fs::path dir_;
  quorvane::Ctx ctx_ = ui_test::make_ctx();
};

TEST_F(SoundTest, MissingLibrarySoundIsSkippedWithADebugRecord) {
  // The recorder collects log records while it lives; has and count_containing query them
  // afterwards.
  ui_test::LogRecords log;
  EXPECT_FALSE(sound::play(ctx_, "ui/nothingHere").has_value());
  EXPECT_TRUE(log.has("kelmoran::sound", "sound: no ui/nothingHere"));

  // Registered but not decodable: the mixer refuses it, and nothing claims it is missing.
  std::ofstream(dir_ / "broken.ogg") << "not a sound";
  // Registering only records the path, so the failure comes later when the mixer decodes "not a
  // sound"; the check below proves that case is not reported as a missing sound.
  ctx_.audio.library.register_file("test/broken", dir_ / "broken.ogg");
  EXPECT_FALSE(sound::play(ctx_, "test/broken").has_value());
  EXPECT_EQ(log.count_containing("sound: no test/broken"), 0u);

  // Control case: the same steps with a real file do play, so the refusal above comes from the
  // content alone.
  put_ogg(dir_ / "fine.ogg");
  ctx_.audio.library.register_file("test/fine", dir_ / "fine.ogg");
  EXPECT_TRUE(sound::play(ctx_, "test/fine").has_value());
}

TEST_F(SoundTest, LooseFilesRegisterOnceUnderTheirPathKey) {
  put_ogg(dir_ / "pack" / "hit.ogg");
  const auto key = sound::file(ctx_, dir_ / "pack", "hit");
  ASSERT_TRUE(key.has_value());
  // The key is the folder plus the stem, without the extension, e.g. <dir>/pack/hit for hit.ogg.
  EXPECT_EQ(*key, (dir_ / "pack" / "hit").string());
  EXPECT_TRUE(ctx_.audio.library.has(*key));
  // Once registered it is not looked for on disk again.
  fs::remove(dir_ / "pack" / "hit.ogg");
  // The key still comes back after the file is deleted, because the library already holds it; the
  // disk is consulted only for unregistered stems.
  EXPECT_EQ(sound::file(ctx_, dir_ / "pack", "hit"), key);
  // A stem with no file gets no key, no library entry, and play_file plays nothing.
  EXPECT_FALSE(sound::file(ctx_, dir_ / "pack", "miss").has_value());
  EXPECT_FALSE(ctx_.audio.library.has((dir_ / "pack" / "miss").string()));
  EXPECT_FALSE(sound::play_file(ctx_, dir_ / "pack", "miss", sound::ui_opts()).has_value());
}

TEST_F(SoundTest, KeysUseForwardSlashes) {
  // file_name drops the last extension and turns backslashes into slashes; ".hidden" is kept whole
  // rather than treated as an empty stem with an extension.
  EXPECT_EQ(sound::file_name("C:\\packs\\rock\\hit.ogg"), "C:/packs/rock/hit");
  EXPECT_EQ(sound::file_name("/a/b/music.mp3"), "/a/b/music");
  EXPECT_EQ(sound::file_name("/a/.hidden"), "/a/.hidden");
  // A folder written with backslashes (a file name on this system) still gets a slash key.
  const fs::path folder = dir_ / "win\\dir";
  put_ogg(folder / "x.ogg");
  const auto key = sound::file(ctx_, folder, "x");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, dir_.string() + "/win/dir/x");
}

TEST_F(SoundTest, ExistsWantsARegularFile) {
  // A folder named music.ogg does not count as the sound "music".
  fs::create_directories(dir_ / "music.ogg");
  EXPECT_FALSE(sound::exists(dir_, "music"));
  put_ogg(dir_ / "beat.ogg");
  EXPECT_TRUE(sound::exists(dir_, "beat"));
  EXPECT_FALSE(sound::exists(dir_, "nothing"));
}

TEST_F(SoundTest, NamesCannotReachOutsideTheFolder) {
  put_ogg(dir_ / "secret.ogg");
  fs::create_directories(dir_ / "pack");
  // Plain, backslash and mid-path climbs are each rejected by file and by exists alike.
  for (const char* name : {"../secret", "..\\secret", "sub/../../secret"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(sound::file(ctx_, dir_ / "pack", name).has_value());
    EXPECT_FALSE(sound::exists(dir_ / "pack", name));
  }
  // An absolute name pointing at a real file outside the folder is rejected too.
  EXPECT_FALSE(sound::file(ctx_, dir_ / "pack", (dir_ / "secret").string()).has_value());
  // A subfolder of the folder is fine.
  put_ogg(dir_ / "pack" / "sub" / "a.ogg");
  EXPECT_TRUE(sound::file(ctx_, dir_ / "pack", "sub/a").has_value());
}

TEST_F(SoundTest, MusicSourcesNameTheirSound) {
  using sound::MusicSource;
  put_ogg(dir_ / "theme.ogg");
  ctx_.audio.library.register_file("music/theme", dir_ / "theme.ogg");
  // A library source yields its name only while that name is registered.
  EXPECT_EQ(MusicSource::sound("music/theme").name(ctx_), std::optional<std::string>("music/theme"));
  EXPECT_FALSE(MusicSource::sound("music/none").name(ctx_).has_value());

  // Only the mp3 exists: the music is always the .ogg of that stem.
  std::ofstream(dir_ / "music.mp3") << "x";
  // With only music.mp3 on disk there is no name; once music.ogg sits beside it the name is the
  // stem path.
  EXPECT_FALSE(MusicSource::file(dir_ / "music.mp3").name(ctx_).has_value());
  put_ogg(dir_ / "music.ogg");
  EXPECT_EQ(MusicSource::file(dir_ / "music.mp3").name(ctx_), (dir_ / "music").string());
  // The root, an empty path and a path ending in ".." have no stem, so none yields a name.
  EXPECT_FALSE(MusicSource::file("/").name(ctx_).has_value());
  EXPECT_FALSE(MusicSource::file("").name(ctx_).has_value());
  EXPECT_FALSE(MusicSource::file(dir_ / "..").name(ctx_).has_value());
}

TEST_F(SoundTest, PreloadDecodesInTheBackground) {
  put_ogg(dir_ / "a.ogg");
  put_ogg(dir_ / "b.ogg");
  // The stem "missing" has no file; the test expects the other two to be decoded regardless.
  sound::preload_files(ctx_, dir_, {"a", "b", "missing"});
  const auto a = (dir_ / "a").string();
  const auto b = (dir_ / "b").string();
  // Polls up to 500 times at 10 ms, about five seconds, stopping early once both are decoded.
  for (int i = 0; i < 500 && !(ctx_.audio.library.is_decoded(a) && ctx_.audio.library.is_decoded(b)); ++i)
    ::usleep(10000);
  EXPECT_TRUE(ctx_.audio.library.is_decoded(a));
  EXPECT_TRUE(ctx_.audio.library.is_decoded(b));
}

}  // namespace
