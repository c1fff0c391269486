#include "game/board.h"

#include <cstdint>
#include <limits>

#include "game/program.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "present/board_draw.h"
#include "present/effects.h"
#include "present/sound.h"

namespace cylindrix {

namespace {

constexpr int kLonePenalty = -1000;

struct Cell {
  int c, r;
};

// The wrap partner first, then left, right, up, down; rows stay within 1-13.
// Returns how many of the (at most four) neighbours exist.
int Neighbours(int c, int r, Cell (&out)[4]) {
  int n = 0;
  if (c == 0) out[n++] = {kColumns - 1, r};
  if (c == kColumns - 1) out[n++] = {0, r};
  if (c > 0) out[n++] = {c - 1, r};
  if (c < kColumns - 1) out[n++] = {c + 1, r};
  if (r > kFirstFieldRow) out[n++] = {c, r - 1};
  if (r < kLastFieldRow) out[n++] = {c, r + 1};
  return n;
}

bool Clickable(const BoardState& b, int c, int r) {
  return r >= kFirstFieldRow && r <= kLastFieldRow && c >= 0 && c < kColumns &&
         b.board[c][r] != 0 && b.vanish[c][r] == 0;
}

void ResolveClick(Program& p) {
  BoardState& b = p.board;
  const int c = b.hover_column, r = b.hover_row;
  b.group_count = 0;
  b.group_total = 1;
  FillGroup(b, c, r);
  TScore& label = p.effects.Append<TScore>();
  label.x = static_cast<float>(kCellSize * c + 16);
  label.y = static_cast<float>(kCellSize * r + 8);
  label.alpha = 1.0f;
  if (b.group_count > 0) {
    const int points = 10 * b.group_total;
    AddScore(p, points);
    label.tint = 1;
    label.value = points;
    BlockSound(p, b.board[c][r], c, b.group_count);
  } else {
    AddScore(p, kLonePenalty);  // the block stays; the label shows the full penalty
    label.tint = 2;
    label.value = kLonePenalty;
  }
}

// A spark rising from the bottom of an empty column.
void AddFreeLine(Program& p, int column) {
  TFreeLine& spark = p.effects.Append<TFreeLine>();
  spark.x = static_cast<float>(kCellSize * column + p.random.Real(0, 28));
  spark.y = 442.0f;
  spark.alpha = 1.0f;
  spark.speed = static_cast<float>(p.random.Real(-8, -1));
  spark.tint = p.random.Int(128, 255);
}

}  // namespace

void FillGroup(BoardState& b, int c, int r) {
  const int colour = b.board[c][r];
  Cell next[4];
  const int n = Neighbours(c, r, next);
  if (b.group_count == 0) {
    // A lone block marks nothing; the neighbours' vanish counters do not
    // count here, so a block touching only vanishing ones is a group of one.
    bool any = false;
    for (int i = 0; i < n; ++i) any = any || b.board[next[i].c][next[i].r] == colour;
    if (!any) return;
  }
  b.group_count += 1;
  b.group_total += b.group_count;
  b.vanish[c][r] = 1;  // also the visited mark
  for (int i = 0; i < n; ++i) {
    const Cell& m = next[i];
    if (b.board[m.c][m.r] == colour && b.vanish[m.c][m.r] == 0) FillGroup(b, m.c, m.r);
  }
}

void BoardInput(Program& p) {
  BoardState& b = p.board;
  Input& input = p.platform.input;
  b.hover_column = input.PointerX() / kCellSize;
  b.hover_row = input.PointerY() / kCellSize;
  if (p.incoming.scroll_offset > 0) return;  // the slide itself throws pending clicks away
  if (Clickable(b, b.hover_column, b.hover_row)) {
    DrawHoverHighlight(p, b.hover_column, b.hover_row);
    if (input.TakeButtonPresses(Button::Left) > 0) ResolveClick(p);
  }
  input.DiscardButtonPresses(Button::Left);  // one click per frame
}

// Consequences of the order (top-down, gravity before drawing): a falling
// block drops all the way within one pass while the blocks resting on it wait,
// so a pile of k blocks closes a gap in k frames; a cleared block is drawn in
// the 5 passes after the click with counters 1-5 and emptied at the end of the
// 5th. An empty cell met below a block resting in row 0 takes that block away.
void BoardPass(Program& p) {
  BoardState& b = p.board;
  DrawTopBand(p);
  b.top_row_count = 0;
  b.empty_column_count = 0;
  for (int c = 0; c < kColumns; ++c) {
    int blocks = 0;
    for (int r = 0; r <= kIncomingRow; ++r) {
      if (r < kLastFieldRow && b.board[c][r + 1] == 0) {
        // Runs whether or not (c, r) holds a block.
        b.board[c][r + 1] = b.board[c][r];
        b.vanish[c][r + 1] = b.vanish[c][r];
        b.board[c][r] = 0;
        b.vanish[c][r] = 0;
        b.board[c][kTopRow] = 0;
        b.vanish[c][kTopRow] = 0;
      }
      if (b.board[c][r] == 0) continue;
      if (b.vanish[c][r] == 0 && r <= kLastFieldRow) ++blocks;
      DrawCell(p, c, r);
      if (b.board[c][kTopRow] != 0) {
        ++b.top_row_count;
        DrawBlinkOverlay(p, c, r);
      }
      if (b.vanish[c][r] > 0 && ++b.vanish[c][r] > kVanishFrames) {
        b.board[c][r] = 0;
        b.vanish[c][r] = 0;
      }
    }
    if (blocks == 0) {
      AddScore(p, 1);
      DrawColumnGlow(p, c);
      ++b.empty_column_count;
      AddFreeLine(p, c);
    }
  }
}

void AddScore(Program& p, int amount) { p.board.score.Add(amount); }

int CurrentScore(const Program& p) { return p.board.score.Current(); }

// Each game scrambles its score under fresh masks.
void ResetScore(Program& p) {
  const auto high = static_cast<uint32_t>(p.random.Int(0, std::numeric_limits<int>::max()));
  const auto low = static_cast<uint32_t>(p.random.Int(0, std::numeric_limits<int>::max()));
  p.board.score.Reset(static_cast<uint64_t>(high) << 32 ^ low ^ p.platform.clock.Millis());
}

}  // namespace cylindrix
