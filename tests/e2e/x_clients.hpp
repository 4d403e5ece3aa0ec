#pragma once
// Other programs on the same X display, as the clipboard's tests need them, each on an X
// connection of its own: one that asks for the clipboard and goes away before the answer, one
// that reads it, and one that holds a text and sends it late or in pieces (X's INCR transfer).
// They wait for the events they mean; their time limits only end a test that went wrong. Xlib
// stays in their source file: its macros (None, Bool, KeyCode) would clash with the game's names.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

struct _XDisplay;

namespace test_support {

using XId = unsigned long;

// A program on the display: its connection and an unmapped window of its own.
class XClient {
public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return d_ != nullptr; }

  // Asks for the clipboard as `target` onto a window destroyed at once: a program that pastes
  // and quits before the answer.
  void ask_and_vanish(const char* target);

  XId clipboard_owner() const;

  // The clipboard's text as UTF8_STRING, whole or in pieces, as a simple program pastes it; none
  // when the owner refused or did not answer (or send its next piece) within the limit.
  std::optional<std::string> paste(std::chrono::seconds limit = std::chrono::seconds(60));

private:
  _XDisplay* d_;
  XId window_ = 0;
};

// Holds a text on the clipboard, served from a thread of its own until destroyed: late (each
// answer `delay` after the request) or in pieces of `piece` bytes (0: whole), each piece
// `piece_delay` after it was asked for (until hurry()), and then, when `held_after` is set, no
// further piece once that many bytes are sent until release(). A transfer in pieces ends when its
// last piece is taken, or when the program that asked closes its window (it is dropped).
class ClipboardOwner {
public:
  struct Style {
    std::chrono::milliseconds delay{0};
    std::size_t piece = 0;
    std::size_t held_after = 0;
    std::chrono::milliseconds piece_delay{0};
  };

  ClipboardOwner(const std::string& display, std::string text, Style style);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  bool owns_from_start() const { return owned_.load(); }
  // Still serving, and nobody took the clipboard from it.
  bool holds() const { return owned_.load() && !lost_.load() && !ended_.load(); }
  std::size_t bytes_sent() const { return sent_.load(); }
  // Requests for its text (as UTF8_STRING) received so far.
  std::size_t requests() const { return requests_.load(); }
  // Transfers in pieces sent to their end (the empty last piece taken).
  std::size_t transfers_finished() const { return finished_.load(); }
  // Transfers in pieces whose requestor went away before their end.
  std::size_t transfers_dropped() const { return dropped_.load(); }
  // Transfers in pieces under way.
  std::size_t transfers_open() const { return open_.load(); }
  void release() { released_.store(true); }
  // From now on each piece goes as soon as it is asked for.
  void hurry() { hurried_.store(true); }
  XId window() const { return window_.load(); }

private:
  void serve(const std::string& display);

  std::string text_;
  Style style_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> owned_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> requests_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> released_{false};
  std::atomic<bool> hurried_{false};
  std::atomic<XId> window_{0};
  std::thread thread_;
};

}  // namespace test_support
