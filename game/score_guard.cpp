/*
 * Holds one int as three copies, each XORed with its own 32-bit mask and rotated by its own shift,
 * and reads it back by majority vote. Reset derives the masks from a 64-bit key through splitmix64
 * and stores 0; it must run before any value is meaningful.
 */
#include "game/score_guard.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace cylindrix {

namespace {

// splitmix64: spreads a key over well-mixed 64-bit words.
uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint32_t ScoreGuard::Encode(int i, int value) const {
  return std::rotl(static_cast<uint32_t>(value) ^ mask_[i], kShift[i]);
}

int ScoreGuard::Decode(int i) const {
  return static_cast<int>(std::rotr(word_[i], kShift[i]) ^ mask_[i]);
}

void ScoreGuard::Store(int value) {
  for (int i = 0; i < kCopies; ++i) word_[i] = Encode(i, value);
}

// Two agreeing copies win; if all three differ the result is 0, and a negative result is raised to
// 0.
int ScoreGuard::Vote() const {
  int a = Decode(0), b = Decode(1), c = Decode(2);
  int agreed = 0;
  if (a == b || a == c) {
    agreed = a;
  } else if (b == c) {
    agreed = b;
  }
  return agreed < 0 ? 0 : agreed;
}

void ScoreGuard::Reset(uint64_t key) {
  uint64_t state = key;
  for (int i = 0; i < kCopies; ++i) mask_[i] = static_cast<uint32_t>(Mix(state) >> 32);
  Store(0);
}

void ScoreGuard::Add(int amount) {
  // Sums in 64 bits and clamps to 0..INT_MAX, so Add never wraps.
  int64_t sum = static_cast<int64_t>(Vote()) + amount;
  if (sum < 0) sum = 0;
  if (sum > std::numeric_limits<int>::max()) sum = std::numeric_limits<int>::max();
  Store(static_cast<int>(sum));
}

int ScoreGuard::Current() const { return Vote(); }

bool ScoreGuard::Intact() const { return Decode(0) == Decode(1) && Decode(1) == Decode(2); }

}  // namespace cylindrix
