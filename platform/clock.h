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
};

}  // namespace cylindrix
