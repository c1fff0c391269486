// protocol.h - the client side of the score server exchange.
//
// Three HTTP/1.0 requests, each on a fresh connection that the server closes
// after its answer: the score list, a challenge, and the post of one result.
// There is no HTTP library underneath: requests are written as lines and the
// answers read line by line until the server closes; the useful lines follow
// the first marker line (one containing "bof").
//
// FetchScores and PostEntry block the program's only thread; while they wait
// the screen keeps showing the last frame shown. When the server cannot be
// reached they run RetryPrompt, and return its answer.
//
// The response readers below are pure, so they can be fed any byte stream;
// they never store more than their tables hold, whatever a server sends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"

namespace cylindrix {

struct Program;

// Result codes of FetchScores, PostEntry and RetryPrompt.
inline constexpr int kGivenUp = 0;
inline constexpr int kDone = 1;
inline constexpr int kRetry = 2;

inline constexpr int kFetchedRows = 100;
inline constexpr int kListLines = 200;  // each list of one PostEntry call
inline constexpr int kPostAttempts = 5;

struct FetchedRow {
  std::string name;   // as received, neither padded nor converted
  std::string score;
};

// FetchedTable: the server's list as received by the first fetch of a
// synchronisation. Rows the last fetch did not reach keep what they held.
struct FetchedTable {
  std::array<FetchedRow, kFetchedRows> rows;
  // Where the score server is. The game always uses port 80; tests point it
  // at a server of their own.
  std::string host = settings::kScoreServerHost;
  int port = 80;
};

// --- The requests, as the lines given to Connection::WriteLine ---
std::vector<std::string> ScoreListRequest(std::string_view host);
std::vector<std::string> ChallengeRequest(std::string_view host);
std::vector<std::string> UpdateRequest(std::string_view host, std::string_view body);

// "recID=...&solution=...&name=...&level=...&score=...", nothing escaped.
std::string UpdateBody(std::string_view record_id, int32_t solution, std::string_view name,
                       int level, int score);

// challenge * SolutionMultiplier + SolutionAddend, wrapping in 32 bits.
int32_t Solution(int32_t challenge);

// A line that contains "bof" anywhere, in lower case.
bool IsMarker(std::string_view line);

// An entry line split at its first ",": name before, score after. Without a
// comma the whole line is both.
FetchedRow SplitEntryLine(std::string_view line);

// Whether a post's result code means "refused": it compares above "5", code
// by code, a prefix being smaller than the longer text.
bool PostRefused(std::string_view result_code);

// The score list: after the first marker line every line is an entry line.
class ScoreListReader {
 public:
  // True when the line is an entry line.
  bool Take(std::string_view line);

 private:
  bool marker_seen_ = false;
};

// The 200 lines of a challenge or a result list; lines past the 200th are
// dropped. Every attempt fills it again from index 0. A result list starts
// each attempt empty, so an answer without a result line gives the empty
// code rather than the previous attempt's; in a challenge list the indexes
// an attempt does not reach keep the older text.
class LineList {
 public:
  enum class Rule {
    Challenge,  // from the first marker line on, every line
    Result,     // after the first marker line, every line without "bof"
  };

  explicit LineList(Rule rule) : rule_(rule) {}
  void StartAttempt();
  void Take(std::string_view line);
  const std::string& operator[](int i) const { return lines_[i]; }

 private:
  Rule rule_;
  std::array<std::string, kListLines> lines_;
  int next_ = 0;
  bool marker_seen_ = false;
};

// --- The exchange, on the program's platform ---

// Mode 1 stores the list in FetchedTable; mode 2 replaces the leading entries
// of OnlineTable with it. Returns kDone, or RetryPrompt's answer when the
// server could not be reached or sent nothing.
int FetchScores(Program& program, int mode);

// Posts OnlineTable entry index (0-99) after a challenge, up to five attempts
// while the server refuses. Changes nothing in the tables.
int PostEntry(Program& program, int index);

// Clears the back buffer, draws the three waiting texts and shows the frame.
void WaitScreen(Program& program);

// Asks "Retry? Y/N" until Y (kRetry) or N (kGivenUp); N wins when both came.
int RetryPrompt(Program& program);

// The text drawn with its top-left corner at (320 - w/2, y), w its width.
void DrawCentredText(Program& program, std::string_view text, int y);

// Shows the back buffer (paced to 30 frames per second) and clears it for
// whatever is drawn next.
void ShowFrame(Program& program);

}  // namespace cylindrix
