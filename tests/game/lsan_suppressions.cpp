// Leaks inside outside libraries that the game cannot free, kept out of the leak report of the
// game's tests. One definition per test program: add further lines here.
extern "C" const char* __lsan_default_suppressions() {
  // libdbus keeps a connection's buffers for the life of the process once something in the
  // desktop stack (SDL's X11 video, in the clipboard test under Xvfb) has opened the session bus.
  return "leak:libdbus-1.so\n";
}
