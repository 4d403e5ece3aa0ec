#pragma once
// The engine context: the one object through which screens, timer callbacks and script actions
// reach the engine's services and the game's own state. Main thread only.

#include "audio/audio.hpp"
#include "i18n/i18n.hpp"
#include "input/input.hpp"
#include "settings/settings.hpp"
#include "speech/speech.hpp"
#include "storage/storage.hpp"
#include "timers/timers.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

struct SDL_Window;

namespace quorvane {

// Stops the program with a message (a programming error, never bad data).
[[noreturn]] void fatal(std::string_view message);

// The full name of a type ("game::State").
template <typename T>
constexpr std::string_view type_name() {
  std::string_view p = __PRETTY_FUNCTION__;  // "... type_name() [T = game::State]"
  const auto start = p.find("T = ") + 4;
  const auto end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

class Ctx {
public:
  Ctx(audio::Audio audio, speech::Speech speech, input::Input input, i18n::I18n i18n, settings::Settings settings,
      storage::Storage storage, std::string app_id, std::string version, std::filesystem::path assets);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The game state of type T; stops the program with "no state of type {}" when there is none.
  template <typename T>
  T& state_mut() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fatal_missing(type_name<T>());
    return static_cast<Holder<T>&>(*it->second).value;
  }
  // Stores the object under its type, destroying any earlier object of that type.
  template <typename T>
  void insert_state(T value) {
    states_[std::type_index(typeid(T))] = std::make_unique<Holder<T>>(std::move(value));
  }
  template <typename T>
  bool has_state() const {
    return states_.count(std::type_index(typeid(T))) != 0;
  }

  // Pushes the settings into the running engine: bus volumes to audio, the language to
  // localisation and speech.
  void apply_settings();

  audio::Audio audio;
  speech::Speech speech;
  input::Input input;
  i18n::I18n i18n;
  settings::Settings settings;
  storage::Storage storage;
  timers::Timers timers;
  std::string app_id;
  std::string version;
  std::filesystem::path assets;
  double time = 0.0;
  std::uint64_t frame = 0;
  float dt = 0.0f;
  bool focused = true;
  bool quit = false;
  bool raise_window = false;
  // The App's window once it is open (none without one): the desktop services that depend on the
  // display, such as the clipboard's limit, reach it through the window.
  SDL_Window* window = nullptr;

private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder final : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };
  [[noreturn]] static void fatal_missing(std::string_view type);

  std::unordered_map<std::type_index, std::unique_ptr<HolderBase>> states_;
};

}  // namespace quorvane
