// Ranking whole finished games: the tables, the name entry, the output lines
// and the saved file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

class RankGameTest : public ::testing::Test {
 protected:
  HeadlessPlatform hp;
  MemoryFiles& files = static_cast<MemoryFiles&>(*hp.files);
  std::unique_ptr<Program> program = std::make_unique<Program>(hp.Lend());
  ScoreTables before;

  void SetUp() override {
    LoadScoreFile(*program);  // the creation defaults
    before = program->tables;
    hp.console.out.clear();
    // No empty column, so the board earns nothing while the name is typed.
    for (auto& column : program->board.board) column[kLastFieldRow] = column[kIncomingRow] = 1;
  }

  // Ends a game with `score` and types `name` and Enter at the name entry.
  void FinishGame(int score, const std::string& name) {
    AddScore(*program, score);
    hp.display.max_frames = hp.display.frames + 200;
    bool typed = false;
    hp.display.on_present = [&](int, const Canvas&) {
      if (typed) return;
      typed = true;
      for (char ch : name) hp.input.OnChar(static_cast<uint8_t>(ch));
      hp.input.OnChar(13);
    };
    RankFinishedGame(*program);
    hp.display.on_present = nullptr;
  }
};

TEST_F(RankGameTest, ResultEntersBothTables) {
  FinishGame(25000, "ada");
  EXPECT_EQ(program->rank.online_rank, 51);
  EXPECT_EQ(program->rank.local_rank, 1);
  EXPECT_EQ(RankLine(program->rank), "Local#2 - online#52");
  EXPECT_EQ(hp.console.out, (std::vector<std::string>{" ", "ADA.................00250000", " ",
                                                       "ADA.................00250001"}));
  const ScoreTables& t = program->tables;
  EXPECT_EQ(EntryPlain(t.online[51]), "ADA.................00250001");
  for (int j = 52; j < 100; ++j) EXPECT_EQ(t.online[j], before.online[j - 1]) << j;
  for (int j = 0; j < 51; ++j) EXPECT_EQ(t.online[j], before.online[j]) << j;
  EXPECT_EQ(EntryScore(t.online[99]), 1000);  // the former 500 dropped out
  EXPECT_EQ(EntryPlain(t.local[1]), "ADA.................00250000");
  EXPECT_EQ(t.local[0], before.local[0]);
  for (int j = 2; j < 25; ++j) EXPECT_EQ(t.local[j], before.local[j - 1]) << j;
  EXPECT_EQ(files.files[kScoreFileName], ScoreFileBytes(t));
}

TEST_F(RankGameTest, EqualScoresStayAboveTheResult) {
  struct Case {
    int score, online, local;
    std::vector<std::string> out;
  };
  // The lowest entries are 500 online and 1000 locally.
  const Case cases[] = {
      {500, 100, 25, {}},
      {501, 99, 25, {" ", "BO..................00005011"}},
      {1000, 99, 25, {" ", "BO..................00010001"}},
      {1001, 98, 24, {" ", "BO..................00010010", " ", "BO..................00010011"}},
  };
  for (const Case& c : cases) {
    program->tables = CreationDefaults();
    ResetScore(*program);
    program->rank.player_name.clear();
    hp.console.out.clear();
    const int commits = files.commits;
    FinishGame(c.score, "bo");
    EXPECT_EQ(program->rank.online_rank, c.online) << c.score;
    EXPECT_EQ(program->rank.local_rank, c.local) << c.score;
    EXPECT_EQ(hp.console.out, c.out) << c.score;
    EXPECT_EQ(files.commits, commits + (c.out.empty() ? 0 : 1)) << c.score;
  }
}

TEST_F(RankGameTest, EntriesGetTheScoreEarnedDuringTheNameEntry) {
  // One empty column earns a point a board pass, and the board keeps
  // passing behind the name entry: three frames (nothing read, "x", Enter).
  program->board.board[5][kLastFieldRow] = program->board.board[5][kIncomingRow] = 0;
  FinishGame(25000, "x");
  EXPECT_EQ(CurrentScore(*program), 25000 + 3);
  // Placed with 25000, stored with what the board earned meanwhile.
  const int final_score = CurrentScore(*program);
  EXPECT_GT(final_score, 25000);
  EXPECT_EQ(program->rank.online_rank, 51);
  EXPECT_EQ(EntryScore(program->tables.online[51]), final_score);
  EXPECT_EQ(EntryScore(program->tables.local[1]), final_score);
}

TEST_F(RankGameTest, HugeScoresAreStoredAsTheLargestField) {
  FinishGame(12345678, "big");
  EXPECT_EQ(EntryPlain(program->tables.online[0]), "BIG.................99999991");
  EXPECT_EQ(EntryPlain(program->tables.local[0]), "BIG.................99999990");
  ASSERT_EQ(files.files[kScoreFileName].size(), 3508u);
  auto reloaded = std::make_unique<Program>(hp.Lend());
  hp.console.out.clear();
  LoadScoreFile(*reloaded);
  EXPECT_TRUE(hp.console.out.empty());
  EXPECT_EQ(reloaded->tables.online, program->tables.online);
}

}  // namespace
}  // namespace cylindrix
