// board.h - the board grids, the group search, clicks, the per-frame board
// pass and the running score.
//
// The board is 20 columns round a cylinder: column 19 and column 0 are
// neighbours in every row. Rows: 0 the top row (a block resting there ends the
// game), 1-13 the playing field (the only rows that can be clicked or join a
// group), 14 the incoming row, 15 always empty. Cell (c, r) is the 32 x 32
// pixel square at (32c, 32r).
#pragma once

#include "game/score_guard.h"

namespace cylindrix {

struct Program;

inline constexpr int kColumns = 20;
inline constexpr int kRows = 16;
inline constexpr int kColourCount = 4;   // block colours are 1-4
inline constexpr int kTopRow = 0;
inline constexpr int kFirstFieldRow = 1;
inline constexpr int kLastFieldRow = 13;
inline constexpr int kIncomingRow = 14;
inline constexpr int kCellSize = 32;     // pixels
inline constexpr int kVanishFrames = 5;  // board passes a cleared block is still drawn

struct BoardState {
  int board[kColumns][kRows] = {};   // [column][row]: 0 empty, 1-4 colour
  int vanish[kColumns][kRows] = {};  // [column][row]: 0, or 1-5 while vanishing
  int hover_column = 0;              // the cell under the pointer this frame
  int hover_row = 0;
  int group_count = 0;               // blocks marked by the search in progress
  int group_total = 1;               // 1 + 1 + 2 + ... + group_count
  int top_row_count = 0;             // blocks seen in row 0 by the last board pass
  int empty_column_count = 0;        // empty columns seen by the last board pass
  ScoreGuard score;                  // the running score
};

// Marks the same-coloured group around (column, row) in the vanish grid,
// depth first. The caller sets group_count = 0 and group_total = 1 first; a
// first block with no same-coloured neighbour (vanishing or not) marks
// nothing. The search stays within rows 1-13 and crosses the seam.
void FillGroup(BoardState& board, int column, int row);

// Reads the pointer, draws the hover highlight and acts on at most one left
// click. Pending left presses are discarded unless
// the board is sliding, when the incoming row discards them.
void BoardInput(Program& program);

// One frame of the board: gravity, drawing, vanishing, the top-row count and
// the empty-column bonus, column by column, each top to bottom.
void BoardPass(Program& program);

// The running score, floored at 0.
void AddScore(Program& program, int amount);
int CurrentScore(const Program& program);
void ResetScore(Program& program);

}  // namespace cylindrix
