/*
 * Stores the replays waiting on pending online entries in one file and reads them back, taking
 * anything malformed, oversized or failing its CRC-32 as an empty list. KeepReplay adds the last
 * recording for the entry just ranked, PruneKeptReplays drops replays whose key no longer matches
 * a pending entry (flag '1'), and KeptReplayFor finds one by key. Each of them reads the whole
 * file afresh, and the first two rewrite it whole.
 */
#include "online/replay_keep.h"

#include <algorithm>

#include "game/program.h"
#include "game/replay.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"

namespace cylindrix {

namespace {

// "CYRK", version 1, the count (4 bytes LE), each replay as its key, its
// length (4 bytes LE) and its bytes, then the CRC-32 of all before it.
constexpr char kMagic[] = "CYRK\x01";
constexpr size_t kMagicLength = 5;
constexpr size_t kKeyLength = kEntryNameLength + kEntryScoreLength;

// Writes the least significant byte first: 258 is written as 02 01 00 00.
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Le32(const std::string& s) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return v;
}

bool Pending(const ScoreTables& tables, const std::string& key) {
  return std::any_of(tables.online.begin(), tables.online.end(), [&key](const ScoreEntry& e) {
    return EntryFlag(e) == '1' && ReplayKey(e) == key;
  });
}

void KeepOnlyPending(const Program& p, std::vector<KeptReplay>& kept) {
  std::erase_if(kept, [&p](const KeptReplay& r) { return !Pending(p.tables, r.key); });
}

}  // namespace

std::string ReplayKey(const ScoreEntry& entry) { return EntryPlain(entry).substr(0, kKeyLength); }

std::vector<KeptReplay> ReadKeptReplays(Files& files) {
  std::unique_ptr<FileReader> in = files.OpenRead(kReplayFileName);
  if (!in) return {};
  // seen collects every byte read, in order, so the CRC at the end is checked over exactly what
  // was parsed.
  std::string seen = in->Read(kMagicLength + 4);
  if (seen.compare(0, kMagicLength, kMagic, kMagicLength) != 0) return {};
  const uint32_t count = Le32(seen.substr(kMagicLength));
  // The count and each length are bounded before anything is kept for them, so a corrupt header
  // cannot grow the list past kOnlineEntries replays or a buffer past kReplayMaxBytes.
  if (count > kOnlineEntries) return {};
  std::vector<KeptReplay> kept;
  for (uint32_t i = 0; i < count; ++i) {
    KeptReplay r;
    r.key = in->Read(kKeyLength);
    const std::string length = in->Read(4);
    const uint32_t n = Le32(length);
    if (n > kReplayMaxBytes) return {};
    const std::string bytes = in->Read(n);
    seen += r.key + length + bytes;
    r.bytes.assign(bytes.begin(), bytes.end());
    kept.push_back(std::move(r));
  }
  const std::string stored = in->Read(4);
  // The reader's failure is checked once, after all reads and ahead of the CRC.
  if (in->Failed()) return {};
  if (Crc32(reinterpret_cast<const uint8_t*>(seen.data()), seen.size()) != Le32(stored)) return {};
  return kept;
}

bool WriteKeptReplays(Files& files, const std::vector<KeptReplay>& kept) {
  if (kept.empty()) {
    // Nothing pending: no file at all (a missing file is no failure).
    if (!files.OpenRead(kReplayFileName)) return true;
    return files.Delete(kReplayFileName);
  }
  std::string out(kMagic, kMagicLength);
  PutLe32(out, static_cast<uint32_t>(kept.size()));
  for (const KeptReplay& r : kept) {
    out += r.key;
    PutLe32(out, static_cast<uint32_t>(r.bytes.size()));
    out.append(r.bytes.begin(), r.bytes.end());
  }
  // The CRC covers the magic, the count and every record, the same span that ReadKeptReplays
  // accumulates in seen.
  PutLe32(out, Crc32(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  std::unique_ptr<FileWriter> writer = files.OpenWrite(kReplayFileName);
  if (!writer) return false;
  writer->Write(out);
  return writer->Commit();
}

void KeepReplay(Program& p) {
  if (p.rank.online_rank >= kOnlineEntries || p.recording.last.empty()) return;
  std::vector<KeptReplay> kept = ReadKeptReplays(p.platform.files);
  const std::string key = ReplayKey(p.tables.online[p.rank.online_rank]);
  // An older replay under the same key is removed first, so one key holds only the newest
  // recording. The pruning after the push drops the new replay too if its entry is not flagged
  // '1'.
  std::erase_if(kept, [&key](const KeptReplay& r) { return r.key == key; });
  kept.push_back(KeptReplay{key, p.recording.last});
  KeepOnlyPending(p, kept);
  WriteKeptReplays(p.platform.files, kept);
}

void PruneKeptReplays(Program& p) {
  std::vector<KeptReplay> kept = ReadKeptReplays(p.platform.files);
  const size_t before = kept.size();
  KeepOnlyPending(p, kept);
  // The file is rewritten when the list is empty as well, which removes a file that read as empty
  // because it was unreadable.
  if (kept.size() != before || kept.empty()) WriteKeptReplays(p.platform.files, kept);
}

std::vector<uint8_t> KeptReplayFor(Program& p, const ScoreEntry& entry) {
  const std::string key = ReplayKey(entry);
  for (KeptReplay& r : ReadKeptReplays(p.platform.files)) {
    if (r.key == key) return std::move(r.bytes);
  }
  return {};
}

}  // namespace cylindrix
