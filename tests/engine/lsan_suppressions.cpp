// Leaks inside outside libraries that the engine cannot free, kept out of the leak report.
// One definition per test program: add further lines here rather than a second definition.
extern "C" const char* __lsan_default_suppressions() {
  // libsndfile leaves libvorbis' header state behind when it refuses a damaged Ogg stream.
  return "leak:libvorbis.so\n";
}
