// protocol.h - what the game and the score server say to each other.
//
// Three HTTP/1.0 requests, each on a fresh connection that the server closes
// after its answer: the score list, a challenge, and the post of one result.
// There is no HTTP library underneath: requests are written as lines and the
// answers read line by line until the server closes; the useful lines follow
// the first marker line (one containing "bof").
//
// Everything here is pure: no program state, no platform, no drawing. The
// requests are built as lines, the answers read by the readers below, which
// can be fed any byte stream and never store more than their tables hold,
// whatever a server sends. online/exchange.h carries the requests out on the
// platform, online/screens.h draws what the player sees meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"

namespace cylindrix {

inline constexpr int kListLines = 200;  // each list of one PostEntry call

struct FetchedRow {
  std::string name;   // as received, neither padded nor converted
  std::string score;
};

// --- The requests, as the lines given to Connection::WriteLine ---
std::vector<std::string> ScoreListRequest(std::string_view host);
std::vector<std::string> ChallengeRequest(std::string_view host);
std::vector<std::string> UpdateRequest(std::string_view host, std::string_view body);
// The replay of a post the server took, framed as the update request.
std::vector<std::string> ReplayRequest(std::string_view host, std::string_view body);
// "recID=...&replay=..." with the replay in base64url, unpadded.
std::string ReplayBody(std::string_view record_id, std::span<const uint8_t> replay);
std::string Base64Url(std::span<const uint8_t> bytes);
// A list response's header line that asks for replays: "Cylindrix-Replays: 1",
// the name in any case, spaces around the value allowed.
bool AsksForReplays(std::string_view line);

// "recID=...&solution=...&name=...&level=...&score=...", nothing escaped.
std::string UpdateBody(std::string_view record_id, int32_t solution, std::string_view name,
                       int level, int score);

// challenge * settings::kSolutionMultiplier + settings::kSolutionAddend,
// wrapping in 32 bits.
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
// dropped. A list starts empty with its PostEntry call and every attempt of
// that call fills it again from index 0; the indexes an attempt does not
// reach keep the previous attempt's text. So an update answer without a
// result line repeats the previous outcome: after a refusal the post is tried
// again, and in a first attempt the empty code finishes it.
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

}  // namespace cylindrix
