#include "scores/score_file.h"

#include <string>

#include "game/program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"

namespace cylindrix {

namespace {

constexpr uint32_t kNoticeMillis = 3000;

ScoreTables DefaultTables(int online_step) {
  ScoreTables t;
  for (int j = 0; j < kOnlineEntries; ++j) t.online[j] = MakeScoreEntry("", online_step * (kOnlineEntries - j), '0');
  for (int j = 0; j < kLocalEntries; ++j) t.local[j] = MakeScoreEntry("", 1000 * (kLocalEntries - j), '0');
  return t;
}

// Writes the file through a commit that keeps the old file when anything
// fails. Prints one line and returns false then.
bool WriteTables(Program& p, const ScoreTables& tables) {
  std::unique_ptr<FileWriter> out = p.platform.files.OpenWrite(kScoreFileName);
  if (out) {
    out->Write(ScoreFileBytes(tables));
    if (out->Commit()) return true;
  }
  p.platform.console.Print("cannot write the score file cylindrix.hsf - the high scores are kept in memory only");
  return false;
}

void TamperNotice(Program& p) {
  constexpr std::string_view kLine1 = "high scores file tampering detected!";
  constexpr std::string_view kLine2 = "resetting tables to default values...";
  Canvas& c = p.canvas;
  c.Clear();
  c.SetColour(255, 255, 255);
  c.Text(kLine1, 320 - Canvas::TextWidth(kLine1) / 2, 250);
  c.Text(kLine2, 320 - Canvas::TextWidth(kLine2) / 2, 300);
  PacedFlip(p);
  c.Clear();
  p.platform.clock.Sleep(kNoticeMillis);  // input is not read meanwhile
}

}  // namespace

ScoreTables CreationDefaults() { return DefaultTables(500); }
ScoreTables ResetDefaults() { return DefaultTables(1000); }

int32_t ScoreChecksum(const ScoreTables& tables) {
  uint32_t sum = 0;  // wraps like a 32-bit integer would
  for (const ScoreEntry& e : tables.online) sum += static_cast<uint32_t>(EntryScore(e));
  for (const ScoreEntry& e : tables.local) sum += static_cast<uint32_t>(EntryScore(e));
  return static_cast<int32_t>(sum);
}

std::string ScoreFileBytes(const ScoreTables& tables) {
  std::string bytes;
  bytes.reserve(kScoreFileSize);
  for (const ScoreEntry& e : tables.online) bytes.append(e.scrambled.data(), e.scrambled.size());
  for (const ScoreEntry& e : tables.local) bytes.append(e.scrambled.data(), e.scrambled.size());
  uint64_t sum = static_cast<uint64_t>(static_cast<int64_t>(ScoreChecksum(tables)));
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
  return bytes;
}

void LoadScoreFile(Program& p) {
  ScoreTables& tables = p.tables;
  auto create = [&] {
    p.platform.console.Print("no score file - let's make one!");
    tables = CreationDefaults();
    WriteTables(p, tables);
  };
  std::unique_ptr<FileReader> in = p.platform.files.OpenRead(kScoreFileName);
  if (!in) return create();

  // A short file reads as zeros where bytes are missing; the checksum decides.
  ScoreTables read;
  auto read_entry = [&](ScoreEntry& e) {
    std::string bytes = in->Read(kEntryLength);
    std::copy(bytes.begin(), bytes.end(), e.scrambled.begin());
  };
  for (ScoreEntry& e : read.online) read_entry(e);
  for (ScoreEntry& e : read.local) read_entry(e);
  int64_t stored = in->ReadInt64();
  // A file that could not be read is one that could not be opened: its zeros
  // must not pass for 125 entries with a checksum of 0.
  const bool unreadable = in->Failed();
  in.reset();
  if (unreadable) return create();

  int32_t sum = ScoreChecksum(read);
  // Only the low 32 bits of the stored checksum count.
  int32_t stored_low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(stored)));
  if (sum == stored_low) {
    tables = read;
    return;
  }

  p.platform.console.Print(std::to_string(sum) + " <> " + std::to_string(stored_low));
  TamperNotice(p);
  // Nothing of the rejected file survives. The reset file is written with a
  // commit that replaces the old one; the tables get the same defaults the
  // new file holds, also when it could not be written.
  tables = ResetDefaults();
  WriteTables(p, tables);
}

bool SaveScoreFile(Program& p) { return WriteTables(p, p.tables); }

}  // namespace cylindrix
