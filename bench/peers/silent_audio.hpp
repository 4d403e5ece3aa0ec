// The audio device a peer opens as the game opens its own: 48 kHz float stereo in callbacks of
// 256 frames, here writing silence, so a device's cost is on both sides of a comparison.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace bench_peer {

inline void SDLCALL silence(void*, Uint8* stream, int len) { std::memset(stream, 0, static_cast<std::size_t>(len)); }

// The device, playing; 0 (the reason printed) when it cannot be opened.
inline SDL_AudioDeviceID open_silent_audio() {
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 256;
  want.callback = silence;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 0;
  }
  SDL_PauseAudioDevice(device, 0);
  return device;
}

}  // namespace bench_peer
