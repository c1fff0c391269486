// Arbitrary server answers, split into lines by the connection's byte rules
// and read as a score list, a challenge and a post's result, the way the
// client reads them. The first byte picks how the three readers share it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "online/exchange.h"
#include "online/protocol.h"
#include "platform/posix/posix_net.h"
#include "scores/score_entry.h"
#include "scores/text_number.h"

using namespace cylindrix;

namespace {

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  LineAssembler line;
  for (size_t i = 0; i < size; ++i) {
    if (line.Feed(static_cast<char>(data[i]))) {
      lines.push_back(line.Line());
      line.Reset();
    }
  }
  if (line.Started()) lines.push_back(line.Line());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> lines = SplitLines(data + 1, size - 1);
  for (const std::string& l : lines) {
    if (l.size() > LineAssembler::kMaxLineBytes) __builtin_trap();
  }

  // Score list, into both tables.
  FetchedTable fetched;
  std::array<ScoreEntry, kFetchedRows> online{};
  ScoreListReader list;
  int k = 0;
  for (const std::string& l : lines) {
    if (!list.Take(l)) continue;
    FetchedRow row = SplitEntryLine(l);
    if (k >= kFetchedRows) continue;
    if (row.name.size() > static_cast<size_t>(kEntryNameLength)) row.name.resize(kEntryNameLength);
    online[k] = MakeScoreEntry(row.name, row.score, '0');
    if (EntryPlain(online[k]).size() != static_cast<size_t>(kEntryLength)) __builtin_trap();
    fetched.rows[k++] = std::move(row);
  }
  (void)TextToInteger(fetched.rows[kFetchedRows - 1].score);

  // Challenge and result lists, over several attempts (the first byte says
  // how many lines each attempt takes).
  LineList challenge(LineList::Rule::Challenge);
  LineList result(LineList::Rule::Result);
  const size_t per_attempt = 1 + data[0] % 16;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i % per_attempt == 0) {
      challenge.StartAttempt();
      result.StartAttempt();
    }
    challenge.Take(lines[i]);
    result.Take(lines[i]);
  }
  const int32_t solution = Solution(TextToInteger(challenge[2]));
  const std::string body = UpdateBody(challenge[1], solution, "NAME", 0, 1);
  (void)UpdateRequest("localhost", body);
  (void)PostRefused(result[0]);
  return 0;
}
