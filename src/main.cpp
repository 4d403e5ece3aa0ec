// Program entry: logging, the game's configuration, engine start-up, the root screen, the loop.

#include "app/app.hpp"
#include "config.hpp"
#include "flow/start.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"

#include <cstdlib>

namespace kelmoran {

int main() {
  default_log_filter_env();
  install_logging();
  int status = 0;
  {
    auto app = quorvane::App::create(config());
    if (!app) {
      quorvane::log::error("kelmoran", "start: {}", app.error());
      return 1;
    }
    auto root = flow::start(app->ctx(), std::nullopt);
    app->push(std::move(root));
    app->run();
    // Saves are written off the frame: what is queued reaches the disk (bounded) before leaving.
    state::settle_saves_at_exit(app->ctx());
  }
  return status;
}

}  // namespace kelmoran

int main() {
  const int status = kelmoran::main();
  // The App is gone; background threads may still be alive, so static destructors must not run.
  quorvane::log::flush();
  std::quick_exit(status);
}
