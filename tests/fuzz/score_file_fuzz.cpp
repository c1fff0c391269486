// Arbitrary bytes as the score file, fed straight to the reader: reading,
// showing every entry as a title line, ranking a result and writing must
// neither crash nor write a misshapen file. No program is built per input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "present/title.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

using namespace cylindrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFiles files;
  CapturedConsole console;
  std::string file(reinterpret_cast<const char*>(data), size);
  // Odd first byte: the entries are taken as they come and given a matching
  // checksum, so arbitrary entry bytes pass as a valid file (random bytes
  // almost never pass the checksum by themselves).
  const bool sealed = size > 0 && (data[0] & 1);
  if (sealed) {
    file.resize(kScoreFileSize - 8, '\0');
    ScoreTables raw;
    for (int j = 0; j < kOnlineEntries + kLocalEntries; ++j) {
      ScoreEntry& e = j < kOnlineEntries ? raw.online[j] : raw.local[j - kOnlineEntries];
      std::copy_n(file.begin() + j * kEntryLength, kEntryLength, e.scrambled.begin());
    }
    file = ScoreFileBytes(raw);
  }
  files.files[kScoreFileName] = file;
  const ScoreFileRead read = ReadScoreFile(files);
  if (sealed && (read.found != ScoreFileRead::Found::Valid || ScoreFileBytes(read.tables) != file)) {
    std::abort();
  }

  // Whatever was read, valid or not, reads back as fields of the right size
  // and is drawn as the title screen draws its lines.
  ScoreTables t = read.tables;
  Canvas canvas;
  int64_t total = 0;
  for (int j = 0; j < kOnlineEntries; ++j) {
    const ScoreEntry& e = t.online[j];
    if (EntryName(e).size() != 20 || EntryScoreText(e).size() != 7) std::abort();
    total += EntryScore(e);
    (void)EntryFlag(e);
    canvas.TextCentred(TitleLine(j + 1, e), 120 + 12 * (j % 25));
  }
  for (const ScoreEntry& e : t.local) total += EntryScore(e);

  // Rank a result taken from the input, as the name entry would write it.
  uint32_t bits = 0;
  for (size_t i = 0; i < size && i < 4; ++i) bits = bits << 8 | data[i];
  const int score = static_cast<int>(bits);
  int online = RankIn(t.online, score), local = RankIn(t.local, score);
  if (online < 0 || online > kOnlineEntries || local < 0 || local > kLocalEntries) std::abort();
  MakeRoom(t.online, online);
  MakeRoom(t.local, local);
  if (online < kOnlineEntries) t.online[online] = MakeScoreEntry("FUZZ", score, '1');
  if (local < kLocalEntries) t.local[local] = MakeScoreEntry("FUZZ", score, '0');

  if (!WriteScoreFile(files, console, t)) std::abort();
  if (files.files[kScoreFileName].size() != kScoreFileSize) std::abort();
  // What was written reads back as a valid file with the same tables.
  const ScoreFileRead again = ReadScoreFile(files);
  if (again.found != ScoreFileRead::Found::Valid || again.tables.online != t.online ||
      again.tables.local != t.local) {
    std::abort();
  }
  volatile int64_t sink = total;  // keeps the reads
  (void)sink;
  return 0;
}
