#include "online/exchange.h"

#include <memory>

#include "game/program.h"
#include "online/replay_keep.h"
#include "online/screens.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/net.h"
#include "scores/score_entry.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

void WriteLines(Connection& connection, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) connection.WriteLine(line);
}

// Reads the response to its end or its 200th line, handing each line to
// take. A read that met the end of the connection before any byte is no line
// at all. Returns false when the response was empty: the connection ended
// before a single byte.
template <typename Take>
bool ReadResponse(Connection& connection, Take take) {
  int lines = 0;
  if (connection.AtEnd()) return false;
  while (lines < kListLines && !connection.AtEnd()) {
    std::string line = connection.ReadLine();
    if (connection.LastReadFoundEnd()) break;
    ++lines;
    take(line);
  }
  return lines > 0;
}

// Characters 11-13 of the plain entry, read as a number: inside the name.
int EntryLevel(const ScoreEntry& entry) {
  return TextToInteger(EntryName(entry).substr(10, 3));
}

// The replay of a post the server took, on a fresh connection; nothing is
// shown or printed, and a refusal is not tried again.
void SendReplay(Program& p, const std::string& record_id, const ScoreEntry& entry) {
  const std::vector<uint8_t> replay = KeptReplayFor(p, entry);
  if (replay.empty()) return;
  std::unique_ptr<Connection> connection = p.platform.net.Open(p.fetched.host, p.fetched.port);
  if (!connection) return;
  WriteLines(*connection, ReplayRequest(p.fetched.host, ReplayBody(record_id, replay)));
  ReadResponse(*connection, [](const std::string&) {});
  connection->Close();
}

enum class Attempt { Finished, Refused, Unreachable };

Attempt PostAttempt(Program& p, int index, LineList& challenge, LineList& result) {
  Console& console = p.platform.console;
  const FetchedTable& server = p.fetched;
  p.platform.input.FlushKeys();
  WaitScreen(p);

  std::unique_ptr<Connection> connection = p.platform.net.Open(server.host, server.port);
  if (!connection) return Attempt::Unreachable;
  WriteLines(*connection, ChallengeRequest(server.host));
  challenge.StartAttempt();
  bool answered = ReadResponse(*connection, [&](const std::string& line) {
    console.Debug(line);
    challenge.Take(line);
  });
  connection->Close();
  if (!answered) return Attempt::Unreachable;

  const int32_t solution = Solution(TextToInteger(challenge[2]));
  console.Print("solution: " + std::to_string(solution));
  const ScoreEntry& entry = p.tables.online[index];
  const std::string body =
      UpdateBody(challenge[1], solution, EntryName(entry), EntryLevel(entry), EntryScore(entry));
  console.Print("");
  console.Print(body);

  connection = p.platform.net.Open(server.host, server.port);
  if (!connection) {
    console.Print("Failed.");
    return Attempt::Unreachable;
  }
  WriteLines(*connection, UpdateRequest(server.host, body));
  result.StartAttempt();
  answered = ReadResponse(*connection, [&](const std::string& line) {
    console.Print(line);
    result.Take(line);
  });
  connection->Close();
  if (!answered) return Attempt::Unreachable;

  const std::string& code = result[0];
  console.Print("returned: >" + code + "<");
  if (code == "0" && server.wants_replays) SendReplay(p, challenge[1], entry);
  PostResultNotice(p, code);
  return PostRefused(code) ? Attempt::Refused : Attempt::Finished;
}

}  // namespace

ExchangeResult FetchScores(Program& p, FetchInto into) {
  Console& console = p.platform.console;
  Input& input = p.platform.input;
  const FetchedTable& server = p.fetched;
  console.Print("GETTING REMOTE SCORES!!!");
  console.Print("MODE: " + std::to_string(static_cast<int>(into)));
  input.FlushKeys();

  std::unique_ptr<Connection> connection = p.platform.net.Open(server.host, server.port);
  if (!connection) return RetryPrompt(p);
  WriteLines(*connection, ScoreListRequest(server.host));

  ScoreListReader reader;
  int k = 0;
  p.fetched.wants_replays = false;
  const bool answered = ReadResponse(*connection, [&](const std::string& line) {
    if (!reader.Take(line)) {
      if (AsksForReplays(line)) p.fetched.wants_replays = true;  // a line before the marker
      return;
    }
    FetchedRow row = SplitEntryLine(line);
    console.Print(line);
    console.Print(row.score);
    if (k >= kFetchedRows) return;  // a longer list is read but not kept
    if (into == FetchInto::FetchedTable) {
      p.fetched.rows[k] = std::move(row);
    } else {
      if (row.name.size() > kEntryNameLength) row.name.resize(kEntryNameLength);
      p.tables.online[k] = MakeScoreEntry(row.name, row.score, '0');
    }
    ++k;
  });
  if (!answered) {
    console.Print("No data");
    return RetryPrompt(p);
  }
  connection->Close();
  input.FlushKeys();
  return ExchangeResult::Done;
}

ExchangeResult PostEntry(Program& p, int index) {
  LineList challenge(LineList::Rule::Challenge);
  LineList result(LineList::Rule::Result);
  for (int attempts = kPostAttempts; attempts > 0; --attempts) {
    const Attempt outcome = PostAttempt(p, index, challenge, result);
    if (outcome == Attempt::Unreachable) return RetryPrompt(p);
    if (outcome == Attempt::Finished) break;
  }
  p.platform.input.FlushKeys();
  return ExchangeResult::Done;
}

}  // namespace cylindrix
