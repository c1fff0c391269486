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
class Console;
class Files;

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

// What reading the file found. Reading writes and draws nothing.
struct ScoreFileRead {
  enum class Found {
    Valid,     // the file passed its checksum: `tables` holds it
    Missing,   // no file, or one that could not be read
    Tampered,  // the checksum failed: `tables` holds what was read, `sum` and
               // `stored` the two checksums (the stored one's low 32 bits)
  };
  Found found = Found::Missing;
  ScoreTables tables;
  int32_t sum = 0;
  int32_t stored = 0;
};
ScoreFileRead ReadScoreFile(Files& files);

// Writes both tables and their checksum. False (and one line on standard
// output) when the file could not be written; the tables stay as they are.
bool WriteScoreFile(Files& files, Console& console, const ScoreTables& tables);
bool SaveScoreFile(Program& program);

}  // namespace cylindrix
