// Peer of the idle benchmark: a bare SDL loop paced at 240 frames a second the usual way, taking
// events and waiting for the next frame in SDL_WaitEventTimeout (whole milliseconds, rounded up),
// with an audio device open as the game opens one (48 kHz float stereo in callbacks of 256
// frames, here writing silence). Its frames do nothing; it runs until killed or its window closes.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

void SDLCALL silence(void*, Uint8* stream, int len) { std::memset(stream, 0, static_cast<std::size_t>(len)); }

}  // namespace

int main() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("paced", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 400, 0);
  if (window == nullptr) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 256;
  want.callback = silence;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / 240);
  auto next = Clock::now() + interval;
  unsigned long long frames = 0;
  for (;;) {
    SDL_Event e;
    bool quit = false;
    while (SDL_PollEvent(&e) != 0) quit = quit || e.type == SDL_QUIT;
    if (quit) break;
    const auto now = Clock::now();
    if (now >= next) {
      ++frames;  // the frame
      next += interval;
      if (now - next > interval) next = now + interval;  // late by a whole frame: a new grid
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    if (wait > 0 && SDL_WaitEventTimeout(&e, static_cast<int>(wait)) != 0 && e.type == SDL_QUIT) break;
  }
  std::printf("frames %llu\n", frames);
  SDL_CloseAudioDevice(device);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
