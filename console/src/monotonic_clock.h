// The console's one clock: the terminal's NowMs and the console's own, when no
// terminal is there, both read it.
#pragma once

#include <time.h>

#include <cstdint>

namespace console {

// Milliseconds on the monotonic clock. Async-signal-safe.
inline uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace console
