#include "scores/score_file.h"

#include <string>

#include "game/program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"

namespace cylindrix {

namespace {

ScoreTables DefaultTables(int online_step) {
  ScoreTables t;
  for (int j = 0; j < kOnlineEntries; ++j) t.online[j] = MakeScoreEntry("", online_step * (kOnlineEntries - j), '0');
  for (int j = 0; j < kLocalEntries; ++j) t.local[j] = MakeScoreEntry("", 1000 * (kLocalEntries - j), '0');
  return t;
}

// A writer that keeps the bytes, so the file's bytes and the file are
// written by the same code.
class BytesWriter : public FileWriter {
 public:
  void Write(std::string_view bytes) override { bytes_ += bytes; }
  bool Commit() override { return true; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

void WriteTables(FileWriter& out, const ScoreTables& tables) {
  for (const ScoreEntry& e : tables.online) out.Write({e.scrambled.data(), e.scrambled.size()});
  for (const ScoreEntry& e : tables.local) out.Write({e.scrambled.data(), e.scrambled.size()});
  out.WriteInt64(ScoreChecksum(tables));  // sign-extended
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
  BytesWriter out;
  WriteTables(out, tables);
  return out.Take();
}

// Writes the file through a commit that keeps the old file when anything
// fails. Prints one line and returns false then.
bool WriteScoreFile(Files& files, Console& console, const ScoreTables& tables) {
  std::unique_ptr<FileWriter> out = files.OpenWrite(kScoreFileName);
  if (out) {
    WriteTables(*out, tables);
    if (out->Commit()) return true;
  }
  console.Print("cannot write the score file cylindrix.hsf - the high scores are kept in memory only");
  return false;
}

ScoreFileRead ReadScoreFile(Files& files) {
  ScoreFileRead result;
  std::unique_ptr<FileReader> in = files.OpenRead(kScoreFileName);
  if (!in) return result;

  // A short file reads as zeros where bytes are missing; the checksum decides.
  ScoreTables& read = result.tables;
  auto read_entry = [&](ScoreEntry& e) {
    std::string bytes = in->Read(kEntryLength);
    std::copy(bytes.begin(), bytes.end(), e.scrambled.begin());
  };
  for (ScoreEntry& e : read.online) read_entry(e);
  for (ScoreEntry& e : read.local) read_entry(e);
  int64_t stored = in->ReadInt64();
  // A file that could not be read is one that could not be opened: its zeros
  // must not pass for 125 entries with a checksum of 0.
  if (in->Failed()) return result;

  result.sum = ScoreChecksum(read);
  // Only the low 32 bits of the stored checksum count.
  result.stored = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(stored)));
  result.found = result.sum == result.stored ? ScoreFileRead::Found::Valid : ScoreFileRead::Found::Tampered;
  return result;
}

bool SaveScoreFile(Program& p) { return WriteScoreFile(p.platform.files, p.platform.console, p.tables); }

}  // namespace cylindrix
