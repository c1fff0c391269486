// Games recorded through the program's own loops, played back over a fresh
// headless platform: every frame the same, and the fast check reaching the
// same result. Edited replays are refused with their reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/program.h"
#include "game/replay.h"
#include "online/replay_keep.h"
#include "scores/score_file.h"
#include "platform/headless/headless.h"
#include "recorded_games.h"

namespace cylindrix {
namespace {

using testing::FrameDigest;
using testing::Player;
using testing::RecordedGame;
using testing::RecordGames;

struct Playback {
  ReplayCheck check;
  std::vector<uint64_t> digests;
};

Playback PlayBack(const std::vector<uint8_t>& bytes) {
  Playback out;
  Replay replay;
  std::string reason;
  if (!DecodeReplay(bytes, replay, reason)) {
    out.check.reason = reason;
    return out;
  }
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  PrepareForPlayback(*program);
  hp.display.on_present = [&](int, const Canvas& canvas) { out.digests.push_back(FrameDigest(*program, canvas)); };
  out.check = PlayReplay(*program, replay);
  return out;
}

std::string ReasonOf(const std::vector<uint8_t>& bytes) {
  Replay replay;
  std::string reason;
  if (!DecodeReplay(bytes, replay, reason)) return reason;
  return CheckReplay(bytes).reason;
}

const std::vector<RecordedGame>& Games() {
  static const auto* games = [] {
    auto* all = new std::vector<RecordedGame>;
    for (uint32_t seed : {1u, 2u, 3u}) {
      auto some = RecordGames(seed, 5, Player::Random);
      all->insert(all->end(), some.begin(), some.end());
    }
    // Longer games that score and go through the name entry.
    auto some = RecordGames(4, 3, Player::Greedy, 1500);
    all->insert(all->end(), some.begin(), some.end());
    return all;
  }();
  return *games;
}

TEST(Replay, EveryRecordedGamePlaysBackFrameForFrame) {
  const auto& games = Games();
  ASSERT_GE(games.size(), 10u);
  int named = 0;
  for (size_t i = 0; i < games.size(); ++i) {
    SCOPED_TRACE("game " + std::to_string(i));
    const RecordedGame& g = games[i];
    named += g.named;
    const Playback back = PlayBack(g.bytes);
    EXPECT_TRUE(back.check.reached) << back.check.reason;
    ASSERT_EQ(back.digests.size(), g.digests.size());
    for (size_t f = 0; f < g.digests.size(); ++f) {
      ASSERT_EQ(back.digests[f], g.digests[f]) << "first different frame: " << f;
    }
    EXPECT_EQ(back.check.score, g.score);
  }
  EXPECT_GT(named, 0) << "no game went through the name entry";
}

TEST(Replay, FastCheckReachesWhatThePlaybackReaches) {
  for (const RecordedGame& g : Games()) {
    const ReplayCheck full = PlayBack(g.bytes).check;
    const ReplayCheck fast = CheckReplay(g.bytes);
    EXPECT_TRUE(fast.reached) << fast.reason;
    EXPECT_EQ(fast.score, full.score);
    EXPECT_EQ(fast.name, full.name);
    EXPECT_EQ(fast.entry, full.entry);
    EXPECT_EQ(fast.frames, full.frames);
    ASSERT_EQ(fast.entry.size(), 28u);
    EXPECT_EQ(fast.entry.substr(0, 20), fast.name);
  }
}

// A game hurried from its first frame to a full board, whose game-over
// pause is left to run: its frames ask far more than a few dozen answers
// each (the clock for each column's glow and each blinking cell), and its
// replay is checked like any other.
TEST(Replay, AGameOfManyAnswersAFramePlaysBack) {
  HeadlessPlatform hp;
  hp.display.max_frames = 100000;
  auto program = std::make_unique<Program>(hp.Lend());
  std::vector<uint8_t> bytes;
  int frames = 0;
  hp.display.on_present = [&](int, const Canvas&) {
    const bool recording = program->recording.tape.CurrentMode() == ReplayTape::Mode::Record;
    if (!recording && !program->recording.last.empty()) bytes = program->recording.last;
    if (!recording && (!bytes.empty() || frames > 0)) {
      hp.input.OnKey(Key::Space, false);
      hp.input.OnKey(Key::Escape, true);  // one game, then the title is left
      hp.input.OnKey(Key::Escape, false);
      return;
    }
    if (!recording) {
      hp.input.OnButton(Button::Left, true);  // the title: a click starts the game
      hp.input.OnButton(Button::Left, false);
      return;
    }
    hp.input.OnKey(Key::Space, ++frames < 900);  // the board is full long before
    if (frames > 900 && frames % 10 == 0) {  // the pause clicked away, the name entered
      hp.input.OnButton(Button::Left, true);
      hp.input.OnButton(Button::Left, false);
      hp.input.OnChar(13);
    }
  };
  RunProgram(*program);
  Replay r;
  std::string reason;
  ASSERT_TRUE(DecodeReplay(bytes, r, reason)) << reason;
  uint64_t answers = r.final_run;
  for (const ReplayStep& s : r.steps) answers += uint64_t{s.run} + 1;
  EXPECT_GT(answers, uint64_t{r.frames} * 64 + 64) << "only a few dozen answers a frame";
  const ReplayCheck check = CheckReplay(bytes);
  EXPECT_TRUE(check.reached) << check.reason;
}

// Any one byte changed, and any cut, is refused by the decoder.
TEST(Replay, EveryByteAndEveryLengthIsChecked) {
  const std::vector<uint8_t>& bytes = Games().front().bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      std::vector<uint8_t> edited = bytes;
      edited[i] ^= flip;
      Replay r;
      std::string reason;
      ASSERT_FALSE(DecodeReplay(edited, r, reason)) << "byte " << i;
      ASSERT_FALSE(reason.empty());
    }
  }
  for (size_t n = 0; n < bytes.size(); ++n) {
    Replay r;
    std::string reason;
    ASSERT_FALSE(DecodeReplay(std::span(bytes.data(), n), r, reason)) << n << " bytes";
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ReasonOf(longer).empty());
}

TEST(Replay, EditedAndForeignReplaysAreRefusedWithTheirReason) {
  const RecordedGame* named = nullptr;
  for (const RecordedGame& g : Games()) {
    if (g.named && !named) named = &g;
  }
  ASSERT_NE(named, nullptr);
  const RecordedGame& g = *named;
  Replay original;
  std::string reason;
  ASSERT_TRUE(DecodeReplay(g.bytes, original, reason)) << reason;
  ASSERT_FALSE(original.steps.empty());
  ASSERT_GT(original.final_run, 0u);

  struct Case {
    const char* what;
    void (*edit)(Replay&);
    const char* reason;
  };
  const Case cases[] = {
      {"one frame more", [](Replay& r) { r.frames += 1; }, "playback mismatch"},
      {"one frame less", [](Replay& r) { r.frames -= 1; }, "playback mismatch"},
      {"a point more", [](Replay& r) { r.score += 1; }, "playback mismatch"},
      {"another name", [](Replay& r) { r.name = "SOMEONE ELSE"; }, "playback mismatch"},
      {"the last answer dropped", [](Replay& r) { r.final_run -= 1; }, "playback mismatch"},
      {"an answer added", [](Replay& r) { r.final_run += 1; }, "playback mismatch"},
      {"another seed", [](Replay& r) { r.seed += 1; }, "playback mismatch"},
      {"other rules", [](Replay& r) { r.rules = kReplayRulesVersion + 1; }, "unknown rules version"},
      {"over two hours", [](Replay& r) { r.frames = kReplayMaxFrames + 1; }, "too long"},
      {"a rank past the table", [](Replay& r) { r.online_rank = kOnlineEntries + 1; }, "out of bounds"},
      {"a name of 21", [](Replay& r) { r.name = std::string(21, 'A'); }, "out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replay edited = original;
    c.edit(edited);
    EXPECT_EQ(ReasonOf(EncodeReplay(edited)).rfind(c.reason, 0), 0u) << ReasonOf(EncodeReplay(edited));
  }
  std::vector<uint8_t> flipped = g.bytes;
  flipped[flipped.size() / 2] ^= 0x10;
  EXPECT_EQ(ReasonOf(flipped), "checksum mismatch");
  EXPECT_EQ(ReasonOf({}), "truncated");
  EXPECT_EQ(ReasonOf({'P', 'N', 'G', '!', 1}), "not a replay");
}

// The input of a game one click different, under the first game's claim.
TEST(Replay, OneClickDifferentIsRefused) {
  int refused = 0, tried = 0;
  for (const RecordedGame& g : Games()) {
    Replay r;
    std::string reason;
    ASSERT_TRUE(DecodeReplay(g.bytes, r, reason));
    // A press of the left button is the only answer 1 above its
    // prediction of 0 that the pointer or the clock rarely gives; drop
    // the first few such steps one at a time.
    int dropped = 0;
    for (size_t i = 0; i + 1 < r.steps.size() && dropped < 3; ++i) {
      if (r.steps[i].difference != 1) continue;
      Replay edited = r;
      edited.steps[i + 1].run += edited.steps[i].run + 1;
      edited.steps.erase(edited.steps.begin() + static_cast<std::ptrdiff_t>(i));
      ++dropped;
      ++tried;
      const ReplayCheck check = CheckReplay(EncodeReplay(edited));
      if (!check.reached) {
        ++refused;
        EXPECT_EQ(check.reason.rfind("playback mismatch", 0), 0u) << check.reason;
      }
    }
  }
  ASSERT_GT(tried, 10);
  EXPECT_GT(refused, tried / 2) << "most single changes of input change the game";
}

// Results that enter the online table keep their replays beside the score
// file, each filed under its entry and checking to it.
TEST(Replay, RankedGamesKeepTheirReplays) {
  MemoryFiles files;
  const auto games = RecordGames(4, 3, Player::Greedy, 1500, false, &files);
  ASSERT_EQ(files.files.at(kScoreFileName).size(), kScoreFileSize);
  const std::vector<KeptReplay> kept = ReadKeptReplays(files);
  int named = 0;
  for (const RecordedGame& g : games) named += g.named;
  ASSERT_GT(named, 0);
  EXPECT_EQ(kept.size(), static_cast<size_t>(named)) << "every named game reached the online table here";
  for (const KeptReplay& k : kept) {
    const ReplayCheck check = CheckReplay(k.bytes);
    EXPECT_TRUE(check.reached) << check.reason;
    EXPECT_EQ(check.entry.substr(0, 27), k.key);
  }
}

TEST(Replay, TimeLimitStopsTheCheck) {
  const ReplayCheck check = CheckReplay(Games().front().bytes, [] { return false; });
  EXPECT_FALSE(check.reached);
  EXPECT_EQ(check.reason, "time limit");
}

}  // namespace
}  // namespace cylindrix
