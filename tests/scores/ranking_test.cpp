// Where a result ranks, making room for it, and the rank line.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <memory>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

TEST(Ranking, ResultGoesBelowEqualScores) {
  const ScoreTables t = CreationDefaults();  // online 50000..500, local 25000..1000
  struct Case {
    int score, online, local;
  };
  // Equal scores rank first, so a result takes the index just below them: 25000 equals online
  // entry 50 (50000 - 50 × 500) and gets 51, but local entry 0 and gets 1. A score at or below a
  // table's last entry gets the table's size, 100 or 25.
  const Case cases[] = {
      {25000, 51, 1},  {25001, 50, 0},  {50001, 0, 0},   {50000, 1, 0},
      {1000, 99, 25},  {1001, 98, 24},  {500, 100, 25},  {501, 99, 25},
      {0, 100, 25},    {-5, 100, 25},   {9999999, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RankIn(t.online, c.score), c.online) << c.score;
    EXPECT_EQ(RankIn(t.local, c.score), c.local) << c.score;
  }
}

TEST(Ranking, MakingRoomShiftsDownAndDropsTheLast) {
  std::array<ScoreEntry, 5> table;
  for (int j = 0; j < 5; ++j) table[j] = MakeScoreEntry("", 50 - 10 * j, '0');
  auto scores = [&] {
    std::array<int, 5> s{};
    for (int j = 0; j < 5; ++j) s[j] = EntryScore(table[j]);
    return s;
  };
  // The rank to open is passed in, and index 5 lies past the end.
  MakeRoom(table, 5);  // ranks nowhere: nothing moves
  EXPECT_EQ(scores(), (std::array<int, 5>{50, 40, 30, 20, 10}));
  MakeRoom(table, 4);  // the last place: it is simply taken
  EXPECT_EQ(scores(), (std::array<int, 5>{50, 40, 30, 20, 10}));
  // Entries from index 1 move down one place and the last is dropped; slot 1 keeps its old 40
  // until a result is written there.
  MakeRoom(table, 1);
  EXPECT_EQ(scores(), (std::array<int, 5>{50, 40, 40, 30, 20}));
  MakeRoom(table, 0);
  EXPECT_EQ(scores(), (std::array<int, 5>{50, 50, 40, 40, 30}));
}

TEST(Ranking, RankLine) {
  struct Case {
    int local, online;
    const char* line;
  };
  // Ranks show one-based, and a rank equal to its table's size is left out of the line.
  const Case cases[] = {
      {1, 51, "Local#2 - online#52"}, {24, 100, "Local#25"}, {25, 99, "online#100"},
      {0, 0, "Local#1 - online#1"},   {25, 100, ""},
  };
  for (const Case& c : cases) {
    RankState r;
    r.local_rank = c.local;
    r.online_rank = c.online;
    EXPECT_EQ(RankLine(r), c.line);
  }
}

TEST(Ranking, ResultInNeitherTableChangesNothing) {
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  LoadScoreFile(*program);
  auto& files = static_cast<MemoryFiles&>(*hp.files);
  const int commits = files.commits;
  const std::string file = files.files[kScoreFileName];
  hp.console.out.clear();
  // Ranks from an earlier game must be replaced, not kept.
  program->rank.local_rank = 3;  // left over from an earlier game
  program->rank.online_rank = 7;
  // The fresh program's score must not beat online's last entry (500), so it ranks in neither
  // table.
  ASSERT_LE(CurrentScore(*program), 500);
  RankFinishedGame(*program);
  EXPECT_EQ(program->rank.local_rank, 25);
  EXPECT_EQ(program->rank.online_rank, 100);
  EXPECT_EQ(hp.display.frames, 0);
  EXPECT_TRUE(hp.console.out.empty());
  // An unchanged commit count shows no save was attempted.
  EXPECT_EQ(files.commits, commits);
  EXPECT_EQ(ScoreFileBytes(program->tables), file);
}

}  // namespace
}  // namespace cylindrix
