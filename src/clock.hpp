#pragma once

namespace kelmoran {

// The game's monotonic clock: seconds since an origin fixed the first time it is read,
// from any thread. The key snapshot, the level screen and the flows all read this one clock.
double clock();

}  // namespace kelmoran
