#include "e2e/x_clients.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <vector>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The next event of the connection, or none at the deadline.
std::optional<XEvent> next_event(Display* d, Clock::time_point deadline) {
  // XPending is checked first because events Xlib has already buffered never make the socket
  // readable, so poll alone could wait on them until the deadline.
  for (;;) {
    if (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      return e;
    }
    const auto now = Clock::now();
    // Written as not-before so a deadline exactly reached also gives none.
    if (!(now < deadline)) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Rounded up so 0.4 ms left waits 1 ms instead of 0, which would busy-spin; the wait is capped
    // at 50 ms and the loop then checks again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

// With only_if_exists False the atom is created when the server lacks it, so the result is never
// None.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// One INCR transfer: the requestor's window and property to write into, and how far into text_ it
// has got.
struct Transfer {
  Window requestor;
  Atom property;
  // Bytes of text_ already written to this requestor.
  std::size_t offset;
  bool asked = false;      // the requestor took the last piece: the next is due
  Clock::time_point due{};  // no sooner than this
};

}  // namespace

// On failure d_ stays null and window_ 0; ok() reports it, and callers check it before any other
// method, since those use d_ unchecked.
XClient::XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
  if (d_ == nullptr) return;
  window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
}

XClient::~XClient() {
  if (d_ != nullptr) XCloseDisplay(d_);
}

// The window is gone before the owner can answer, so its reply and any property write target a
// window that no longer exists; XSync waits until the server has handled all three requests.
void XClient::ask_and_vanish(const char* target) {
  const Window gone = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(d_, atom(d_, "CLIPBOARD"), atom(d_, target), atom(d_, "PASTED"), gone, CurrentTime);
  XDestroyWindow(d_, gone);
  XSync(d_, False);
}

// Gives None (0) when nobody owns the clipboard.
XId XClient::clipboard_owner() const { return XGetSelectionOwner(d_, atom(d_, "CLIPBOARD")); }

std::optional<std::string> XClient::paste(std::chrono::seconds limit) {
  const Atom property = atom(d_, "PASTED");
  const Atom incr = atom(d_, "INCR");
  // Pieces arrive as changes of the property.
  XSelectInput(d_, window_, PropertyChangeMask);
  // The property mask is already set, so no change the owner makes right after answering can be
  // missed.
  XConvertSelection(d_, atom(d_, "CLIPBOARD"), atom(d_, "UTF8_STRING"), property, window_, CurrentTime);
  XFlush(d_);
  for (;;) {
    // The deadline restarts for each event, so unrelated events lengthen the wait.
    const auto e = next_event(d_, Clock::now() + limit);
    if (!e) return std::nullopt;
    if (e->type != SelectionNotify) continue;
    // None means the owner refused this target.
    if (e->xselection.property == None) return std::nullopt;
    break;
  }
  // Takes the property's value and deletes it (which asks an owner sending in pieces for the next).
  const auto take = [&](Atom& type) -> std::optional<std::string> {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Delete is True: reading removes the property, which in INCR asks for the next piece. The
    // length counts 32-bit units: 64 << 20 units is 256 MiB.
    if (XGetWindowProperty(d_, window_, property, 0, 64L << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    // Xlib hands format-32 data back as longs, so one INCR size item on a 64-bit host is 8 bytes;
    // format-8 items are bytes.
    std::string bytes(reinterpret_cast<const char*>(data), format == 32 ? items * sizeof(long) : items);
    XFree(data);
    XFlush(d_);
    return bytes;
  };
  Atom type = 0;
  auto text = take(type);
  // A plain reply ends here, and so does a failed read.
  if (!text || type != incr) return text;
  std::string whole;
  for (;;) {
    // The limit applies to each piece, so a slow owner that keeps sending is never cut off by the
    // total time.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto e = next_event(d_, deadline);
      if (!e) return std::nullopt;
      // Only a new value counts; the PropertyDelete caused by this client's own take is skipped.
      if (e->type == PropertyNotify && e->xproperty.atom == property && e->xproperty.state == PropertyNewValue) break;
    }
    auto piece = take(type);
    if (!piece) return std::nullopt;
    // A zero-length piece marks the end of the INCR text.
    if (piece->empty()) return whole;
    whole += *piece;
  }
}

// thread_ is declared last, so text_, style_ and every atomic are built before serve starts
// reading them.
ClipboardOwner::ClipboardOwner(const std::string& display, std::string text, Style style)
    : text_(std::move(text)), style_(style), thread_([this, display] { serve(display); }) {
  // Ready once it owns the clipboard (or failed to).
  while (!ready_.load()) std::this_thread::yield();
}

// serve sees stop_ on its next pass, after at most a 20 ms wait plus any reply delay it is
// sleeping through.
ClipboardOwner::~ClipboardOwner() {
  stop_.store(true);
  thread_.join();
}

void ClipboardOwner::serve(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  // ready_ is set on failure as well, so the constructor returns; holds() is then false.
  if (d == nullptr) {
    ended_.store(true);
    ready_.store(true);
    return;
  }
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = atom(d, "CLIPBOARD");
  const Atom utf8 = atom(d, "UTF8_STRING");
  const Atom targets = atom(d, "TARGETS");
  const Atom incr = atom(d, "INCR");
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  // Read back from the server: owned_ is true only if the server names this window as owner.
  owned_.store(XGetSelectionOwner(d, clipboard) == w);
  // Stored before ready_, so window() is set once the constructor returns.
  window_.store(w);
  ready_.store(true);
  std::vector<Transfer> transfers;
  while (!stop_.load()) {
    // The short wait lets held-back pieces be rechecked and stop_ be seen without an event.
    const auto e = next_event(d, Clock::now() + std::chrono::milliseconds(20));
    if (!e) {
      // Nothing came: pieces held back may be due now.
    } else if (e->type == SelectionClear) {
      lost_.store(true);
    } else if (e->type == SelectionRequest) {
      const XSelectionRequestEvent& r = e->xselectionrequest;
      // Only text requests count; TARGETS queries are not counted.
      if (r.target == utf8) ++requests_;
      // The sleep blocks the whole loop, so other requests and pieces wait too.
      if (style_.delay.count() > 0) std::this_thread::sleep_for(style_.delay);
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      // Stays None unless a branch below fills it: any other target is refused.
      reply.xselection.property = None;
      if (r.target == targets) {
        const Atom offered[] = {targets, utf8};
        XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.xselection.property = r.property;
      } else if (r.target == utf8) {
        // For example, with piece 4 a 4-byte text goes whole and a 5-byte text goes as INCR.
        if (style_.piece == 0 || text_.size() <= style_.piece) {
          XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
          sent_ += text_.size();
        } else {
          // In pieces: each deletion of the property by the requestor asks for the next; a
          // requestor whose window goes has left.
          XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
          // The INCR header is one 32-bit item holding the total size, passed as a long as Xlib
          // expects for format 32.
          const long size = static_cast<long>(text_.size());
          XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          // Not asked yet: the first piece waits until the requestor deletes the INCR header.
          transfers.push_back(Transfer{r.requestor, r.property, 0, false, {}});
          ++open_;
        }
        reply.xselection.property = r.property;
      }
      // Addressed to the requestor's window with no event mask, so it goes to the client that
      // created that window.
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e->type == PropertyNotify && e->xproperty.state == PropertyDelete) {
      for (Transfer& t : transfers) {
        if (t.requestor == e->xproperty.window && t.property == e->xproperty.atom) {
          t.asked = true;
          // With piece_delay 0 the piece is due at once.
          t.due = Clock::now() + style_.piece_delay;
        }
      }
    } else if (e->type == DestroyNotify) {
      // DestroyNotify comes from the StructureNotifyMask set on the requestor; every transfer to
      // that window is removed and counted as dropped.
      const auto gone = std::remove_if(transfers.begin(), transfers.end(),
                                       [&](const Transfer& t) { return t.requestor == e->xdestroywindow.window; });
      dropped_ += static_cast<std::size_t>(transfers.end() - gone);
      open_ -= static_cast<std::size_t>(transfers.end() - gone);
      transfers.erase(gone, transfers.end());
    }
    // The pieces asked for go, unless the owner is held.
    const bool held = style_.held_after > 0 && sent_.load() >= style_.held_after && !released_.load();
    for (auto it = transfers.begin(); !held && it != transfers.end();) {
      // hurry() skips only the delay; a piece still goes only after it was asked for.
      if (!it->asked || (!hurried_.load() && Clock::now() < it->due)) {
        ++it;
        continue;
      }
      it->asked = false;
      // Text of 10 bytes with piece 4 gives pieces of 4, 4 and 2, then n is 0 and the empty end
      // piece is written.
      const std::size_t n = std::min(style_.piece, text_.size() - it->offset);
      XChangeProperty(d, it->requestor, it->property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data() + it->offset), static_cast<int>(n));
      XFlush(d);
      it->offset += n;
      sent_ += n;
      // The empty piece that ends the text has gone: the transfer is over.
      if (n == 0) {
        // This client stops listening to that window, so its later destruction is not seen.
        XSelectInput(d, it->requestor, NoEventMask);
        it = transfers.erase(it);
        ++finished_;
        --open_;
      } else {
        ++it;
      }
    }
  }
  // Set before closing, so holds() turns false as the loop ends.
  ended_.store(true);
  XCloseDisplay(d);
}

}  // namespace test_support
