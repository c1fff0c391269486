/*
 * Builds the score server's requests as lines and parses its answers, holding no state beyond the
 * two readers. The two GET requests end with the lone-LF line, and the two POSTs share FormPost's
 * framing. Answers pass line by line through IsMarker: ScoreListReader flags the entry lines after
 * the first marker, and LineList stores a challenge or result list under its rule, capped at
 * kListLines.
 */
#include "online/protocol.h"

namespace cylindrix {

namespace {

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

// Content-Length counts what follows the empty line: body, CR LF, LF, CR LF.
std::vector<std::string> FormPost(std::string_view host, std::string_view path, std::string_view body) {
  return {RequestLine("POST", host, path),
          "Host: Varnook",
          "Content-Length: " + std::to_string(body.size() + 5),
          "Content-Type: application/x-www-form-urlencoded",
          "",
          std::string(body),
          kLfLine};
}

}  // namespace

std::vector<std::string> ScoreListRequest(std::string_view host) {
  return {RequestLine("GET", host, "/cylindrix/getScores.php"), kLfLine};
}

std::vector<std::string> ChallengeRequest(std::string_view host) {
  return {RequestLine("GET", host, "/cylindrix/challenge.php"), kLfLine};
}

std::vector<std::string> UpdateRequest(std::string_view host, std::string_view body) {
  return FormPost(host, "/cylindrix/updateScores.php", body);
}

std::vector<std::string> ReplayRequest(std::string_view host, std::string_view body) {
  return FormPost(host, "/cylindrix/replay.php", body);
}

// Each full 3-byte group becomes four digits, taken 6 bits at a time from the top; a trailing 1 or
// 2 bytes give 2 or 3 digits, with no '=' padding. Four bytes thus give 4 + 2 = 6 characters,
// matching the reserve of (4*4+2)/3 = 6.
std::string Base64Url(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out.push_back(kDigits[(v >> k) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kDigits[(v >> 6) & 63]);
  }
  return out;
}

std::string ReplayBody(std::string_view record_id, std::span<const uint8_t> replay) {
  std::string body = "recID=";
  body += record_id;
  body += "&replay=" + Base64Url(replay);
  return body;
}

// Only the line's letters are lowered, so the name matches in any case; the value then loses
// leading spaces and tabs, and trailing spaces, tabs and CR. "CYLINDRIX-REPLAYS:  1\r" gives "1"
// and true, while a value of "11" or "0" gives false.
bool AsksForReplays(std::string_view line) {
  constexpr std::string_view kName = "cylindrix-replays:";
  if (line.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return false;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  return value == "1";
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

// The match is case-sensitive, so "BOF" is no marker.
bool IsMarker(std::string_view line) { return line.find("bof") != std::string_view::npos; }

// "ann,120" gives name "ann" and score "120"; "a,b,c" keeps "b,c" as the score.
FetchedRow SplitEntryLine(std::string_view line) {
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return {std::string(line), std::string(line)};
  return {std::string(line.substr(0, comma)), std::string(line.substr(comma + 1))};
}

// "6" and "50" are refused; "5", "0", "10" and the empty code are not.
bool PostRefused(std::string_view result_code) {
  // string_view compares bytes as unsigned char, as the codes 0-255 compare.
  return result_code > std::string_view("5");
}

// The first marker line itself returns false; every line after it returns true, later markers
// included.
bool ScoreListReader::Take(std::string_view line) {
  if (marker_seen_) return true;
  marker_seen_ = IsMarker(line);
  return false;
}

void LineList::StartAttempt() {
  next_ = 0;
  marker_seen_ = false;
}

// Under Challenge the flag is set before the store test, so the first marker line lands at index
// 0. Under Result it is set after, so that marker and every later "bof" line are skipped, and
// index 0 holds the first line after the marker. Lines past index 199 are dropped.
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

}  // namespace cylindrix
