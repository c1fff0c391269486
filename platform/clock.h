// clock.h - the millisecond clock and sleep.
#pragma once

#include <cstdint>

namespace cylindrix {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed moment; a 32-bit count that wraps.
  virtual uint32_t Millis() = 0;
  // Blocks for the given number of milliseconds. Backends keep collecting
  // input events while they sleep.
  virtual void Sleep(uint32_t ms) = 0;
  // Blocks until the clock reads `due`; returns at once when that moment is
  // not in the future (read as a wrapping difference). A backend with an
  // absolute timer wakes at that moment rather than after a delay measured
  // from a moment already past.
  virtual void SleepUntil(uint32_t due) {
    const auto wait = static_cast<int32_t>(due - Millis());
    if (wait > 0) Sleep(static_cast<uint32_t>(wait));
  }
};

}  // namespace cylindrix
