#pragma once
// Turning one sound file (WAV, Ogg Vorbis, FLAC, MP3) into interleaved 32-bit float frames at the
// file's own rate and channel count. Rate conversion and channel mixing belong to the mixer.

#include "audio/shared.hpp"

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::audio {

// Why a file could not be decoded: a message text, displayed as that text.
struct DecodeError {
  std::string message;
};

// The most samples (frames times channels) a file decodes to: some 23 minutes of stereo at 48 kHz,
// 512 MiB of floats. Sound files come from packs made by anyone, and a small file can claim hours
// of audio; past this it is refused ("too long") instead of taking the memory.
inline constexpr std::size_t kMaxDecodedSamples = std::size_t{1} << 27;

// Decodes one file, at most `max_samples` samples. Errors read "{path}: {reason}".
tl::expected<DecodedSound, DecodeError> decode_file(const std::filesystem::path& path,
                                                    std::size_t max_samples = kMaxDecodedSamples);

// Decodes a file held in memory; `label` stands for the path in error texts. `max_samples` caps the
// decoded size.
tl::expected<DecodedSound, DecodeError> decode_memory(
    std::span<const std::uint8_t> bytes, std::string_view label,
    std::size_t max_samples = std::numeric_limits<std::size_t>::max());

}  // namespace quorvane::audio

template <>
struct fmt::formatter<quorvane::audio::DecodeError> : fmt::formatter<std::string_view> {
  auto format(const quorvane::audio::DecodeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
