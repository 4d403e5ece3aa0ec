// Leaks inside outside libraries that the game cannot free, kept out of the leak report of the
// whole-game tests. One definition per test program: add further lines here.
extern "C" const char* __lsan_default_suppressions() {
  // libdbus keeps a connection's buffers for the life of the process once something in the
  // desktop stack (SDL's helpers) has opened the session bus.
  return "leak:libdbus-1.so\n";
}
