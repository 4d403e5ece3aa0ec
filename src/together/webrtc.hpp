#pragma once
// The few webrtcbin types and functions the peer link uses, declared here: their development
// package would pull some 650 MB (OpenCV) into every build for three structs and four calls.
// They match GStreamer 1.22's gst/webrtc headers; the library is libgstwebrtc-1.0.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace kelmoran::together::webrtc {

enum SdpType : int { kOffer = 1, kPranswer = 2, kAnswer = 3, kRollback = 4 };

// GstWebRTCSessionDescription: a boxed struct of the SDP type and message.
struct SessionDescription {
  SdpType type;
  GstSDPMessage* sdp;
};

// GstWebRTCPeerConnectionState
enum ConnectionState : int { kNew = 0, kConnecting = 1, kConnected = 2, kDisconnected = 3, kFailed = 4, kClosed = 5 };
// GstWebRTCSignalingState
enum SignalingState : int { kStable = 0, kSignalingClosed = 1, kHaveLocalOffer = 2, kHaveRemoteOffer = 3 };
// GstWebRTCDataChannelState
enum ChannelState : int { kChannelConnecting = 1, kChannelOpen = 2, kChannelClosing = 3, kChannelClosed = 4 };

extern "C" {
SessionDescription* gst_webrtc_session_description_new(SdpType type, GstSDPMessage* sdp);
void gst_webrtc_session_description_free(SessionDescription* desc);
GType gst_webrtc_session_description_get_type(void);
// GstWebRTCDataChannel is a GObject; the link only needs this one call beyond its signals.
gboolean gst_webrtc_data_channel_send_string_full(GObject* channel, const gchar* str, GError** error);
// libnice's agent type (libnice.so.10, under webrtcbin): the link sets one of its construction
// options, which webrtcbin offers no way to give.
GType nice_agent_get_type(void);
}

}  // namespace kelmoran::together::webrtc
