#include "together/peer.hpp"

#include "log/log.hpp"
#include "together/peer_message.hpp"
#include "together/signalling.hpp"
#include "together/webrtc.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelmoran::together::peer {

namespace {

constexpr std::string_view kTarget = "kelmoran::together::peer";
constexpr auto kLinkDeadline = std::chrono::seconds(45);
constexpr guint kPollMillis = 700;
// Both sides keep polling this long after the channel opened, so late candidates still arrive.
constexpr auto kPollAfterOpen = std::chrono::seconds(8);
// A closing channel can stay closing (the partner gone): the close is not waited for longer.
constexpr guint kCloseWaitMillis = 2000;
// Candidates that come before the description wait; a partner cannot make the list grow for ever.
constexpr std::size_t kMaxPendingCandidates = 100;
constexpr guint kPoolThreads = 4;

using Clock = std::chrono::steady_clock;

// Runs fn later on ctx, never in place, in the order the calls were made. Every webrtcbin
// callback goes through here: they come on GStreamer's own threads.
void post(GMainContext* ctx, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, ctx);
  g_source_unref(source);
}

// A GObject reference that may be released on any thread.
using ObjectRef = std::shared_ptr<GObject>;
ObjectRef hold(gpointer object) {
  return ObjectRef(G_OBJECT(g_object_ref(object)), [](GObject* o) { g_object_unref(o); });
}
using PromiseRef = std::shared_ptr<GstPromise>;

// The local description as the partner gets it. webrtcbin states no message limit, and a partner
// told none (a browser) assumes a larger one than webrtcbin takes: each data section says the
// limit the link enforces, so the partner refuses to send more.
std::string sdp_text(GstElement* webrtc) {
  webrtc::SessionDescription* desc = nullptr;
  g_object_get(webrtc, "local-description", &desc, nullptr);
  if (desc == nullptr) return {};
  std::string text;
  GstSDPMessage* copy = nullptr;
  if (desc->sdp != nullptr && gst_sdp_message_copy(desc->sdp, &copy) == GST_SDP_OK && copy != nullptr) {
    const std::string limit = std::to_string(kMaxSendBytes);
    for (guint i = 0; i < gst_sdp_message_medias_len(copy); ++i) {
      // The message owns its sections; the getter only hands them out as const.
      auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(copy, i));
      const char* kind = gst_sdp_media_get_media(media);
      if (kind == nullptr || std::string_view(kind) != "application") continue;
      if (gst_sdp_media_get_attribute_val(media, "max-message-size") != nullptr) continue;
      gst_sdp_media_add_attribute(media, "max-message-size", limit.c_str());
    }
    gchar* raw = gst_sdp_message_as_text(copy);
    if (raw != nullptr) text = raw;
    g_free(raw);
    gst_sdp_message_free(copy);
  }
  webrtc::gst_webrtc_session_description_free(desc);
  return text;
}

// The webrtcbin promise's failure, if any.
std::optional<std::string> promise_error(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return std::string("the WebRTC stack gave no answer");
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error != nullptr && error->message != nullptr ? error->message : "the WebRTC stack failed";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

// The constructor libnice's agent had before consent_first().
GObject* (*nice_constructor)(GType, guint, GObjectConstructParam*) = nullptr;

// A partner that stops answering (its game killed, its machine gone) must be noticed within
// consent freshness's 30 s (RFC 7675): the agent's plain keepalive gives up only after 50 s, so a
// player would hear nothing for that long. Consent freshness can only be chosen when an agent
// is created, and webrtcbin creates its agent without it: every agent this process creates
// starts with it on. The checks are the ordinary binding requests every ICE agent answers, so a
// partner needs nothing new.
void consent_first() {
  auto* klass = G_OBJECT_CLASS(g_type_class_ref(webrtc::nice_agent_get_type()));  // held for the process
  if (g_object_class_find_property(klass, "consent-freshness") == nullptr) {
    quorvane::log::info(kTarget, "together: this libnice has no consent freshness");
    return;
  }
  nice_constructor = klass->constructor;
  klass->constructor = [](GType type, guint count, GObjectConstructParam* params) -> GObject* {
    for (guint i = 0; i < count; ++i) {
      if (std::string_view(g_param_spec_get_name(params[i].pspec)) == "consent-freshness") {
        g_value_set_boolean(params[i].value, TRUE);
      }
    }
    return nice_constructor(type, count, params);
  };
}

std::optional<std::string> init_gstreamer() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = error != nullptr ? error->message : "GStreamer could not start";
      g_clear_error(&error);
      return;
    }
    consent_first();
  });
  return failure;
}

struct CloseOut {};
using Out = std::variant<std::string, CloseOut>;

}  // namespace

namespace detail {

class Link;

// What the game's Peer and the link thread share.
struct Shared {
  std::mutex mutex;
  std::deque<PeerEvent> events;
  std::deque<Out> out;
  bool out_closed = false;
  std::atomic<bool> open{false};
  // The link thread's main context; Peer wakes the link through it.
  GMainContext* ctx = g_main_context_new();
  // Set and read on the link thread only.
  Link* link = nullptr;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() { g_main_context_unref(ctx); }

  void push_event(PeerEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // False when the link has ended.
  bool push_out(Out item);
  void close_out() {
    std::lock_guard lock(mutex);
    out_closed = true;
    out.clear();
  }
};

// One link on the "together" thread. Everything here runs on that thread; callbacks from
// GStreamer's threads and from the pool of blocking calls come back through post().
class Link : public std::enable_shared_from_this<Link> {
public:
  Link(std::shared_ptr<Shared> shared, lobby::Seat seat, bool host, GMainLoop* loop)
      : shared_(std::move(shared)), seat_(std::move(seat)), host_(host), loop_(loop) {
    pool_ = g_thread_pool_new(&Link::run_job, nullptr, kPoolThreads, FALSE, nullptr);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  ~Link() {
    for (GSource* s : timers_) {
      g_source_destroy(s);
      g_source_unref(s);
    }
    release_connection();
    // Calls already queued still run (their results are dropped); nobody waits for them.
    if (pool_ != nullptr) g_thread_pool_free(pool_, FALSE, FALSE);
  }

  void start() {
    blocking<std::vector<IceServer>>(ice_servers, [this](tl::expected<std::vector<IceServer>, std::string> servers) {
      if (!servers) return end_early(servers.error());
      setup(*servers);
    });
  }

  // The reason the link failed, or none when it ended after having been open.
  std::optional<std::string> result() const { return result_; }

  // The game queued something (or dropped its Peer).
  void drain_out() {
    while (!finished_) {
      std::optional<Out> item;
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->out.empty()) return;
        item.emplace(std::move(shared_->out.front()));
        shared_->out.pop_front();
      }
      if (std::holds_alternative<CloseOut>(*item)) return end(std::nullopt);
      if (ending_ || !channel_) continue;  // nothing to send on: dropped
      GError* error = nullptr;
      const auto& text = std::get<std::string>(*item);
      if (!webrtc::gst_webrtc_data_channel_send_string_full(channel_.get(), text.c_str(), &error)) {
        quorvane::log::info(kTarget, "together: a send failed: {}", error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        return end(std::nullopt);
      }
    }
  }

private:
  // ---- plumbing -------------------------------------------------------------------------------

  struct Job {
    std::function<void()> work;
  };
  static void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->work();
  }

  // Runs f on the pool and hands its result (or the text of what it threw) to then, on the link
  // thread, unless the link is gone by then.
  template <typename R>
  void blocking(std::function<R()> f, std::function<void(tl::expected<R, std::string>)> then) {
    GMainContext* ctx = g_main_context_ref(shared_->ctx);
    std::weak_ptr<Link> self = weak_from_this();
    auto* job = new Job{[f = std::move(f), then = std::move(then), ctx, self]() mutable {
      std::shared_ptr<tl::expected<R, std::string>> result;
      try {
        result = std::make_shared<tl::expected<R, std::string>>(f());
      } catch (const std::exception& e) {
        result = std::make_shared<tl::expected<R, std::string>>(tl::unexpected(std::string(e.what())));
      } catch (...) {
        result = std::make_shared<tl::expected<R, std::string>>(tl::unexpected(std::string("the call failed")));
      }
      post(ctx, [self, then = std::move(then), result] {
        if (self.lock()) then(std::move(*result));
      });
      g_main_context_unref(ctx);
    }};
    g_thread_pool_push(pool_, job, nullptr);
  }

  // Calls fn on the link thread unless the link is gone.
  void later(std::function<void(Link&)> fn) {
    post(shared_->ctx, [self = weak_from_this(), fn = std::move(fn)] {
      if (auto link = self.lock()) fn(*link);
    });
  }

  GSource* timer(guint millis, std::function<bool(Link&)> tick) {
    GSource* source = g_timeout_source_new(millis);
    auto* box = new std::function<bool()>([self = weak_from_this(), tick = std::move(tick)] {
      auto link = self.lock();
      return link && tick(*link);
    });
    g_source_set_callback(
        source, [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
        box, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    g_source_attach(source, shared_->ctx);
    timers_.push_back(source);
    return source;
  }

  // Emits a webrtcbin action signal that answers through a promise, and hands the promise back
  // on the link thread.
  void with_promise(std::function<void(GstPromise*)> emit, std::function<void(GstPromise*)> then) {
    struct Box {
      GMainContext* ctx;
      std::weak_ptr<Link> self;
      std::function<void(GstPromise*)> then;
    };
    auto* box = new Box{g_main_context_ref(shared_->ctx), weak_from_this(), std::move(then)};
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
          auto* b = static_cast<Box*>(data);
          PromiseRef ref(gst_promise_ref(p), [](GstPromise* q) { gst_promise_unref(q); });
          post(b->ctx, [self = b->self, then = b->then, ref] {
            if (self.lock()) then(ref.get());
          });
        },
        box,
        [](gpointer data) {
          auto* b = static_cast<Box*>(data);
          g_main_context_unref(b->ctx);
          delete b;
        });
    emit(promise);
    gst_promise_unref(promise);
  }

  struct ChannelBox {
    GMainContext* ctx;
    std::weak_ptr<Link> self;
  };

  // Connects handler to an object's signal with a box of its own (the context and the weak
  // self), freed with the handler.
  static void connect_boxed(gpointer object, const char* signal, GCallback handler, GMainContext* ctx,
                            const std::weak_ptr<Link>& self) {
    auto* box = new ChannelBox{g_main_context_ref(ctx), self};
    g_signal_connect_data(object, signal, handler, box,
                          [](gpointer data, GClosure*) {
                            auto* b = static_cast<ChannelBox*>(data);
                            g_main_context_unref(b->ctx);
                            delete b;
                          },
                          GConnectFlags(0));
  }

  // Connects a data channel's handlers. Safe on any thread, and touches no Link: the guest's
  // channels are wired from webrtcbin's own thread so that nothing the channel says is missed.
  static void wire(GMainContext* ctx, const std::weak_ptr<Link>& self, GObject* channel) {
    const auto connect = [&](const char* signal, GCallback handler) {
      connect_boxed(channel, signal, handler, ctx, self);
    };
    connect("on-open", G_CALLBACK(+[](GObject* ch, gpointer data) {
              auto* b = static_cast<ChannelBox*>(data);
              post(b->ctx, [self = b->self, ref = hold(ch)] {
                if (auto link = self.lock()) link->channel_opened(ref);
              });
            }));
    connect("on-close", G_CALLBACK(+[](GObject* ch, gpointer data) {
              auto* b = static_cast<ChannelBox*>(data);
              post(b->ctx, [self = b->self, ref = hold(ch)] {
                if (auto link = self.lock()) link->channel_closed(ref);
              });
            }));
    connect("on-message-string", G_CALLBACK(+[](GObject* ch, const gchar* text, gpointer data) {
              auto* b = static_cast<ChannelBox*>(data);
              std::string bytes = text != nullptr ? text : "";
              post(b->ctx, [self = b->self, ref = hold(ch), bytes = std::move(bytes)] {
                if (auto link = self.lock()) link->channel_message(ref, bytes);
              });
            }));
    connect("on-message-data", G_CALLBACK(+[](GObject* ch, GBytes* data_bytes, gpointer data) {
              auto* b = static_cast<ChannelBox*>(data);
              std::string bytes;
              if (data_bytes != nullptr) {
                gsize size = 0;
                const auto* raw = static_cast<const char*>(g_bytes_get_data(data_bytes, &size));
                if (raw != nullptr) bytes.assign(raw, size);
              }
              post(b->ctx, [self = b->self, ref = hold(ch), bytes = std::move(bytes)] {
                if (auto link = self.lock()) link->channel_message(ref, bytes);
              });
            }));
    // A channel that was already open when wired says so only through its state.
    post(ctx, [self, ref = hold(channel)] {
      auto link = self.lock();
      if (!link) return;
      gint state = 0;
      g_object_get(ref.get(), "ready-state", &state, nullptr);
      if (state == webrtc::kChannelOpen) link->channel_opened(ref);
    });
  }

  // ---- the link task --------------------------------------------------------------------------

  void setup(const std::vector<IceServer>& servers) {
    GstElement* bin = gst_element_factory_make("webrtcbin", nullptr);
    if (bin == nullptr) return end_early("the WebRTC stack (GStreamer's webrtcbin) is not installed");
    pipeline_ = gst_pipeline_new("together");
    gst_bin_add(GST_BIN(pipeline_), bin);
    webrtc_ = bin;
    // Nobody reads the bus: keep it from piling up messages.
    if (GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_))) {
      gst_bus_set_flushing(bus, TRUE);
      gst_object_unref(bus);
    }

    const StackIce ice = stack_ice(servers);
    if (ice.stun) g_object_set(webrtc_, "stun-server", ice.stun->c_str(), nullptr);
    for (const auto& unused : ice.unused_stun) quorvane::log::debug(kTarget, "together: one STUN server is used; {} is not", unused);
    for (const auto& turn : ice.turn) {
      gboolean added = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
      // The URI holds the account: say only that one was refused.
      if (!added) quorvane::log::info(kTarget, "together: a TURN server was refused");
    }
    prepare_ice_agent();

    connect_webrtc("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, const gchar* line, gpointer data) {
                     auto* b = static_cast<ChannelBox*>(data);
                     std::string text = line != nullptr ? line : "";
                     post(b->ctx, [self = b->self, mline, text = std::move(text)] {
                       if (auto link = self.lock()) link->local_candidate(mline, text);
                     });
                   }));
    connect_webrtc("notify::connection-state", G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer data) {
                     auto* b = static_cast<ChannelBox*>(data);
                     gint state = 0;
                     g_object_get(el, "connection-state", &state, nullptr);
                     if (state == webrtc::kDisconnected || state == webrtc::kFailed || state == webrtc::kClosed) {
                       post(b->ctx, [self = b->self, state] {
                         if (auto link = self.lock()) link->connection_down(state);
                       });
                     }
                   }));
    if (!host_) {
      connect_webrtc("on-data-channel", G_CALLBACK(+[](GstElement*, GObject* channel, gpointer data) {
                       auto* b = static_cast<ChannelBox*>(data);
                       wire(b->ctx, b->self, channel);
                     }));
    }

    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return end_early("the WebRTC stack could not start");
    }

    if (!host_) return connecting();

    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    GObject* channel = nullptr;
    const std::string label(kAppId);
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (channel == nullptr) return end_early("the data channel could not be created");
    created_channel_ = ObjectRef(channel, [](GObject* o) { g_object_unref(o); });
    wire(shared_->ctx, weak_from_this(), channel);
    offer_step();
  }

  // The weak self a handler of webrtcbin itself carries; `on-data-channel` runs on its thread
  // and only reads `self`, which is thread-safe.
  void connect_webrtc(const char* signal, GCallback handler) {
    connect_boxed(webrtc_, signal, handler, shared_->ctx, weak_from_this());
  }

  void prepare_ice_agent() {
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return;
    // Without keepalive checks a partner that vanishes is never noticed.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent != nullptr) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck") != nullptr) {
          g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
        }
        gboolean consent = FALSE;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "consent-freshness") != nullptr) {
          g_object_get(agent, "consent-freshness", &consent, nullptr);
        }
        quorvane::log::info(kTarget, "together: a silent partner is noticed after {} s", consent ? 30 : 50);
        g_object_unref(agent);
      }
    }
    // libnice leaves the loopback interface out; tests that link two games on one machine
    // put it back (and only it).
    const char* loopback = std::getenv("KELMORAN_TEST_LOOPBACK");
    if (loopback != nullptr && std::string_view(loopback) == "1") {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
      if (!added) quorvane::log::info(kTarget, "together: could not add the loopback address");
    }
    g_object_unref(ice);
  }

  void offer_step() {
    with_promise([this](GstPromise* p) { g_signal_emit_by_name(webrtc_, "create-offer", nullptr, p); },
                 [this](GstPromise* p) {
                   if (auto error = promise_error(p)) return end_early(*error);
                   webrtc::SessionDescription* offer = nullptr;
                   const GstStructure* reply = gst_promise_get_reply(p);
                   if (reply != nullptr) {
                     gst_structure_get(reply, "offer", webrtc::gst_webrtc_session_description_get_type(), &offer,
                                       nullptr);
                   }
                   if (offer == nullptr) return end_early("the WebRTC stack made no offer");
                   with_promise(
                       [this, offer](GstPromise* q) {
                         g_signal_emit_by_name(webrtc_, "set-local-description", offer, q);
                         webrtc::gst_webrtc_session_description_free(offer);
                       },
                       [this](GstPromise* q) {
                         if (auto error = promise_error(q)) return end_early(*error);
                         Json message = offer_message(sdp_text(webrtc_));
                         lobby::Seat seat = seat_;
                         blocking<tl::expected<void, api::ApiError>>(
                             [seat, message] { return lobby::post_signal(seat, message); },
                             [this](tl::expected<tl::expected<void, api::ApiError>, std::string> posted) {
                               if (!posted) return end_early(posted.error());
                               if (!*posted) return end_early(posted->error().message);
                               quorvane::log::info(kTarget, "together: offer posted");
                               connecting();
                             });
                       });
                 });
  }

  // Setup is done: signalling starts and the deadline runs.
  void connecting() {
    if (ending_) return;
    start_signalling();
    deadline_ = timer(static_cast<guint>(std::chrono::milliseconds(kLinkDeadline).count()), [](Link& link) {
      if (!link.channel_) link.end("timeout");
      return false;
    });
  }

  void channel_opened(const ObjectRef& channel) {
    if (ending_ || channel_) return;  // a second channel's open notice changes nothing
    channel_ = channel;
    connected_ = true;
    shared_->open.store(true, std::memory_order_relaxed);
    shared_->push_event(Open{});
    quorvane::log::info(kTarget, "together: link open");
  }

  void channel_message(const ObjectRef& channel, const std::string& bytes) {
    if (finished_) return;
    // A message proves its channel open: if it overtook the open notice, the game still hears
    // Open first and loses nothing.
    if (!channel_ && !ending_) channel_opened(channel);
    if (auto value = read_message(bytes)) shared_->push_event(Message{std::move(*value)});
  }

  void channel_closed(const ObjectRef& channel) {
    if (closing_wait_ && channel.get() == channel_.get()) return finish();
    if (channel_ && channel.get() != channel_.get()) return;  // a second channel closing ends nothing
    end(std::nullopt);
  }

  void connection_down(int state) {
    quorvane::log::info(kTarget, "together: connection {}", state == webrtc::kDisconnected ? "disconnected"
                                                           : state == webrtc::kFailed     ? "failed"
                                                                                          : "closed");
    end(std::nullopt);
  }

  void failure(const std::string& text) {
    if (!channel_) end(text);
  }

  // The link loop ends: close what is open, then queue the final event.
  void end(std::optional<std::string> reason) {
    if (ending_) return;
    ending_ = true;
    stop_ = true;
    end_reason_ = std::move(reason);
    was_open_ = static_cast<bool>(channel_);
    shared_->open.store(false, std::memory_order_relaxed);
    if (!channel_) return finish();
    gint state = 0;
    g_object_get(channel_.get(), "ready-state", &state, nullptr);
    if (state == webrtc::kChannelClosed) return finish();
    closing_wait_ = true;
    g_signal_emit_by_name(channel_.get(), "close");
    timer(kCloseWaitMillis, [](Link& link) {
      link.finish();
      return false;
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    closing_wait_ = false;
    release_connection();
    if (was_open_) {
      shared_->push_event(Closed{});
      quorvane::log::info(kTarget, "together: link closed");
      result_.reset();
    } else {
      result_ = end_reason_ ? *end_reason_ : std::string("connection lost");
      quorvane::log::info(kTarget, "together: link failed: {}", *result_);
    }
    g_main_loop_quit(loop_);
  }

  // An early failure of the setup: nothing is closed explicitly.
  void end_early(const std::string& reason) {
    if (ending_) return;
    ending_ = true;
    stop_ = true;
    end_reason_ = reason;
    was_open_ = false;
    finish();
  }

  void release_connection() {
    channel_.reset();
    created_channel_.reset();
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
      webrtc_ = nullptr;
    }
  }

  // ---- signalling -----------------------------------------------------------------------------

  void start_signalling() {
    later([](Link& link) { link.tick(); });
    timer(kPollMillis, [](Link& link) {
      if (link.signalling_over_) return false;
      link.tick();
      return !link.signalling_over_;
    });
  }

  void tick() {
    if (signalling_over_) return;
    // A poll that outlasted the period: the ticks it missed follow at once.
    if (polling_) {
      ++missed_ticks_;
      return;
    }
    if (stop_) return stop_signalling();
    if (connected_) {
      const auto now = Clock::now();
      if (!first_connected_) first_connected_ = now;
      if (now - *first_connected_ > kPollAfterOpen) {
        stop_signalling();
        // The host gives its lobby seat up so the game is no longer listed.
        if (host_) {
          lobby::Seat seat = seat_;
          blocking<int>([seat] { lobby::leave(seat); return 0; }, [](tl::expected<int, std::string>) {});
        }
        return;
      }
    }
    polling_ = true;
    lobby::Seat seat = seat_;
    const std::uint64_t after = last_seq_;
    blocking<tl::expected<lobby::Mailbox, api::ApiError>>(
        [seat, after] { return lobby::get_signal(seat, after); },
        [this](tl::expected<tl::expected<lobby::Mailbox, api::ApiError>, std::string> polled) {
          if (signalling_over_) return;
          if (!polled) return tick_done();  // a failed worker: try again next tick
          if (!*polled) {
            if (connected_) return tick_done();
            failure(polled->error().message);
            return stop_signalling();
          }
          apply(std::make_shared<lobby::Mailbox>(std::move(**polled)), 0);
        });
  }

  void tick_done() {
    polling_ = false;
    if (missed_ticks_ > 0 && !signalling_over_) {
      --missed_ticks_;
      tick();
    }
  }

  void stop_signalling() {
    signalling_over_ = true;
    polling_ = false;
    pending_.clear();
  }

  // Applies the mailbox's messages one after another, each step on a fresh turn of the loop so
  // that a long mailbox never deepens the stack.
  void apply(std::shared_ptr<lobby::Mailbox> box, std::size_t index) {
    if (signalling_over_) return;
    if (stop_) return stop_signalling();
    if (index >= box->messages.size()) return tick_done();
    auto& [seq, data] = box->messages[index];
    last_seq_ = std::max(last_seq_, seq);
    handle_signal(data, [box, index, kind = type_of(data)](Link& link, std::optional<std::string> error) {
      if (error) quorvane::log::info(kTarget, "together: handshake step {} failed: {}", kind, *error);
      link.later([box, index](Link& l) { l.apply(box, index + 1); });
    });
  }

  static std::string type_of(const ReadJson& data) {
    if (!data.is_object()) return {};
    const auto it = data.find("type");
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  using Done = std::function<void(Link&, std::optional<std::string>)>;

  void handle_signal(const ReadJson& data, Done done) {
    const std::string kind = type_of(data);
    std::string sdp;
    if (data.is_object()) {
      if (const auto it = data.find("sdp"); it != data.end() && it->is_string()) sdp = it->get<std::string>();
    }
    if (kind == "offer") {
      if (host_) return done(*this, std::nullopt);
      return apply_offer(sdp, std::move(done));
    }
    if (kind == "answer") {
      if (!host_) return done(*this, std::nullopt);
      return apply_answer(sdp, std::move(done));
    }
    if (kind == "candidate") {
      const auto it = data.find("candidate");
      if (it == data.end()) return done(*this, std::nullopt);
      auto candidate = Candidate::from_json(*it);
      if (!candidate) return done(*this, candidate.error());
      if (remote_set_) return done(*this, add_candidate(*candidate));
      if (pending_.size() >= kMaxPendingCandidates) return done(*this, std::string("too many early candidates"));
      pending_.push_back(std::move(*candidate));
      return done(*this, std::nullopt);
    }
    done(*this, std::nullopt);
  }

  // Sets a remote description, then calls back with the failure text, if any.
  void set_remote(webrtc::SdpType type, const std::string& sdp, std::function<void(Link&, std::optional<std::string>)> then) {
    if (webrtc_ == nullptr) return then(*this, std::string("the link is closing"));
    if (sdp.empty()) return then(*this, std::string("the description is empty"));
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || message == nullptr) {
      if (message != nullptr) gst_sdp_message_free(message);
      return then(*this, std::string("the description could not be read"));
    }
    webrtc::SessionDescription* desc = webrtc::gst_webrtc_session_description_new(type, message);
    with_promise(
        [this, desc](GstPromise* p) {
          g_signal_emit_by_name(webrtc_, "set-remote-description", desc, p);
          webrtc::gst_webrtc_session_description_free(desc);
        },
        [this, then = std::move(then)](GstPromise* p) {
          if (auto error = promise_error(p)) return then(*this, error);
          remote_set_ = true;
          drain();
          then(*this, std::nullopt);
        });
  }

  void apply_offer(const std::string& sdp, Done done) {
    set_remote(webrtc::kOffer, sdp, [done](Link& link, std::optional<std::string> error) {
      if (error) return done(link, error);
      if (link.webrtc_ == nullptr) return done(link, std::string("the link is closing"));
      link.with_promise([&link](GstPromise* p) { g_signal_emit_by_name(link.webrtc_, "create-answer", nullptr, p); },
                        [&link, done](GstPromise* p) { link.answer_made(p, done); });
    });
  }

  void answer_made(GstPromise* p, Done done) {
    if (auto error = promise_error(p)) return done(*this, error);
    webrtc::SessionDescription* answer = nullptr;
    if (const GstStructure* reply = gst_promise_get_reply(p)) {
      gst_structure_get(reply, "answer", webrtc::gst_webrtc_session_description_get_type(), &answer, nullptr);
    }
    if (answer == nullptr) return done(*this, std::string("the WebRTC stack made no answer"));
    if (webrtc_ == nullptr) {
      webrtc::gst_webrtc_session_description_free(answer);
      return done(*this, std::string("the link is closing"));
    }
    with_promise(
        [this, answer](GstPromise* q) {
          g_signal_emit_by_name(webrtc_, "set-local-description", answer, q);
          webrtc::gst_webrtc_session_description_free(answer);
        },
        [this, done](GstPromise* q) {
          if (auto error = promise_error(q)) return done(*this, error);
          if (webrtc_ == nullptr) return done(*this, std::string("the link is closing"));
          Json message = answer_message(sdp_text(webrtc_));
          lobby::Seat seat = seat_;
          blocking<tl::expected<void, api::ApiError>>(
              [seat, message] { return lobby::post_signal(seat, message); },
              [this, done](tl::expected<tl::expected<void, api::ApiError>, std::string> posted) {
                if (!posted) return done(*this, posted.error());
                if (!*posted) return done(*this, posted->error().message);
                quorvane::log::info(kTarget, "together: answer posted");
                done(*this, std::nullopt);
              });
        });
  }

  void apply_answer(const std::string& sdp, Done done) {
    gint state = -1;
    if (webrtc_ != nullptr) g_object_get(webrtc_, "signaling-state", &state, nullptr);
    // Only an answer to our pending offer; a repeated one is ignored silently.
    if (state != webrtc::kHaveLocalOffer) return done(*this, std::nullopt);
    set_remote(webrtc::kAnswer, sdp, std::move(done));
  }

  // The media line a candidate belongs to: its index, else the remote media with its mid.
  std::optional<std::string> add_candidate(const Candidate& c) {
    if (c.candidate.empty()) return std::nullopt;  // the partner's end of candidates
    if (auto problem = unusable_candidate_line(c.candidate)) return problem;
    if (webrtc_ == nullptr) return std::string("the link is closing");
    webrtc::SessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    if (remote == nullptr || remote->sdp == nullptr) {
      if (remote != nullptr) webrtc::gst_webrtc_session_description_free(remote);
      return std::string("no remote description");
    }
    const guint media = gst_sdp_message_medias_len(remote->sdp);
    std::optional<guint> line;
    if (c.sdp_mline_index) {
      line = *c.sdp_mline_index;
    } else if (c.sdp_mid) {
      for (guint i = 0; i < media; ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(remote->sdp, i), "mid");
        if (mid != nullptr && *c.sdp_mid == mid) {
          line = i;
          break;
        }
      }
    }
    webrtc::gst_webrtc_session_description_free(remote);
    if (!line) return std::string("the candidate names no media line");
    if (*line >= media) return std::string("the candidate names a media line the description lacks");
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", *line, c.candidate.c_str());
    return std::nullopt;
  }

  void drain() {
    auto waiting = std::move(pending_);
    pending_.clear();
    for (const auto& c : waiting) {
      if (auto error = add_candidate(c)) quorvane::log::info(kTarget, "together: queued candidate rejected: {}", *error);
    }
  }

  // A candidate gathered here goes to the partner at once; nobody waits for the post.
  void local_candidate(guint mline, const std::string& line) {
    if (line.empty() || stop_ || webrtc_ == nullptr) return;
    Candidate c;
    c.candidate = line;
    c.sdp_mline_index = static_cast<std::uint16_t>(std::min<guint>(mline, 0xFFFF));
    webrtc::SessionDescription* local = nullptr;
    g_object_get(webrtc_, "local-description", &local, nullptr);
    if (local != nullptr) {
      if (local->sdp != nullptr && mline < gst_sdp_message_medias_len(local->sdp)) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(local->sdp, mline), "mid");
        if (mid != nullptr) c.sdp_mid = std::string(mid);
      }
      webrtc::gst_webrtc_session_description_free(local);
    }
    Json message = candidate_message(c);
    lobby::Seat seat = seat_;
    blocking<int>([seat, message] { (void)lobby::post_signal(seat, message); return 0; },
                  [](tl::expected<int, std::string>) {});
  }

  std::shared_ptr<Shared> shared_;
  lobby::Seat seat_;
  bool host_;
  GMainLoop* loop_;
  GThreadPool* pool_ = nullptr;
  std::vector<GSource*> timers_;

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  ObjectRef created_channel_;
  ObjectRef channel_;  // the held (open) channel
  GSource* deadline_ = nullptr;

  // The link task and the signalling task share one thread: plain flags suffice.
  bool connected_ = false;
  bool stop_ = false;
  bool ending_ = false;
  bool closing_wait_ = false;
  bool finished_ = false;
  bool was_open_ = false;
  std::optional<std::string> end_reason_;
  std::optional<std::string> result_;

  // Signalling.
  std::uint64_t last_seq_ = 0;
  std::vector<Candidate> pending_;
  bool remote_set_ = false;
  std::optional<Clock::time_point> first_connected_;
  bool polling_ = false;
  bool signalling_over_ = false;
  int missed_ticks_ = 0;
};

bool Shared::push_out(Out item) {
  {
    std::lock_guard lock(mutex);
    if (out_closed) return false;
    out.push_back(std::move(item));
  }
  return true;
}

}  // namespace detail

namespace {

void wake(const std::shared_ptr<detail::Shared>& shared) {
  post(shared->ctx, [weak = std::weak_ptr<detail::Shared>(shared)] {
    if (auto s = weak.lock()) {
      if (s->link != nullptr) s->link->drain_out();
    }
  });
}

void run_thread(std::shared_ptr<detail::Shared> shared, lobby::Seat seat, bool host) {
  pthread_setname_np(pthread_self(), "together");
  if (auto failure = init_gstreamer()) {
    shared->push_event(Failed{*failure});
    shared->close_out();
    return;
  }
  g_main_context_push_thread_default(shared->ctx);
  std::optional<std::string> reason;
  {
    GMainLoop* loop = g_main_loop_new(shared->ctx, FALSE);
    auto link = std::make_shared<detail::Link>(shared, seat, host, loop);
    shared->link = link.get();
    post(shared->ctx, [weak = std::weak_ptr<detail::Link>(link)] {
      if (auto l = weak.lock()) {
        l->start();
        // Anything the game queued before the link existed (a Close) is seen now.
        l->drain_out();
      }
    });
    g_main_loop_run(loop);
    reason = link->result();
    shared->link = nullptr;
    link.reset();
    g_main_loop_unref(loop);
  }
  shared->open.store(false, std::memory_order_relaxed);
  if (reason) shared->push_event(Failed{*reason});
  shared->close_out();
  // Host and guest both give the seat up, whatever the outcome; leave() only logs a failure.
  try {
    lobby::leave(seat);
  } catch (...) {
  }
  g_main_context_pop_thread_default(shared->ctx);
}

}  // namespace

Peer::Peer(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
Peer::~Peer() { close(); }

void Peer::close() {
  if (!shared_) return;
  if (shared_->push_out(CloseOut{})) wake(shared_);
  shared_.reset();
}

Peer Peer::start(lobby::Seat seat, bool host) {
  auto shared = std::make_shared<detail::Shared>();
  try {
    std::thread([shared, seat = std::move(seat), host]() mutable { run_thread(shared, std::move(seat), host); })
        .detach();
  } catch (const std::exception& e) {
    shared->push_event(Failed{std::string("the link's thread could not start: ") + e.what()});
    shared->close_out();
  }
  return Peer(shared);
}

bool Peer::send(const nlohmann::ordered_json& value) {
  if (!shared_ || !shared_->open.load(std::memory_order_relaxed)) return false;
  std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (text.size() > kMaxSendBytes) return false;
  if (!shared_->push_out(std::move(text))) return false;
  wake(shared_);
  return true;
}

bool Peer::is_open() const { return shared_ && shared_->open.load(std::memory_order_relaxed); }

std::vector<PeerEvent> Peer::events() {
  std::vector<PeerEvent> out;
  if (!shared_) return out;
  std::lock_guard lock(shared_->mutex);
  out.assign(std::make_move_iterator(shared_->events.begin()), std::make_move_iterator(shared_->events.end()));
  shared_->events.clear();
  return out;
}

std::string debug_text(const PeerEvent& event) {
  struct Visitor {
    std::string operator()(const Open&) const { return "Open"; }
    std::string operator()(const Message& m) const {
      return "Message(" + m.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")";
    }
    std::string operator()(const Closed&) const { return "Closed"; }
    std::string operator()(const Failed& f) const {
      return "Failed(" + nlohmann::ordered_json(f.reason).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")";
    }
  };
  return std::visit(Visitor{}, event);
}

std::string debug_text(const std::vector<PeerEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_text(events[i]);
  }
  return out + "]";
}

}  // namespace kelmoran::together::peer
