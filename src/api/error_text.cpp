/*
 * Turns a failed server call into the text the player sees. A server-side failure keeps the
 * server's own message untranslated, and each transport failure kind maps to its own translation
 * key.
 */
#include "api/error_text.hpp"

namespace kelmoran::api {

text::Text reason_text(const ApiError& error) {
  switch (error.transport) {
    case Transport::None: return text::Text::raw(error.message);
    case Transport::CannotConnect: return text::tr("net-cannot-connect");
    case Transport::HostNotFound: return text::tr("net-host-not-found");
    case Transport::TimedOut: return text::tr("net-timed-out");
    case Transport::CutOff: return text::tr("net-cut-off");
    case Transport::Tls: return text::tr("net-tls");
    case Transport::TooLarge: return text::tr("net-too-large");
    case Transport::Other: return text::tr("net-other");
  }
  // Reached only for a Transport value that none of the cases above names.
  return text::tr("net-other");
}

}  // namespace kelmoran::api
