#pragma once
// Leak suppressions for a test program that runs GStreamer's WebRTC stack. Include it from exactly
// one file of the program: it defines the hook the leak checker looks up.

// GStreamer, GLib and the plugins keep type registrations and caches for the process's life. The
// C library keeps a thread's last dlerror text until the thread ends, which the name resolver's
// threads may outlive the check in.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgstreamer-1.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libgstwebrtc.so\nleak:libgstnice.so\nleak:libnice.so\nleak:libgstsctp.so\nleak:libgstdtls.so\n"
         "leak:libgstsrtp.so\nleak:libgstwebrtcnice-1.0.so\nleak:libgstbase-1.0.so\nleak:libcrypto.so\n"
         "leak:libssl.so\nleak:_dlerror_run\n";
}
