#pragma once
// Shared by the asset generators: writing mono Ogg Vorbis files that are the same bytes on every
// run, and bringing espeak-ng's speech to our rate.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tools {

// libsndfile seeds every Ogg stream's serial number from the clock, so two runs would write
// different bytes for the same sound. Each page's serial is set to one fixed value and its checksum
// recomputed, so running a generator again reproduces the committed files exactly.
inline std::uint32_t ogg_crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

inline bool fix_ogg_serial(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  constexpr std::uint32_t kSerial = 0x4B454C4Du;
  std::size_t pos = 0;
  while (pos + 27 <= bytes.size()) {
    if (bytes[pos] != 'O' || bytes[pos + 1] != 'g' || bytes[pos + 2] != 'g' || bytes[pos + 3] != 'S') return false;
    const std::size_t segments = bytes[pos + 26];
    if (pos + 27 + segments > bytes.size()) return false;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += bytes[pos + 27 + i];
    const std::size_t page = 27 + segments + body;
    if (pos + page > bytes.size()) return false;
    for (int i = 0; i < 4; ++i) bytes[pos + 14 + i] = static_cast<std::uint8_t>(kSerial >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes[pos + 22 + i] = 0;
    const std::uint32_t crc = ogg_crc(bytes.data() + pos, page);
    for (int i = 0; i < 4; ++i) bytes[pos + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    pos += page;
  }
  if (pos != bytes.size()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Writes mono samples as Ogg Vorbis at `rate`; `tool` names the generator in its messages.
inline bool write_ogg(const char* tool, const std::filesystem::path& path, const std::vector<float>& samples,
                      int rate, double quality) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), sf_strerror(nullptr));
    return false;
  }
  sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  std::vector<float> clipped(samples);
  for (auto& s : clipped) s = std::fmax(-0.98f, std::fmin(0.98f, s));
  const auto frames = static_cast<sf_count_t>(clipped.size());
  const bool written = sf_writef_float(f, clipped.data(), frames) == frames;
  sf_close(f);
  if (!written) return false;
  if (!fix_ogg_serial(path)) {
    std::fprintf(stderr, "%s: unexpected Ogg layout in %s\n", tool, path.c_str());
    return false;
  }
  return true;
}

// espeak-ng's 16-bit speech at `from_rate`, linearly resampled to `to_rate` and set a little below
// full scale.
inline std::vector<float> resample_speech(const std::vector<short>& samples, int from_rate, int to_rate) {
  if (samples.empty() || from_rate <= 0) return {};
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(samples.size()) * to_rate / from_rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double pos = static_cast<double>(i) * from_rate / to_rate;
    const auto k = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(k);
    const double a = samples[k] / 32768.0;
    const double b = k + 1 < samples.size() ? samples[k + 1] / 32768.0 : a;
    out[i] = static_cast<float>((a + (b - a) * frac) * 0.9);
  }
  return out;
}

}  // namespace tools
