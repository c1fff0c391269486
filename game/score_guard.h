// score_guard.h - the running score, kept in a form a memory scanner cannot
// simply find and overwrite.
//
// The score never sits in memory as itself. It is held three times, each copy
// XOR-ed with its own mask and rotated by its own amount, the masks drawn
// afresh for every game. Reading decodes all three and takes the value at
// least two of them agree on, so a single word overwritten by a memory editor
// is outvoted and never becomes the score; every change re-encodes all three
// copies from the agreed value, which also repairs the edited word. If no two
// copies agree (several words edited at once) the score falls back to 0: a
// forged value is never taken.
//
// This is a deterrent against casual editing, not cryptography: someone who
// reads this file can still forge a consistent triple.
//
// Plain data, trivially copyable, so tests can edit its bytes the way a memory
// editor would.
#pragma once

#include <bit>
#include <cstdint>

namespace cylindrix {

class ScoreGuard {
 public:
  // Sets the score to 0 under fresh masks derived from key.
  void Reset(uint64_t key);
  // score += amount; a result below 0 becomes 0. The sum saturates at INT32_MAX.
  void Add(int amount);
  // The score, never below 0.
  int Current() const;
  // False when the copies disagree: some word was edited behind the guard's back.
  bool Intact() const;

 private:
  static constexpr int kCopies = 3;
  static constexpr int kShift[kCopies] = {7, 19, 29};

  uint32_t Encode(int i, int value) const;
  int Decode(int i) const;
  void Store(int value);
  int Vote() const;

  // The masks before the first Reset (score 0 at start-up); any values will do.
  uint32_t mask_[kCopies] = {0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u};
  uint32_t word_[kCopies] = {std::rotl(mask_[0], kShift[0]), std::rotl(mask_[1], kShift[1]),
                             std::rotl(mask_[2], kShift[2])};
};

}  // namespace cylindrix
