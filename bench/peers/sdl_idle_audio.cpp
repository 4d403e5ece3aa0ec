// Peer of the idle benchmark: the least an SDL program with a window and an open audio device
// does while nothing happens. It blocks in SDL_WaitEvent while the audio callback writes silence
// in blocks of 256 frames at 48 kHz, as the game asks of a device. Runs until killed or its window
// closes.
#include "silent_audio.hpp"

#include <SDL.h>

#include <cstdio>

int main() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("idle", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 400, 0);
  if (window == nullptr) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  const SDL_AudioDeviceID device = bench_peer::open_silent_audio();
  if (device == 0) return 1;
  SDL_Event e;
  while (SDL_WaitEvent(&e) != 0) {
    if (e.type == SDL_QUIT) break;
  }
  SDL_CloseAudioDevice(device);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
