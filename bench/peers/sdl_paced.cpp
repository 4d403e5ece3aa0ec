// Peer of the idle benchmark: a bare SDL loop paced at 240 frames a second the usual way, taking
// events and waiting for the next frame in SDL_WaitEventTimeout (whole milliseconds, rounded up),
// with an audio device open as the game opens one (48 kHz float stereo in callbacks of 256
// frames, here writing silence). Its frames do nothing; it runs until killed or its window closes.
#include "silent_audio.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdio>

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
  const SDL_AudioDeviceID device = bench_peer::open_silent_audio();
  if (device == 0) return 1;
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
