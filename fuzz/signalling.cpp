// A partner controls what comes through the mailbox during the handshake: offers and answers
// (SDP text), and candidates. What the link hands the WebRTC stack is read here the same way: the
// SDP through the stack's own parser and back to text, with its media lines and their "mid"s as
// a candidate is matched against them; a candidate through its reader and the line check. None
// of it may crash, and a line the check lets through is a single "candidate:" line.
#include "together/lobby.hpp"
#include "together/signalling.hpp"

#include <gst/sdp/sdp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace peer = kelmoran::together::peer;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The description as a partner's offer or answer carries it (up to its first NUL, as a C string).
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &message) == GST_SDP_OK && message != nullptr) {
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
      (void)gst_sdp_media_get_media(media);
      (void)gst_sdp_media_get_attribute_val(media, "mid");
    }
    g_free(gst_sdp_message_as_text(message));
  }
  if (message != nullptr) gst_sdp_message_free(message);

  // The same bytes as a mailbox message holding a candidate.
  const auto reply = kelmoran::together::lobby::reply_json(text);
  if (reply.is_object() && reply.contains("candidate")) {
    const auto candidate = peer::Candidate::from_json(reply["candidate"]);
    if (candidate && !candidate->candidate.empty() && !peer::unusable_candidate_line(candidate->candidate)) {
      const std::string& line = candidate->candidate;
      if (!line.starts_with("candidate:") || line.find_first_of("\r\n") != std::string::npos) std::abort();
    }
  }
  return 0;
}
