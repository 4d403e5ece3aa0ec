// Peer of the onsets benchmark: plays clicks placed by sample count, nothing else. It opens the
// audio device as the game does (float stereo, 256-frame buffers; the driver and its file come
// from the environment) and, in the callback, starts click k at frame first + k x period exactly,
// cycling through the sounds it was given (raw 32-bit float mono files at the device rate).
//
//   bench_peer_sdl_clicks RATE PERIOD_FRAMES COUNT FIRST_FRAME SOUND.f32...
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Clicks {
  std::vector<std::vector<float>> sounds;
  long long period = 0;
  long long count = 0;
  long long first = 0;
  long long frame = 0;  // frames written so far
};

void callback(void* user, Uint8* stream, int len) {
  auto& c = *static_cast<Clicks*>(user);
  auto* out = reinterpret_cast<float*>(stream);
  const long long frames = len / static_cast<int>(2 * sizeof(float));
  for (long long i = 0; i < frames; ++i) {
    const long long f = c.frame + i;
    float v = 0.0f;
    // Every click that covers this frame (they may overlap when the period is short).
    for (long long k = 0; k < c.count; ++k) {
      const long long start = c.first + k * c.period;
      if (start > f) break;
      const auto& s = c.sounds[static_cast<std::size_t>(k) % c.sounds.size()];
      const long long at = f - start;
      if (at < static_cast<long long>(s.size())) v += s[static_cast<std::size_t>(at)];
    }
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  c.frame += frames;
}

std::vector<float> read_raw(const char* path) {
  std::vector<float> s;
  if (FILE* f = std::fopen(path, "rb")) {
    float chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, sizeof(float), 4096, f)) > 0) s.insert(s.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s RATE PERIOD_FRAMES COUNT FIRST_FRAME SOUND.f32...\n", argv[0]);
    return 2;
  }
  Clicks c;
  const int rate = std::atoi(argv[1]);
  c.period = std::atoll(argv[2]);
  c.count = std::atoll(argv[3]);
  c.first = std::atoll(argv[4]);
  for (int i = 5; i < argc; ++i) c.sounds.push_back(read_raw(argv[i]));
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 256;
  want.callback = callback;
  want.userdata = &c;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_PauseAudioDevice(id, 0);
  // Until every click and a second after the last has been rendered.
  const long long end = c.first + c.count * c.period + rate;
  for (;;) {
    SDL_LockAudioDevice(id);
    const long long done = c.frame;
    SDL_UnlockAudioDevice(id);
    if (done >= end) break;
    SDL_Delay(20);
  }
  SDL_CloseAudioDevice(id);
  SDL_Quit();
  return 0;
}
