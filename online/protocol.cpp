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

}  // namespace cylindrix
