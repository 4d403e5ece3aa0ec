// The speech-library binding: status codes, text from the library, voices, the context builder.

#include "speech/sorvel/backend.hpp"
#include "speech/sorvel/context.hpp"
#include "speech/sorvel/error.hpp"
#include "speech_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace capture = quorvane::speech::prism::capture;
using sorvel::error::Error;
using sorvel::error::Kind;

TEST(SpeechError, EveryStatusMapsToItsCaseAndName) {
  struct Case {
    std::int32_t status;
    Kind kind;
    const char* name;
  } cases[] = {
      {1, Kind::NotInitialized, "NotInitialized"},
      {2, Kind::InvalidParam, "InvalidParam"},
      {3, Kind::NotImplemented, "NotImplemented"},
      {4, Kind::NoVoices, "NoVoices"},
      {5, Kind::VoiceNotFound, "VoiceNotFound"},
      {6, Kind::SpeakFailure, "SpeakFailure"},
      {7, Kind::MemoryFailure, "MemoryFailure"},
      {8, Kind::RangeOutOfBounds, "RangeOutOfBounds"},
      {9, Kind::Internal, "Internal"},
      {10, Kind::NotSpeaking, "NotSpeaking"},
      {11, Kind::NotPaused, "NotPaused"},
      {12, Kind::AlreadyPaused, "AlreadyPaused"},
      {13, Kind::InvalidUtf8, "InvalidUtf8"},
      {14, Kind::InvalidOperation, "InvalidOperation"},
      {15, Kind::AlreadyInitialized, "AlreadyInitialized"},
      {16, Kind::BackendNotAvailable, "BackendNotAvailable"},
      {17, Kind::Unknown, "Unknown(17)"},
      {18, Kind::InvalidAudioFormat, "InvalidAudioFormat"},
      {19, Kind::InternalBackendLimitExceeded, "InternalBackendLimitExceeded"},
      {20, Kind::BackendEnteredUndefinedState, "BackendEnteredUndefinedState"},
      {21, Kind::LibraryLoadFailed, "LibraryLoadFailed"},
      {22, Kind::LibraryInvalid, "LibraryInvalid"},
      {23, Kind::IncompatibleAbi, "IncompatibleAbi"},
      {24, Kind::Unknown, "Unknown(24)"},
      {-1, Kind::Unknown, "Unknown(-1)"},
  };
  for (const auto& c : cases) {
    // check fails for every non-zero status. Codes 17, 24 and -1 have no case of their own and
    // become Unknown, whose name carries the raw number.
    const auto r = sorvel::error::check(c.status);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind(), c.kind) << c.status;
    EXPECT_EQ(r.error().name(), c.name) << c.status;
    // Formatting an Error with fmt gives the same text as name().
    EXPECT_EQ(fmt::format("{}", r.error()), c.name) << c.status;
  }
  // Zero is the only status checked here that succeeds.
  EXPECT_TRUE(sorvel::error::check(0));
  // code() keeps the raw status even when the kind is Unknown.
  EXPECT_EQ(Error::from_status(17).code(), 17);
  // This pins the numeric value of Unknown in the enum.
  EXPECT_EQ(static_cast<int>(Kind::Unknown), 22);
}

TEST(SpeechText, LibraryStringsAreCheckedAsUtf8) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"Português (Brasil)", "Português (Brasil)"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},                                               // cut short
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                   // a surrogate
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                   // overlong
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},                                   // four bytes
  };
  // Invalid input is replaced instead of refused, and how many replacements appear depends on the
  // bytes: the surrogate gives three, the overlong form two. Valid text, including the four-byte
  // sequence, passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(sorvel::text_from(c.in), c.out) << c.in;
  // A null pointer from the library gives an empty string instead of a crash.
  EXPECT_EQ(sorvel::text_from(nullptr), "");
}

class SpeechBinding : public speech_test::CaptureTest {
protected:
  // A context and a capture backend, freed at the end.
  PrismBackend* open() {
    auto prism = sorvel::context::Builder{}.build();
    EXPECT_TRUE(prism);
    // The context is kept in an optional so that TearDown can free the backend before the context
    // it was created from.
    prism_.emplace(std::move(*prism));
    backend_ = prism_registry_create_best(prism_->handle());
    EXPECT_NE(backend_, nullptr);
    return backend_;
  }
  void TearDown() override {
    // Teardown order is the backend, then the context, then the capture reset in CaptureTest.
    if (backend_ != nullptr) prism_backend_free(backend_);
    prism_.reset();
    CaptureTest::TearDown();
  }

  std::optional<sorvel::context::Prism> prism_;
  PrismBackend* backend_ = nullptr;
};

TEST_F(SpeechBinding, TextWithNulIsRefusedBeforeReachingTheLibrary) {
  const sorvel::backend::Backend b(open());
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in the string. speak refuses the text with InvalidParam,
  // and the capture records only the valid text spoken after it.
  const auto r = b.speak("one\0two"s, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::InvalidParam);
  EXPECT_TRUE(b.speak("fine", false));
  EXPECT_EQ(capture::spoken(), std::vector<std::string>{"fine"});
}

TEST_F(SpeechBinding, VoicesFailOnANameAndSkipOnlyALanguage) {
  capture::Setup s;
  // Voice 1's language cannot be read. The voice is still listed with a nullopt language, and the
  // other voices keep their indexes.
  s.unreadable_language = 1;
  capture::configure(s);
  {
    const sorvel::backend::Backend b(open());
    const auto voices = b.voices();
    ASSERT_TRUE(voices);
    ASSERT_EQ(voices->size(), 5u);
    EXPECT_EQ((*voices)[0].language, "en-us");
    EXPECT_EQ((*voices)[1].name, "English (Great Britain)");
    EXPECT_EQ((*voices)[1].language, std::nullopt);
    EXPECT_EQ((*voices)[4].index, 4u);
  }
  // The backend is freed and the pointer cleared before reconfiguring, so TearDown does not free
  // it twice. open() then builds a fresh context with emplace.
  prism_backend_free(backend_);
  backend_ = nullptr;
  s.unreadable_language.reset();
  // An unreadable name, unlike a language, fails the whole list with Internal.
  s.unreadable_name = 2;
  capture::configure(s);
  const sorvel::backend::Backend b(open());
  const auto voices = b.voices();
  ASSERT_FALSE(voices);
  EXPECT_EQ(voices.error().kind(), Kind::Internal);
}

TEST_F(SpeechBinding, BuilderHandsOverRegistryAndCallback) {
  const std::int32_t ids[] = {PRISM_BACKEND_CAPTURE};
  sorvel::context::Builder builder;
  // A registry with only the capture backend is handed to the builder.
  builder.registry = prism_registry_create(ids, 1);
  std::vector<std::tuple<std::int32_t, std::string, std::int32_t>> seen;
  builder.availability = [&](std::int32_t id, std::string name, std::int32_t status) {
    seen.emplace_back(id, name, status);
  };
  auto prism = builder.build();
  ASSERT_TRUE(prism);
  // build takes the registry and clears the field, so the builder no longer holds it.
  EXPECT_EQ(builder.registry, nullptr);
  PrismBackend* b = prism_registry_create_best(prism->handle());
  ASSERT_NE(b, nullptr);
  prism_backend_free(b);
  ASSERT_EQ(seen.size(), 1u);
  // The availability callback ran once, for the capture backend, with status 0.
  EXPECT_EQ(seen[0], std::make_tuple(PRISM_BACKEND_CAPTURE, std::string("capture"), 0));
}

TEST(SpeechBindingTrampoline, NamesAreCheckedAndExceptionsStayInside) {
  std::vector<std::string> names;
  sorvel::context::AvailabilityCallback cb = [&](std::int32_t, std::string name, std::int32_t) {
    names.push_back(name);
    if (name == "boom") throw std::runtime_error("boom");
  };
  // The callback is passed as a pointer, as the library's user data would be.
  sorvel::context::availability_trampoline(&cb, 1, "espeak-ng", 0);
  sorvel::context::availability_trampoline(&cb, 1, nullptr, 0);
  sorvel::context::availability_trampoline(&cb, 1, "bad\xff", 0);
  sorvel::context::availability_trampoline(&cb, 1, "boom", 0);
  // A null name and a name that is not valid UTF-8 both arrive as "", unlike text_from, which
  // replaces bad bytes. The exception thrown for "boom" stays inside the trampoline, so the test
  // goes on.
  EXPECT_EQ(names, (std::vector<std::string>{"espeak-ng", "", "", "boom"}));
}

TEST_F(SpeechBinding, LibraryThatCannotStartGivesInternal) {
  capture::Setup s;
  s.library_fails = true;
  capture::configure(s);
  const auto prism = sorvel::context::Builder{}.build();
  ASSERT_FALSE(prism);
  // A library that fails to start makes build fail with Internal.
  EXPECT_EQ(prism.error().kind(), Kind::Internal);
}
