// board.h - the board grids, the group search, clicks, the per-frame board
// pass and the running score.
#pragma once

namespace cylindrix {

struct Program;

inline constexpr int kColumns = 20;
inline constexpr int kRows = 16;

struct BoardState {
  int board[kColumns][kRows] = {};   // Board(column, row): 0 empty, 1-4 colour
  int vanish[kColumns][kRows] = {};  // VanishGrid(column, row): 0, or 1-5 while vanishing
  int top_row_count = 0;             // TopRowCount
  int empty_column_count = 0;        // EmptyColumnCount
};

void BoardInput(Program& program);
void BoardPass(Program& program);
int CurrentScore(const Program& program);

}  // namespace cylindrix
