// Peer of the judging benchmark: the plainest way an SDL program can stamp key presses. It
// blocks in SDL_WaitEvent and stamps each key press (on the monotonic clock, in nanoseconds) the
// moment SDL hands it over. Prints "ready <X window id>" once its window is shown, then
// "key <ns>" per press; ends on Escape or when its window closes.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <ctime>

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("peer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 400, 0);
  if (window == nullptr) {
    std::fprintf(stderr, "peer: %s\n", SDL_GetError());
    return 1;
  }
  unsigned long xid = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) xid = info.info.x11.window;
  bool announced = false;
  SDL_Event e;
  while (SDL_WaitEvent(&e) != 0) {
    const long long at = now_ns();
    if (e.type == SDL_QUIT) break;
    if (e.type == SDL_KEYDOWN && e.key.repeat == 0) {
      if (e.key.keysym.sym == SDLK_ESCAPE) break;
      std::printf("key %lld\n", at);
      std::fflush(stdout);
    }
    if (!announced && e.type == SDL_WINDOWEVENT &&
        (e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_EXPOSED)) {
      announced = true;
      std::printf("ready %lu\n", xid);
      std::fflush(stdout);
    }
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
