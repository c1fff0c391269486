// request.cpp - the lenient front of the request reader and Beast's parser
// behind it. This is the only file that includes Beast: keep it that way, it
// is the slowest file of the server to compile.
#include "server/request.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <vector>

#include "server/paths.h"

namespace cylindrix::server {

namespace http = boost::beast::http;

namespace {

// The header block may grow when CRs are added to bare LFs and a Host line is
// added; the received block was already held to kHeaderLimit.
constexpr std::uint32_t kCanonicalHeaderLimit = 3 * kHeaderLimit;

constexpr std::size_t kShortestChunkedRest = 5;  // bytes of "0\r\n\r\n"

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view StripCRs(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsBlankLine(std::string_view line) { return StripCRs(line).empty(); }

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::size_t HeadEnd(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
  bool request_line = true;
  while (pos < bytes.size()) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) return 0;
    if (!request_line && IsBlankLine(bytes.substr(pos, lf - pos))) return lf + 1;
    request_line = false;
    pos = lf + 1;
  }
  return 0;
}

bool CanonicalHead(std::string_view block, std::string& out) {
  out.clear();
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t lf = block.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? block.size() : lf;
    std::string_view line = StripCRs(block.substr(pos, end - pos));
    if (!(lines.empty() && line.empty())) {
      if (line.empty()) break;  // the end of the block
      lines.push_back(line);
    }
    pos = end + 1;
  }
  if (lines.empty()) return false;
  std::vector<std::string_view> words = SplitWords(lines[0]);
  if (words.size() != 3) return false;

  std::string_view target = words[1];
  std::string_view authority;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(target, scheme)) {
      target.remove_prefix(scheme.size());
      std::size_t slash = target.find_first_of("/?");
      authority = target.substr(0, slash);
      target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
      break;
    }
  }
  bool has_host = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (StartsWithNoCase(lines[i], "host:")) has_host = true;
  }

  out.append(words[0]).append(" ");
  if (target.empty() || target[0] == '?') out.append("/");
  out.append(target).append(" ").append(words[2]).append("\r\n");
  if (!has_host && !authority.empty()) out.append("Host: ").append(authority).append("\r\n");
  for (std::size_t i = 1; i < lines.size(); ++i) out.append(lines[i]).append("\r\n");
  out.append("\r\n");
  return true;
}

struct RequestReader::Parser {
  http::request_parser<http::string_body> beast;
};

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {
  parser_->beast.header_limit(kCanonicalHeaderLimit);
  parser_->beast.body_limit(kBodyLimit);
  // Not eager until the header has been checked: put() then stops right
  // after the header block, before any of the body is parsed.
  parser_->beast.eager(false);
}

RequestReader::~RequestReader() = default;

RequestReader::State RequestReader::Fail(int status) {
  state_ = State::Error;
  error_status_ = status;
  return state_;
}

RequestReader::State RequestReader::Feed(std::string_view bytes) {
  pending_.append(bytes);
  if (state_ != State::NeedMore) return state_;
  if (!head_seen_) {
    std::size_t end = HeadEnd(pending_);
    if (end == 0) {
      if (pending_.size() > kHeaderLimit) return Fail(431);
      return State::NeedMore;
    }
    if (end > kHeaderLimit) return Fail(431);
    std::string head;
    if (!CanonicalHead(std::string_view(pending_).substr(0, end), head)) return Fail(400);
    pending_.replace(0, end, head);
    head_seen_ = true;
    // A replay's post carries a whole game's input. Set before the header
    // is parsed: the parser weighs a Content-Length against the limit there.
    const std::string replay_post = "POST " + std::string(kReplayPath);
    if (head.starts_with(replay_post) && (head[replay_post.size()] == ' ' || head[replay_post.size()] == '?')) {
      body_limit_ = kReplayBodyLimit;
      parser_->beast.body_limit(body_limit_);
    }
  }
  return PushToParser();
}

RequestReader::State RequestReader::PushToParser() {
  auto& beast = parser_->beast;
  while (!beast.is_done()) {
    // A chunked body still to come always holds at least its last chunk,
    // "0" CR LF CR LF: waiting for 5 bytes never stalls a whole request, and
    // Beast (1.74) asserts as much when it parses a last chunk again after
    // waiting for its trailer.
    if (beast.is_header_done() && beast.chunked() && pending_.size() < kShortestChunkedRest) break;
    boost::beast::error_code ec;
    bool in_body = beast.is_header_done();
    std::size_t used = beast.put(boost::asio::const_buffer(pending_.data(), pending_.size()), ec);
    pending_.erase(0, used);
    if (in_body) body_bytes_ += used;
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) return Fail(413);
    if (ec == http::error::header_limit) return Fail(431);
    if (ec) return Fail(400);
    if (!header_checked_ && beast.is_header_done() && CheckHeader() == State::Error) return state_;
    if (used == 0 && !beast.is_done()) break;
  }
  if (!beast.is_done()) {
    // Every byte still held belongs to this request: the framing Beast has
    // not consumed yet (a chunk line or trailer without its end) counts too.
    if (body_bytes_ + pending_.size() > body_limit_) return Fail(413);
    return State::NeedMore;
  }
  // Only the body: every other field was taken with the header, so that
  // fields in a chunked body's trailer reach nothing.
  request_.body = beast.get().body();
  state_ = State::Done;
  return state_;
}

RequestReader::State RequestReader::CheckHeader() {
  header_checked_ = true;
  auto& beast = parser_->beast;
  const auto& header = beast.get().base();
  // The codings of every Transfer-Encoding line, in order: the last decides.
  bool has_codings = false;
  std::string_view last_coding;
  for (const auto& field : header) {
    if (field.name() != http::field::transfer_encoding) continue;
    has_codings = true;
    std::string_view value(field.value().data(), field.value().size());
    std::size_t comma = value.rfind(',');
    last_coding = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
  }
  if (has_codings && !EqualsNoCase(last_coding, "chunked")) return Fail(400);
  // Expect means something only in HTTP/1.1; HTTP/1.0 ignores it.
  if (beast.get().version() >= 11) {
    for (const auto& field : header) {
      if (field.name() != http::field::expect) continue;
      if (!EqualsNoCase(Trim(std::string_view(field.value().data(), field.value().size())), "100-continue")) {
        return Fail(417);
      }
      continue_expected_ = true;
    }
  }
  TakeHeader();
  beast.eager(true);
  return state_;
}

void RequestReader::TakeHeader() {
  const auto& message = parser_->beast.get();
  std::string_view target(message.target().data(), message.target().size());
  std::size_t question = target.find('?');
  request_.method = std::string(message.method_string());
  request_.path = std::string(target.substr(0, question));
  request_.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  request_.version = static_cast<int>(message.version());
  request_.keep_alive = message.keep_alive();
  request_.if_none_match = std::string(message[http::field::if_none_match]);
  request_.accept_encoding = std::string(message[http::field::accept_encoding]);
  for (const auto& field : message.base()) {
    if (!EqualsNoCase(std::string_view(field.name_string().data(), field.name_string().size()), "x-forwarded-for")) {
      continue;
    }
    if (!request_.forwarded_for.empty()) request_.forwarded_for += ", ";
    request_.forwarded_for.append(field.value().data(), field.value().size());
  }
}

}  // namespace cylindrix::server
