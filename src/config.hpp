#pragma once
// The game's engine configuration and its logging set-up.

#include "app/app_config.hpp"

#include <string>

namespace kelmoran {

// The log filter variable ("level[,target=level]*"; the longest "::" prefix of a target wins)
// and the log colour variable ("always", "never", anything else automatic).
inline constexpr const char* kLogFilterVar = "KELMORAN_LOG";
inline constexpr const char* kLogStyleVar = "KELMORAN_LOG_STYLE";

// Log targets of the layers that are quiet by default: the peer-to-peer link's WebRTC stack
// (with its ICE, SCTP, DTLS, SRTP, mDNS, TURN and STUN layers below it) and the audio decoders.
inline constexpr const char* kWebrtcLogTarget = "kelmoran::together::webrtc";
inline constexpr const char* kDecoderLogTarget = "quorvane::audio::decode";

// Info in general, only errors from the WebRTC stack and its layers, only warnings and errors
// from the audio decoders.
std::string default_log_filter();

// Sets the log filter variable to the default when it is not set at all (an empty value counts
// as set).
void default_log_filter_env();
// Installs the logger from the two variables; a logger already installed is left alone.
void install_logging();

// The game's engine configuration.
quorvane::AppConfig config();

}  // namespace kelmoran
