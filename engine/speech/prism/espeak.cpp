// The espeak-ng backend: espeak-ng synthesises in this process, in pieces, and each piece is queued
// on an SDL audio device of its own. It counts as available only when that device opens on a real
// output driver (SDL's "dummy" driver plays nothing, so it does not count).
//
// espeak-ng is one engine per process: it is started once, and its voice and rate are shared by
// every backend instance, which also share the one output device. Synthesis runs on a worker
// thread of its own, fed in order with texts and voice and rate changes, so the speech thread never
// waits for it: an interrupting text or a stop drops what is queued, and the piece being
// synthesised is abandoned at its next callback.

#include "log/log.hpp"
#include "speech/prism/driver.hpp"

#include <SDL.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>

namespace quorvane::speech::prism {
namespace {

constexpr int kMinWpm = 80;
constexpr int kMaxWpm = 450;

// One piece of work for the synthesis worker, in the order asked.
struct Job {
  enum class Kind { Speak, Voice, Rate } kind = Kind::Speak;
  std::string text;      // Speak: the text; Voice: the voice's name
  std::string voice_id;  // Voice: its file name, tried when the name is refused
  int wpm = 0;           // Rate
};

struct Engine {
  // Everything below is guarded by this mutex, which is never held while espeak-ng synthesises.
  std::mutex mutex;
  std::condition_variable work;
  bool started = false;
  bool failed = false;
  std::string failure;
  int sample_rate = 0;
  std::vector<VoiceEntry> voices;
  std::optional<std::uint64_t> current;
  float rate = 0.0f;
  float volume = 1.0f;
  std::deque<Job> jobs;
  // Counts interruptions: a text being synthesised under an older count is abandoned.
  std::uint64_t generation = 0;
  bool synthesising = false;  // the worker is inside espeak-ng with a text

  SDL_AudioDeviceID device = 0;
  int users = 0;
  std::vector<std::int16_t> scratch;  // the worker's conversion buffer
};

Engine& engine() {
  static Engine* e = new Engine();  // never destroyed: espeak-ng keeps its own global state
  return *e;
}

// Drops queued texts (voice and rate changes still apply) and what the device has not played.
// Called with the engine locked.
void cut(Engine& e) {
  ++e.generation;
  e.jobs.erase(std::remove_if(e.jobs.begin(), e.jobs.end(), [](const Job& j) { return j.kind == Job::Kind::Speak; }),
               e.jobs.end());
  if (e.device != 0) SDL_ClearQueuedAudio(e.device);
}

int synth_callback(short* samples, int count, espeak_EVENT* events) {
  Engine& e = engine();
  const std::uint64_t mine = events != nullptr && events->user_data != nullptr
                                 ? *static_cast<const std::uint64_t*>(events->user_data)
                                 : 0;
  std::lock_guard lock(e.mutex);
  if (mine != e.generation) return 1;  // interrupted: abandon this text
  if (samples == nullptr || count <= 0 || e.device == 0) return 0;
  e.scratch.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float v = std::fmax(-32768.0f, std::fmin(32767.0f, static_cast<float>(samples[i]) * e.volume));
    e.scratch[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v);
  }
  SDL_QueueAudio(e.device, e.scratch.data(), static_cast<Uint32>(count * sizeof(std::int16_t)));
  return 0;
}

// The synthesis worker: the only caller of espeak-ng once it has started.
void work() {
  pthread_setname_np(pthread_self(), "speech-synth");
  Engine& e = engine();
  while (true) {
    Job job;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(e.mutex);
      e.work.wait(lock, [&] { return !e.jobs.empty(); });
      job = std::move(e.jobs.front());
      e.jobs.pop_front();
      generation = e.generation;
      e.synthesising = job.kind == Job::Kind::Speak;
    }
    switch (job.kind) {
      case Job::Kind::Speak: {
        espeak_ng_Synthesize(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                             &generation);
        std::lock_guard lock(e.mutex);
        e.synthesising = false;
        break;
      }
      case Job::Kind::Voice:
        if (espeak_ng_SetVoiceByName(job.text.c_str()) != ENS_OK &&
            espeak_ng_SetVoiceByFile(job.voice_id.c_str()) != ENS_OK)
          log::warn(kLogTarget, "speech: espeak-ng refused the voice {}", job.text);
        break;
      case Job::Kind::Rate:
        espeak_ng_SetParameter(espeakRATE, job.wpm, 0);
        break;
    }
  }
}

std::optional<std::uint64_t> find_current(const Engine& e) {
  const espeak_VOICE* v = espeak_GetCurrentVoice();
  if (v == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < e.voices.size(); ++i) {
    if ((v->identifier != nullptr && e.voices[i].id == v->identifier) ||
        (v->identifier == nullptr && v->name != nullptr && e.voices[i].name == v->name))
      return i;
  }
  return std::nullopt;
}

// Starts espeak-ng and its worker once; later calls report the first outcome. Called with the
// engine locked.
bool start(Engine& e, const Settings& settings) {
  if (e.started) return true;
  if (e.failed) return false;
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS st = espeak_ng_Initialize(&context);
  if (st != ENS_OK) {
    char message[512] = {0};
    espeak_ng_GetStatusCodeMessage(st, message, sizeof message);
    espeak_ng_ClearErrorContext(&context);
    e.failed = true;
    e.failure = message;
    return false;
  }
  st = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, static_cast<int>(settings.audio_chunk.count()), nullptr);
  if (st != ENS_OK) {
    e.failed = true;
    e.failure = "cannot set up synthesis output";
    return false;
  }
  espeak_SetSynthCallback(synth_callback);
  e.sample_rate = espeak_ng_GetSampleRate();
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
    const espeak_VOICE* v = list[i];
    if (v->name == nullptr || v->identifier == nullptr) continue;
    // MBROLA voices need data this system does not ship.
    if (std::string_view(v->identifier).substr(0, 3) == "mb/") continue;
    VoiceEntry entry;
    entry.name = v->name;
    entry.id = v->identifier;
    // The language list is: a priority byte, a NUL-terminated code, repeated; the first is the main one.
    if (v->languages != nullptr && v->languages[0] != '\0' && v->languages[1] != '\0')
      entry.language = std::string(v->languages + 1);
    e.voices.push_back(std::move(entry));
  }
  order_voices(e.voices);
  espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
  e.current = find_current(e);
  const int wpm = std::clamp(espeak_GetParameter(espeakRATE, 1), kMinWpm, kMaxWpm);
  e.rate = static_cast<float>(wpm - kMinWpm) / static_cast<float>(kMaxWpm - kMinWpm);
  try {
    std::thread(work).detach();
  } catch (const std::exception& ex) {
    e.failed = true;
    e.failure = ex.what();
    return false;
  }
  e.started = true;
  return true;
}

// Opens the shared output device (counted). Called with the engine locked.
bool acquire_device(Engine& e, std::string& reason) {
  if (e.users > 0) {
    ++e.users;
    return true;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reason = SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || std::string_view(driver) == "dummy") {
    reason = "no audio output that can be heard";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = e.sample_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = nullptr;  // pieces are queued with SDL_QueueAudio
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(dev, 0);
  e.device = dev;
  e.users = 1;
  return true;
}

// Called with the engine locked.
void release_device(Engine& e) {
  if (e.users == 0 || --e.users > 0) return;
  cut(e);
  SDL_CloseAudioDevice(e.device);
  e.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void post(Engine& e, Job job) {
  e.jobs.push_back(std::move(job));
  e.work.notify_one();
}

class EspeakDriver final : public Driver {
public:
  ~EspeakDriver() override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    release_device(e);
  }

  std::uint64_t features() override {
    std::uint64_t f = PRISM_FEATURE_SPEAK | PRISM_FEATURE_STOP | PRISM_FEATURE_INTERRUPT | PRISM_FEATURE_QUEUE |
                      PRISM_FEATURE_SET_RATE | PRISM_FEATURE_GET_RATE | PRISM_FEATURE_SET_VOLUME;
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (!e.voices.empty()) f |= PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
    return f;
  }

  // Queued texts follow what is already on the device; an interrupting text clears it first.
  std::int32_t speak(const char* text, bool interrupt) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (interrupt) cut(e);
    post(e, Job{Job::Kind::Speak, text, {}, 0});
    return PRISM_OK;
  }

  std::int32_t stop() override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    cut(e);
    return PRISM_OK;
  }

  // Heard once synthesis is done and the device has played what was queued on it.
  std::int32_t is_speaking(bool* speaking) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    const bool queued = std::any_of(e.jobs.begin(), e.jobs.end(), [](const Job& j) { return j.kind == Job::Kind::Speak; });
    *speaking = queued || e.synthesising || (e.device != 0 && SDL_GetQueuedAudioSize(e.device) > 0);
    return PRISM_OK;
  }

  std::int32_t set_rate(float rate) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    const int wpm = kMinWpm + static_cast<int>(std::lround(rate * static_cast<float>(kMaxWpm - kMinWpm)));
    e.rate = rate;
    post(e, Job{Job::Kind::Rate, {}, {}, wpm});
    return PRISM_OK;
  }

  std::int32_t get_rate(float* rate) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    *rate = e.rate;
    return PRISM_OK;
  }

  std::int32_t set_volume(float volume) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    e.volume = volume;
    return PRISM_OK;
  }

  std::int32_t set_voice(std::uint64_t index) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (index >= e.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    post(e, Job{Job::Kind::Voice, e.voices[index].name, e.voices[index].id, 0});
    e.current = index;
    return PRISM_OK;
  }

  std::int32_t get_voice(std::uint64_t* index) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (!e.current) return PRISM_ERROR_VOICE_NOT_FOUND;
    *index = *e.current;
    return PRISM_OK;
  }

  std::int32_t count_voices(std::uint64_t* count) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    *count = e.voices.size();
    return PRISM_OK;
  }

  std::int32_t voice_name(std::uint64_t index, const char** name) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (index >= e.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    *name = e.voices[index].name.c_str();
    return PRISM_OK;
  }

  std::int32_t voice_language(std::uint64_t index, const char** language) override {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (index >= e.voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    if (!e.voices[index].language) return PRISM_ERROR_NOT_IMPLEMENTED;
    *language = e.voices[index].language->c_str();
    return PRISM_OK;
  }
};

}  // namespace

std::uint32_t espeak_queued_bytes() {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  return e.device == 0 ? 0 : SDL_GetQueuedAudioSize(e.device);
}

Probe open_espeak(Shared& shared) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  if (!start(e, shared.settings))
    return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "espeak-ng cannot start: " + e.failure};
  std::string reason;
  if (!acquire_device(e, reason)) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, reason};
  return Probe{std::make_unique<EspeakDriver>(), PRISM_OK, {}};
}

}  // namespace quorvane::speech::prism
