// random.h - the program-wide random generator.
//
// Seeded from the millisecond clock at start-up and at every game start. No
// behaviour depends on a particular sequence.
#pragma once

#include <cstdint>
#include <random>

namespace cylindrix {

class Random {
 public:
  void Seed(uint32_t seed) { engine_.seed(seed); }
  // A real in the half-open range [low, high); the bounds may come in either order.
  double Real(double low, double high) {
    if (high < low) std::swap(low, high);
    if (high == low) return low;
    double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;  // [0, 1)
    double v = low + unit * (high - low);
    return v < high ? v : low;
  }
  // An integer in the inclusive range [low, high]; the bounds may come in either order.
  int Int(int low, int high) {
    if (high < low) std::swap(low, high);
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int>(low + static_cast<int64_t>(engine_() % span));
  }

 private:
  std::mt19937_64 engine_{1};
};

}  // namespace cylindrix
