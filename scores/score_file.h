// score_file.h - the two high-score tables and their file.
//
// "cylindrix.hsf" in the working directory, 3,508 bytes, no header:
//   0     2,800  online table, entries 0-99, 28 scrambled bytes each
//   2,800   700  local table, entries 0-24
//   3,500     8  checksum: the 32-bit sum of the 125 entries' scores,
//                sign-extended, little-endian. Names and flags are not covered.
//
// The file is read once at start-up; after that the tables in memory are
// authoritative and the file is only written. Writes go through
// Files::OpenWrite and FileWriter::Commit, so a failed save leaves the
// previous file as it was; the game then goes on with the tables in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "scores/score_entry.h"

namespace cylindrix {

struct Program;

inline constexpr char kScoreFileName[] = "cylindrix.hsf";
inline constexpr int kOnlineEntries = 100;
inline constexpr int kLocalEntries = 25;
inline constexpr size_t kScoreFileSize = (kOnlineEntries + kLocalEntries) * kEntryLength + 8;

// Index 0 holds the best result in both.
struct ScoreTables {
  std::array<ScoreEntry, kOnlineEntries> online;
  std::array<ScoreEntry, kLocalEntries> local;
};

// The default tables: after creating a missing file, and after rejecting one
// that failed its checksum. Empty names, flag '0'.
ScoreTables CreationDefaults();
ScoreTables ResetDefaults();

// The sum of EntryScore over all 125 entries, online first, in 32 bits.
int32_t ScoreChecksum(const ScoreTables& tables);
// The 3,508 bytes of the file for these tables.
std::string ScoreFileBytes(const ScoreTables& tables);

// Fills both tables from the file at start-up. A missing file is created with
// the creation defaults; a file that fails its checksum is reported on
// standard output and on screen (a three-second notice) and replaced by the
// reset defaults.
void LoadScoreFile(Program& program);
// Writes both tables and their checksum. False (and one line on standard
// output) when the file could not be written; the tables stay as they are.
bool SaveScoreFile(Program& program);

}  // namespace cylindrix
