#include "online/sync.h"

#include <string>

#include "game/program.h"
#include "online/exchange.h"
#include "online/replay_keep.h"
#include "online/screens.h"
#include "platform/console.h"
#include "platform/net.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

// The network time of one synchronisation. Past it every exchange meets a
// broken connection: the reading in progress ends with what it has, and
// every later connection fails to open, which the player is asked about as
// for a server that is down. A Y at that prompt is the player's own choice
// to wait again: what follows it gets a fresh allowance.
class NetTimeLimit {
 public:
  explicit NetTimeLimit(Program& p) : p_(p) { Renew(); }
  ~NetTimeLimit() { p_.platform.net.LimitTime(-1); }
  NetTimeLimit(const NetTimeLimit&) = delete;
  NetTimeLimit& operator=(const NetTimeLimit&) = delete;

  // Whether the exchange is to be tried again: the player answered Y.
  bool Retried(ExchangeResult result) {
    if (result != ExchangeResult::Retry) return false;
    Renew();
    return true;
  }

 private:
  void Renew() { p_.platform.net.LimitTime(p_.fetched.sync_net_millis); }

  Program& p_;
};

// Whether some row of the fetched list holds exactly this name and score;
// every matching row is reported, all 100 rows always examined.
bool OnServer(Program& p, int j, const std::string& name, int32_t score) {
  const std::string score_text = std::to_string(score);
  bool found = false;
  for (const FetchedRow& row : p.fetched.rows) {
    if (row.name == name && row.score == score_text) {
      p.platform.console.Debug(std::to_string(j) + " EXISTS - " + name + " " + score_text);
      found = true;
    }
  }
  return found;
}

// Posts every pending entry that beats the list's last score and is not on
// it yet, weakest first. The tables are not changed.
void PostPending(Program& p, NetTimeLimit& limit) {
  Console& console = p.platform.console;
  const FetchedRow& last = p.fetched.rows[kFetchedRows - 1];
  const int32_t threshold = TextToInteger(last.score);
  for (int j = kOnlineEntries - 1; j >= 0; --j) {
    const ScoreEntry& entry = p.tables.online[j];
    const std::string name = EntryName(entry);
    const int32_t score = EntryScore(entry);
    const std::string shown = name + " " + std::to_string(score);
    if (score <= threshold || EntryFlag(entry) != '1') {
      console.Debug(std::to_string(j) + " not high enough - " + shown);
      continue;
    }
    if (OnServer(p, j, name, score)) continue;
    console.Debug("POSTING!");
    console.Debug(name + "," + std::to_string(score));
    console.Debug(last.name + "," + last.score);
    while (limit.Retried(PostEntry(p, j))) {
    }
  }
}

// SaveScoreFile, with each entry's plain form on standard output in file
// order and the checksum after it.
void SaveWithListing(Program& p) {
  Console& console = p.platform.console;
  for (const ScoreEntry& entry : p.tables.online) console.Print(EntryPlain(entry));
  for (const ScoreEntry& entry : p.tables.local) console.Print(EntryPlain(entry));
  if (SaveScoreFile(p)) {
    console.Print("Running Total = " + std::to_string(ScoreChecksum(p.tables)));
  }
}

}  // namespace

void SynchroniseScores(Program& p) {
  Console& console = p.platform.console;
  NetTimeLimit limit(p);
  ExchangeResult result;
  do {
    WaitScreen(p);
    result = FetchScores(p, FetchInto::FetchedTable);
    console.Debug(std::to_string(static_cast<int>(result)));
  } while (limit.Retried(result));
  if (result == ExchangeResult::GivenUp) {
    FailureScreen(p);
    return;
  }

  PostPending(p, limit);

  // The screen keeps the last frame shown: no wait screen for this fetch.
  do {
    result = FetchScores(p, FetchInto::OnlineTable);
    console.Print("SUCCESS = " + std::to_string(static_cast<int>(result)));
  } while (limit.Retried(result));
  if (result == ExchangeResult::GivenUp) {
    FailureScreen(p);
    return;
  }

  console.Print("SAVING SCORES TO DISK!!!");
  p.rank.online_rank = kOnlineEntries;
  SaveWithListing(p);
  PruneKeptReplays(p);
}

}  // namespace cylindrix
