// The board rules: group search, clicks, gravity, vanishing and the
// empty-column bonus, on a board set up by hand after NewGame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/play_fixture.h"

namespace cylindrix::testing {
namespace {

// The labels in the effect list, oldest first.
std::vector<TScore*> Labels(Program& p) {
  std::vector<TScore*> out;
  for (TEffect* e = p.effects.First(); e != nullptr; e = EffectList::Next(e)) {
    if (auto* s = dynamic_cast<TScore*>(e)) out.push_back(s);
  }
  return out;
}

int Marked(const BoardState& b) {
  int n = 0;
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r) n += b.vanish[c][r] != 0;
  return n;
}

struct ClickCase {
  std::string name;
  std::vector<std::array<int, 3>> blocks;  // column, row, colour 3 or 4 placed on the background
  std::vector<std::array<int, 2>> vanishing;  // cells given vanish counter 2 first
  int column, row;                           // the click
  int points;                                // score change, from a score of 5000
  int marked;                                // blocks newly marked
};

TEST(BoardClick, GroupsAndPoints) {
  std::vector<std::array<int, 3>> row5_of_6, full_row;
  for (int c = 3; c < 9; ++c) row5_of_6.push_back({c, 5, 3});
  for (int c = 0; c < kColumns; ++c) full_row.push_back({c, 5, 3});
  const std::vector<ClickCase> cases = {
      {"seam pair from column 0", {{19, 5, 3}, {0, 5, 3}}, {}, 0, 5, 40, 2},
      {"seam pair from column 19", {{19, 5, 3}, {0, 5, 3}}, {}, 19, 5, 40, 2},
      {"seam pair in row 1", {{19, 1, 4}, {0, 1, 4}}, {}, 19, 1, 40, 2},
      {"seam pair in row 13", {{19, 13, 4}, {0, 13, 4}}, {}, 0, 13, 40, 2},
      {"row 1 block under its twin in row 0 is lone", {{4, 1, 3}, {4, 0, 3}}, {}, 4, 1, -1000, 0},
      {"row 13 block over its twin in row 14 is lone", {{4, 13, 3}, {4, 14, 3}}, {}, 4, 13, -1000, 0},
      {"pair in row 1 leaves row 0 alone", {{4, 1, 3}, {5, 1, 3}, {4, 0, 3}}, {}, 4, 1, 40, 2},
      {"pair in row 13 leaves row 14 alone", {{4, 13, 3}, {5, 13, 3}, {5, 14, 3}}, {}, 5, 13, 40, 2},
      {"only vanishing neighbours: a group of one", {{4, 5, 3}, {5, 5, 3}}, {{5, 5}}, 4, 5, 20, 1},
      {"L shape of three", {{4, 5, 3}, {4, 6, 3}, {5, 6, 3}}, {}, 4, 5, 70, 3},
      {"six in a row", row5_of_6, {}, 5, 5, 220, 6},
      {"a whole row round the seam", full_row, {}, 11, 5, 2110, 20},
  };
  for (const ClickCase& k : cases) {
    SCOPED_TRACE(k.name);
    Play g;
    g.Checkerboard(1, 13);
    for (auto [c, r, colour] : k.blocks) g.b.board[c][r] = colour;
    for (auto [c, r] : k.vanishing) g.b.vanish[c][r] = 2;
    const int before_marked = Marked(g.b);
    AddScore(g.p, 5000);
    g.Click(k.column, k.row);
    BoardInput(g.p);
    EXPECT_EQ(g.Score(), 5000 + k.points);
    EXPECT_EQ(Marked(g.b) - before_marked, k.marked);
    EXPECT_EQ(g.b.group_count, k.marked);
    if (k.marked > 0) {
      EXPECT_EQ(g.b.vanish[k.column][k.row], 1);
    }
    EXPECT_EQ(g.b.vanish[4][0], 0);
    EXPECT_EQ(g.b.vanish[5][14], 0);
    // The label: at the clicked cell, the full points, gain or loss.
    auto labels = Labels(g.p);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->value, k.points);
    EXPECT_EQ(labels[0]->tint, k.points > 0 ? 1 : 2);
    EXPECT_EQ(labels[0]->x, static_cast<float>(32 * k.column + 16));
    EXPECT_EQ(labels[0]->y, static_cast<float>(32 * k.row + 8));
  }
}

TEST(BoardClick, PenaltyFloorsAtZeroAndTheLabelStillShowsTheFullLoss) {
  Play g;
  g.Checkerboard(1, 13);
  g.b.board[6][7] = 3;
  g.b.board[6][8] = 3;
  AddScore(g.p, 300);
  g.Click(2, 4);  // a lone background block
  BoardInput(g.p);
  EXPECT_EQ(g.Score(), 0);
  EXPECT_EQ(g.b.board[2][4], 1 + (2 + 4) % 2) << "a lone block stays";
  g.Click(6, 7);
  BoardInput(g.p);
  EXPECT_EQ(g.Score(), 40);
  auto labels = Labels(g.p);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->value, -1000);
}

TEST(BoardClick, AtMostOneClickPerFrameAndTheRestAreDiscarded) {
  Play g;
  g.Checkerboard(1, 13);
  g.b.board[3][5] = g.b.board[4][5] = 3;
  g.b.board[9][5] = g.b.board[10][5] = 4;
  g.Click(3, 5);
  g.Press();
  g.Press();
  BoardInput(g.p);
  EXPECT_EQ(g.Score(), 40);
  g.Point(9, 5);  // no new press
  BoardInput(g.p);
  EXPECT_EQ(g.Score(), 40);
  EXPECT_EQ(g.b.vanish[9][5], 0);
  EXPECT_EQ(Labels(g.p).size(), 1u);
}

TEST(BoardClick, CellsThatCannotBeClickedCostNothingAndEatThePress) {
  struct Case {
    const char* name;
    int column, row;
  };
  const Case cases[] = {
      {"empty cell", 7, 3},  {"vanishing block", 4, 8}, {"top row", 5, 0},
      {"incoming row", 6, 14}, {"below the board", 6, 15},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Play g;
    g.Checkerboard(4, 13);
    g.b.board[5][0] = g.b.board[6][0] = 3;
    g.b.board[6][14] = g.b.board[7][14] = 3;
    g.b.vanish[4][8] = 2;
    AddScore(g.p, 500);
    g.Click(k.column, k.row);
    BoardInput(g.p);
    EXPECT_EQ(g.Score(), 500);
    EXPECT_EQ(g.p.effects.Size(), 0);
    EXPECT_EQ(g.hp.input.TakeButtonPresses(Button::Left), 0) << "the press was not discarded";
  }
}

TEST(BoardClick, PointerBeyondTheBoardEdgesIsNotACell) {
  Play g;
  g.Checkerboard(1, 13);
  g.hp.input.OnPointer(645, 100);  // column 20 would be out of range
  g.Press();
  BoardInput(g.p);
  EXPECT_EQ(g.p.effects.Size(), 0);
  g.hp.input.OnPointer(-20, 100);  // truncates to column 0: clickable
  g.Press();
  BoardInput(g.p);
  EXPECT_EQ(g.p.effects.Size(), 1);
}

// A pile of k blocks above a one-cell gap: the lowest falls first, one block a pass.
TEST(BoardPassGravity, PileOfKBlocksClosesTheGapInKPasses) {
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    Play g;
    g.Checkerboard(1, 13);
    for (int r = 1; r <= 12; ++r) g.b.board[4][r] = 0;
    for (int i = 0; i < k; ++i) g.b.board[4][11 - i] = 3 + i % 2;  // rows 11, 10, ... above the gap at 12
    for (int pass = 1; pass <= k; ++pass) {
      BoardPass(g.p);
      // After pass n the lowest n blocks have landed on row 13, 12, ...
      int landed = 0;
      for (int r = 12; r >= 13 - k && g.b.board[4][r] != 0; --r) ++landed;
      EXPECT_EQ(landed, pass);
    }
    int filled = 0;
    for (int r = 0; r <= 13; ++r) filled += g.b.board[4][r] != 0;
    EXPECT_EQ(filled, k + 1);
    EXPECT_EQ(g.b.board[4][12], 3) << "the lowest block of the pile lands first";
  }
}

TEST(BoardPassGravity, TopCellRule) {
  // Row 1 empty: the top block falls.
  {
    Play g;
    g.Checkerboard(2, 13);
    g.b.board[4][0] = 3;
    BoardPass(g.p);
    EXPECT_EQ(g.b.board[4][0], 0);
    EXPECT_EQ(g.b.board[4][1], 3);
    EXPECT_EQ(g.b.top_row_count, 0);
  }
  // A gap lower down takes the top block away without points.
  {
    Play g;
    g.Checkerboard(1, 13);
    g.b.board[4][0] = 3;
    g.b.board[4][7] = 0;
    const int score = g.Score();
    BoardPass(g.p);
    EXPECT_EQ(g.b.board[4][0], 0);
    int blocks = 0;
    for (int r = 0; r <= 13; ++r) blocks += g.b.board[4][r] != 0;
    EXPECT_EQ(blocks, 12) << "12 blocks and a top block went in; the top one is lost";
    EXPECT_EQ(g.Score(), score);
    BoardPass(g.p);
    EXPECT_EQ(g.b.top_row_count, 0);
  }
  // Resting on a full column: the top row is reached.
  {
    Play g;
    g.Checkerboard(1, 13);
    g.b.board[4][0] = 3;
    BoardPass(g.p);
    EXPECT_EQ(g.b.board[4][0], 3);
    EXPECT_GT(g.b.top_row_count, 0);
  }
}

// Marked blocks are drawn in the 5 passes after the click and removed at the
// end of the 5th; the blocks above fall from the 6th.
TEST(BoardPassVanish, FiveFadingPassesThenTheBlocksAboveFall) {
  Play g;
  g.Checkerboard(1, 13);
  g.b.board[4][12] = g.b.board[4][13] = 3;
  const int above = g.b.board[4][11];
  g.Click(4, 13);
  BoardInput(g.p);
  for (int pass = 1; pass <= 5; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(g.b.vanish[4][13], pass);
    BoardPass(g.p);
    EXPECT_EQ(g.b.board[4][13], pass < 5 ? 3 : 0);
    EXPECT_EQ(g.b.board[4][11], above);
  }
  BoardPass(g.p);
  EXPECT_EQ(g.b.board[4][13], above) << "the block above drops all the way in one pass";
  EXPECT_EQ(g.b.board[4][11], 0);
  EXPECT_EQ(g.b.board[4][12], 0) << "the block above it waits a pass";
  BoardPass(g.p);
  EXPECT_NE(g.b.board[4][12], 0);
}

TEST(BoardPassBonus, EmptyColumnsEarnAndSpark) {
  // A column of 13 same-coloured blocks cleared: empty in the very pass that
  // follows the click, since all its blocks are vanishing.
  {
    Play g;
    g.Checkerboard(1, 13);
    for (int r = 1; r <= 13; ++r) g.b.board[4][r] = 3;
    g.Click(4, 9);
    BoardInput(g.p);
    const int after_click = g.Score();
    EXPECT_EQ(after_click, 10 + 5 * 13 * 14);
    BoardPass(g.p);
    EXPECT_EQ(g.b.empty_column_count, 1);
    EXPECT_EQ(g.Score(), after_click + 1);
    EXPECT_EQ(g.p.effects.Size(), 2);  // the label and one spark
  }
  // Blocks in the incoming row never keep a column from being empty.
  {
    Play g;
    g.Checkerboard(1, 13);
    for (int r = 0; r <= 13; ++r) g.b.board[4][r] = 0;
    g.b.board[4][14] = 2;
    g.b.board[5][14] = 1;
    BoardPass(g.p);
    BoardPass(g.p);
    EXPECT_EQ(g.b.empty_column_count, 1);
    EXPECT_EQ(g.Score(), 2);
    EXPECT_EQ(g.b.board[4][14], 2) << "gravity never touches the incoming row";
    ASSERT_EQ(g.p.effects.Size(), 2);
    for (TEffect* e = g.p.effects.First(); e != nullptr; e = EffectList::Next(e)) {
      auto* spark = dynamic_cast<TFreeLine*>(e);
      ASSERT_NE(spark, nullptr);
      EXPECT_GE(spark->x, 128.0f);
      EXPECT_LT(spark->x, 156.0f);
      EXPECT_GE(spark->speed, -8.0f);
      EXPECT_LT(spark->speed, -1.0f);
      EXPECT_GE(spark->tint, 128);
      EXPECT_LE(spark->tint, 255);
    }
  }
  // Twenty empty columns: twenty points and twenty sparks a pass.
  {
    Play g;
    g.Checkerboard(1, 0);
    BoardPass(g.p);
    EXPECT_EQ(g.b.empty_column_count, 20);
    EXPECT_EQ(g.Score(), 20);
    EXPECT_EQ(g.p.effects.Size(), 20);
  }
}

}  // namespace
}  // namespace cylindrix::testing
