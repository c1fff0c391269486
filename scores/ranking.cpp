/*
 * Places a finished game's score in the local and online tables and takes the player's name.
 * FindRanks finds both ranks and shifts the entries below them before the name entry starts, so
 * RecordResult only overwrites the freed slots; both work through the same RankState. EnterName
 * runs its own frame loop, taking one typed code per frame and redrawing the running board and
 * prompt until Enter arrives.
 */
#include "scores/ranking.h"

#include "game/board.h"
#include "game/program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/input.h"
#include "present/board_draw.h"
#include "scores/score_file.h"

namespace cylindrix {

namespace {

constexpr uint16_t kEnter = 13;
constexpr uint16_t kBackspace = 8;

bool NameCharacter(uint16_t code) {
  // Capital letters, the space, and the run from '-' to ';', which holds '-', '.', '/', the
  // digits, ':' and ';'.
  return (code >= 'A' && code <= 'Z') || code == ' ' || (code >= '-' && code <= ';');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One typed character; true when it was Enter.
bool TakeNameCharacter(std::string& name, uint16_t code) {
  if (code == kEnter) {
    if (name.empty()) name = "ANONYMOUS";
    return true;
  }
  if (code == kBackspace) {
    if (!name.empty()) name.pop_back();
    return false;
  }
  if (code >= 'a' && code <= 'z') code = static_cast<uint16_t>(code - 'a' + 'A');
  // Lower case is raised before the check. A character past the 20-character limit, or any code
  // outside the set, is dropped.
  if (NameCharacter(code) && name.size() < kMaxPlayerName) name += static_cast<char>(code);
  return false;
}

// One frame of the name entry over the board, which keeps running.
void NameEntryFrame(Program& p, const std::string& rank_line) {
  Canvas& c = p.canvas;
  IdleBoardFrame(p, kNameEntryGridAlpha);

  c.SetColour(255, 255, 255);
  c.SetScale(2, 4);
  c.TextCentred("* congratulations *", 100);
  c.TextCentred("you have a high score", 150);
  c.TextCentred(rank_line, 200);

  c.SetScale(1, 1);
  c.SetAlpha(0.75);
  c.SetColour(128, 0, 128);
  c.FillRect(0, 325, 640, 42);
  c.SetAlpha(1.0);

  const std::string& name = p.rank.player_name;
  c.SetColour(255, 255, 255);
  c.SetScale(2, 2);
  if (!name.empty()) c.TextCentred(name, 332);

  c.SetScale(1, 1);
  // The cursor block is blue for the later half of each second and white otherwise.
  if (p.platform.clock.Millis() % 1000 > 500) c.SetColour(0, 0, 255);
  else c.SetColour(255, 255, 255);
  c.FillRect(320 + Canvas::TextWidth(name), 330, 32, 32);

  // Every frame presents its back buffer and clears it for the next one.
  PacedFlip(p);
  c.Clear();
}

// Writes the result into a table at its rank and prints it.
void Record(Program& p, ScoreEntry& slot, const std::string& name, int score, char flag) {
  slot = MakeScoreEntry(name, score, flag);
  p.platform.console.Print(" ");
  p.platform.console.Print(EntryPlain(slot));
}

}  // namespace

int RankIn(std::span<const ScoreEntry> table, int score) {
  int rank = static_cast<int>(table.size());
  for (int j = rank - 1; j >= 0; --j) {
    // Scans from the end and keeps the lowest index with a smaller score. Against 5000, 3000,
    // 3000, 1000, a score of 3000 gets 3, 6000 gets 0 and 500 gets 4, the table's size.
    if (EntryScore(table[j]) < score) rank = j;
  }
  return rank;
}

// A rank at the table's size or at its last index moves nothing. The slot at the rank keeps its
// old entry until RecordResult writes it.
void MakeRoom(std::span<ScoreEntry> table, int rank) {
  // From the second-last entry up, so nothing is written past the end.
  for (int j = static_cast<int>(table.size()) - 2; j >= rank; --j) table[j + 1] = table[j];
}

std::string RankLine(const RankState& rank) {
  std::string line;
  bool local = rank.local_rank < kLocalEntries;
  bool online = rank.online_rank < kOnlineEntries;
  if (local) line += "Local#" + std::to_string(rank.local_rank + 1);
  if (local && online) line += " - ";
  if (online) line += "online#" + std::to_string(rank.online_rank + 1);
  return line;
}

void EnterName(Program& p) {
  Input& in = p.platform.input;
  // Keys typed before the screen opened are dropped, so they cannot end up in the name.
  in.FlushKeys();
  bool done = false;
  while (!done) {
    done = TakeNameCharacter(p.rank.player_name, in.NextChar());
    // The frame is drawn on the pass that reads Enter too, so the finished name is shown once.
    NameEntryFrame(p, RankLine(p.rank));
  }
  for (char& ch : p.rank.player_name) ch = Upper(ch);
}

void RankFinishedGame(Program& p) {
  if (!FindRanks(p)) return;
  EnterName(p);
  RecordResult(p);
}

bool FindRanks(Program& p) {
  RankState& rank = p.rank;
  ScoreTables& tables = p.tables;
  const int score = CurrentScore(p);
  rank.online_rank = RankIn(tables.online, score);
  rank.local_rank = RankIn(tables.local, score);
  MakeRoom(tables.online, rank.online_rank);
  MakeRoom(tables.local, rank.local_rank);
  // The tables are already shifted here, even when this returns false; a rank at its table's size
  // moved nothing.
  return rank.online_rank < kOnlineEntries || rank.local_rank < kLocalEntries;
}

void RecordResult(Program& p) {
  RankState& rank = p.rank;
  ScoreTables& tables = p.tables;
  // The board kept earning during the name entry: the entries get the score
  // as it is now, at the places found with the final score.
  std::string name = rank.player_name;
  for (char& ch : name) ch = Upper(ch);
  const int now = CurrentScore(p);
  if (rank.local_rank < kLocalEntries) Record(p, tables.local[rank.local_rank], name, now, '0');
  // The online copy gets the flag '1', pending posting at the next synchronisation; the local copy
  // gets '0'.
  if (rank.online_rank < kOnlineEntries) Record(p, tables.online[rank.online_rank], name, now, '1');
  SaveScoreFile(p);
}

}  // namespace cylindrix
