// The running score: its arithmetic, and what a memory editor can do to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "game/score_guard.h"

namespace cylindrix {
namespace {

static_assert(std::is_trivially_copyable_v<ScoreGuard>);

TEST(ScoreGuard, AddsAndFloorsAtZero) {
  ScoreGuard s;
  EXPECT_EQ(s.Current(), 0) << "0 before the first game";
  s.Reset(42);
  const struct {
    int amount, expect;
  } steps[] = {{40, 40}, {260, 300}, {-1000, 0}, {70, 70}, {1, 71}, {-71, 0}, {-1, 0}};
  for (auto [amount, expect] : steps) {
    s.Add(amount);
    EXPECT_EQ(s.Current(), expect) << "after adding " << amount;
  }
  s.Add(2'000'000'000);
  s.Add(2'000'000'000);
  EXPECT_EQ(s.Current(), INT32_MAX) << "saturates instead of wrapping negative";
  s.Reset(7);
  EXPECT_EQ(s.Current(), 0);
}

// A memory scanner looks for the shown value among aligned 32-bit words and
// overwrites what it finds, or, failing that, writes its value over words
// that changed with the score.
TEST(ScoreGuard, EditedWordsNeverBecomeTheScore) {
  constexpr int kWords = sizeof(ScoreGuard) / sizeof(uint32_t);
  for (uint64_t key : {1ull, 0xDEADBEEFull, 987654321ull}) {
    ScoreGuard s;
    s.Reset(key);
    s.Add(1234);
    uint32_t words[kWords];
    std::memcpy(words, &s, sizeof s);
    for (uint32_t w : words) EXPECT_NE(w, 1234u) << "the score is not stored as itself";

    for (int i = 0; i < kWords; ++i) {
      ScoreGuard edited = s;
      uint32_t raw[kWords];
      std::memcpy(raw, &edited, sizeof edited);
      raw[i] = 999999;
      std::memcpy(&edited, raw, sizeof edited);
      EXPECT_NE(edited.Current(), 999999) << "word " << i;
      EXPECT_EQ(edited.Current(), 1234) << "one edited word is outvoted (word " << i << ")";
      edited.Add(6);
      EXPECT_EQ(edited.Current(), 1240);
      EXPECT_TRUE(edited.Intact()) << "a change re-encodes every copy";
    }
    // Every word overwritten at once: no forged value is taken.
    ScoreGuard wiped = s;
    uint32_t raw[kWords];
    for (uint32_t& w : raw) w = 999999;
    std::memcpy(&wiped, raw, sizeof wiped);
    EXPECT_NE(wiped.Current(), 999999);
  }
}

TEST(ScoreGuard, EachGameScramblesDifferently) {
  ScoreGuard a, b;
  a.Reset(1);
  b.Reset(2);
  a.Add(500);
  b.Add(500);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.Current(), b.Current());
}

}  // namespace
}  // namespace cylindrix
