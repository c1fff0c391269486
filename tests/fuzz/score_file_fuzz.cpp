// Arbitrary bytes as the score file: loading, reading every entry, ranking
// a result and saving must neither crash nor write a misshapen file.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "present/title.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

using namespace cylindrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HeadlessPlatform hp;
  auto& files = static_cast<MemoryFiles&>(*hp.files);
  std::string file(reinterpret_cast<const char*>(data), size);
  // Odd first byte: the entries are taken as they come and given a matching
  // checksum, so arbitrary entry bytes reach the tables (random bytes almost
  // never pass the checksum by themselves).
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
  auto program = std::make_unique<Program>(hp.platform());
  LoadScoreFile(*program);
  if (sealed && (!hp.console.out.empty() || ScoreFileBytes(program->tables) != file)) std::abort();

  // Every page of the title screen draws whatever the entries hold.
  program->canvas.SetBlend(Blend::Alpha);
  for (int page = 0; page < 5; ++page) {
    program->title.page = page;
    program->title.page_frame = 100;
    DrawTitleFrame(*program);
  }

  // Whatever was loaded reads back as fields of the right size.
  int64_t total = 0;
  for (const ScoreEntry& e : program->tables.online) {
    if (EntryName(e).size() != 20 || EntryScoreText(e).size() != 7) std::abort();
    total += EntryScore(e);
    (void)EntryFlag(e);
  }
  for (const ScoreEntry& e : program->tables.local) total += EntryScore(e);

  // Rank a result taken from the input, as the name entry would write it.
  uint32_t bits = 0;
  for (size_t i = 0; i < size && i < 4; ++i) bits = bits << 8 | data[i];
  const int score = static_cast<int>(bits);
  ScoreTables& t = program->tables;
  int online = RankIn(t.online, score), local = RankIn(t.local, score);
  if (online < 0 || online > 100 || local < 0 || local > 25) std::abort();
  MakeRoom(t.online, online);
  MakeRoom(t.local, local);
  if (online < 100) t.online[online] = MakeScoreEntry("FUZZ", score, '1');
  if (local < 25) t.local[local] = MakeScoreEntry("FUZZ", score, '0');

  // The game's own ranking, with Enter typed once the name entry shows.
  hp.display.on_present = [&](int, const Canvas&) { hp.input.OnChar(13); };
  hp.display.max_frames = hp.display.frames + 10;
  RankFinishedGame(*program);

  if (!SaveScoreFile(*program)) std::abort();
  if (files.files[kScoreFileName].size() != kScoreFileSize) std::abort();
  // What was saved loads back without a tamper notice.
  auto again = std::make_unique<Program>(hp.platform());
  hp.console.out.clear();
  LoadScoreFile(*again);
  if (!hp.console.out.empty() || again->tables.online != t.online) std::abort();
  volatile int64_t sink = total;  // keeps the reads
  (void)sink;
  return 0;
}
