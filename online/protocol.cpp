#include "online/protocol.h"

#include <memory>

#include "game/program.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/net.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

constexpr uint32_t kNoticeMillis = 1000;

// A line whose text is a lone LF: LF CR LF on the wire, the requests' end.
const std::string kLfLine = "\n";

std::string RequestLine(std::string_view method, std::string_view host, std::string_view path) {
  std::string line(method);
  line += " http://";
  line += host;
  line += path;
  line += " HTTP/1.0";
  return line;
}

void WriteLines(Connection& connection, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) connection.WriteLine(line);
}

// Reads the response to its end, handing each line to take. A read that met
// the end of the connection before any byte is no line at all. Returns false
// when the response was empty: the connection ended before a single byte.
template <typename Take>
bool ReadResponse(Connection& connection, Take take) {
  bool any = false;
  if (connection.AtEnd()) return false;
  while (!connection.AtEnd()) {
    std::string line = connection.ReadLine();
    if (connection.LastReadFoundEnd()) break;
    any = true;
    take(line);
  }
  return any;
}

void DrawWaitTexts(Program& p) {
  p.canvas.Clear();
  DrawCentredText(p, "online scoreboard", 100);
  DrawCentredText(p, "synchronisation", 150);
  DrawCentredText(p, "please wait a moment...", 250);
}

// Characters 11-13 of the plain entry, read as a number: inside the name.
int EntryLevel(const ScoreEntry& entry) {
  return TextToInteger(EntryName(entry).substr(10, 3));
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
  DrawWaitTexts(p);
  if (code == "6") DrawCentredText(p, "Challenge was not met !!", 300);
  if (code == "9") DrawCentredText(p, "WHAT THE FUCK!?", 300);
  ShowFrame(p);
  p.platform.clock.Sleep(kNoticeMillis);
  return PostRefused(code) ? Attempt::Refused : Attempt::Finished;
}

}  // namespace

std::vector<std::string> ScoreListRequest(std::string_view host) {
  return {RequestLine("GET", host, "/cylindrix/getScores.php"), kLfLine};
}

std::vector<std::string> ChallengeRequest(std::string_view host) {
  return {RequestLine("GET", host, "/cylindrix/challenge.php"), kLfLine};
}

std::vector<std::string> UpdateRequest(std::string_view host, std::string_view body) {
  // Content-Length counts what follows the empty line: body, CR LF, LF, CR LF.
  return {RequestLine("POST", host, "/cylindrix/updateScores.php"),
          "Host: Varnook",
          "Content-Length: " + std::to_string(body.size() + 5),
          "Content-Type: application/x-www-form-urlencoded",
          "",
          std::string(body),
          kLfLine};
}

std::string UpdateBody(std::string_view record_id, int32_t solution, std::string_view name,
                       int level, int score) {
  std::string body = "recID=";
  body += record_id;
  body += "&solution=" + std::to_string(solution);
  body += "&name=";
  body += name;
  body += "&level=" + std::to_string(level);
  body += "&score=" + std::to_string(score);
  return body;
}

int32_t Solution(int32_t challenge) {
  // Unsigned arithmetic wraps by definition; the result's bits are the signed answer.
  const uint32_t wrapped = static_cast<uint32_t>(challenge) *
                               static_cast<uint32_t>(settings::kSolutionMultiplier) +
                           static_cast<uint32_t>(settings::kSolutionAddend);
  return static_cast<int32_t>(wrapped);
}

bool IsMarker(std::string_view line) { return line.find("bof") != std::string_view::npos; }

FetchedRow SplitEntryLine(std::string_view line) {
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return {std::string(line), std::string(line)};
  return {std::string(line.substr(0, comma)), std::string(line.substr(comma + 1))};
}

bool PostRefused(std::string_view result_code) {
  // string_view compares bytes as unsigned char, as the codes 0-255 compare.
  return result_code > std::string_view("5");
}

bool ScoreListReader::Take(std::string_view line) {
  if (marker_seen_) return true;
  marker_seen_ = IsMarker(line);
  return false;
}

void LineList::StartAttempt() {
  if (rule_ == Rule::Result) lines_.fill(std::string());
  next_ = 0;
  marker_seen_ = false;
}

void LineList::Take(std::string_view line) {
  const bool marker = IsMarker(line);
  bool store = false;
  if (rule_ == Rule::Challenge) {
    marker_seen_ = marker_seen_ || marker;
    store = marker_seen_;
  } else {
    store = marker_seen_ && !marker;
    marker_seen_ = marker_seen_ || marker;
  }
  if (store && next_ < kListLines) lines_[next_++] = std::string(line);
}

void DrawCentredText(Program& p, std::string_view text, int y) {
  p.canvas.Text(text, 320 - Canvas::TextWidth(text) / 2, y);
}

void ShowFrame(Program& p) {
  PacedFlip(p);
  p.canvas.Clear();
}

void WaitScreen(Program& p) {
  DrawWaitTexts(p);
  ShowFrame(p);
}

int RetryPrompt(Program& p) {
  Input& input = p.platform.input;
  for (;;) {
    p.canvas.Clear();
    DrawCentredText(p, "error: offline or server down...", 250);
    DrawCentredText(p, "Retry? Y/N", 350);
    ShowFrame(p);
    // Both keys are queried every pass, so a Y and an N hit before the same
    // pass are both consumed and the N wins.
    const bool retry = input.KeyPresses(Key::Letter('Y')) > 0;
    const bool give_up = input.KeyPresses(Key::Letter('N')) > 0;
    if (give_up) return kGivenUp;
    if (retry) return kRetry;
  }
}

int FetchScores(Program& p, int mode) {
  Console& console = p.platform.console;
  Input& input = p.platform.input;
  const FetchedTable& server = p.fetched;
  console.Print("GETTING REMOTE SCORES!!!");
  console.Print("MODE: " + std::to_string(mode));
  input.FlushKeys();

  std::unique_ptr<Connection> connection = p.platform.net.Open(server.host, server.port);
  if (!connection) return RetryPrompt(p);
  WriteLines(*connection, ScoreListRequest(server.host));

  ScoreListReader reader;
  int k = 0;
  const bool answered = ReadResponse(*connection, [&](const std::string& line) {
    if (!reader.Take(line)) return;
    FetchedRow row = SplitEntryLine(line);
    console.Print(line);
    console.Print(row.score);
    if (k >= kFetchedRows) return;  // a longer list is read to its end but not kept
    if (mode == 1) {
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
  return kDone;
}

int PostEntry(Program& p, int index) {
  LineList challenge(LineList::Rule::Challenge);
  LineList result(LineList::Rule::Result);
  for (int attempts = kPostAttempts; attempts > 0; --attempts) {
    const Attempt outcome = PostAttempt(p, index, challenge, result);
    if (outcome == Attempt::Unreachable) return RetryPrompt(p);
    if (outcome == Attempt::Finished) break;
  }
  p.platform.input.FlushKeys();
  return kDone;
}

}  // namespace cylindrix
