// request.h - reading one HTTP request from the bytes of a connection.
//
// The game writes its requests by hand: an absolute-form target
// ("GET http://HOST/cylindrix/getScores.php HTTP/1.0"), a bare LF where the
// empty line belongs, and a body whose Content-Length counts the trailing
// CR LF LF CR LF. RequestReader accepts exactly that, on top of the strict
// parser of Boost.Beast: it turns the header block into the ordinary form
// (CR LF line ends, origin-form target) and hands it to Beast, which checks
// the syntax, the Content-Length and the size limits. Ordinary requests of
// browsers and tools pass through unchanged.
//
//   RequestReader reader;
//   while (reader.Feed(bytes_received) == RequestReader::State::NeedMore) ...
//   if (reader.Progress() == RequestReader::State::Done) Use(reader.Parsed());
//   else Answer(reader.ErrorStatus());
//
// Limits: the header block may hold at most kHeaderLimit bytes as received;
// everything after it up to the end of the request (the body with all its
// framing: chunk sizes, chunk extensions, trailers) at most kBodyLimit bytes.
// So a reader never holds more than those two limits plus the last piece fed,
// whatever a client sends. Whatever follows a complete request stays in
// Leftover() for the next request of a kept-alive connection.
//
// Every field of the request is read from its header block: the fields of a
// chunked body's trailer are parsed and dropped, never read.
//
// A Transfer-Encoding is accepted only when its last coding is "chunked"
// (anything else would leave the end of the body unknown: 400). An Expect
// header of HTTP/1.1 other than "100-continue" is refused with 417.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cylindrix::server {

inline constexpr std::size_t kHeaderLimit = 8 * 1024;  // bytes
inline constexpr std::size_t kBodyLimit = 2 * 1024;    // bytes

struct Request {
  std::string method;   // "GET", "HEAD", "POST", ...
  std::string path;     // origin-form path without the query, e.g. "/cylindrix/challenge.php"
  std::string query;    // after "?", empty when there is none
  int version = 10;     // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool keep_alive = false;
  std::string body;
  std::string if_none_match;  // the If-None-Match header, when sent
  std::string accept_encoding;  // the Accept-Encoding header, when sent
  // Every X-Forwarded-For header's list, in order, joined by ", "; empty when
  // none was sent. Believed only from a trusted balancer (see
  // TrustedPeers::Client).
  std::string forwarded_for;
};

// Turns a received header block (request line and header lines, each ended by
// LF with optional CRs, up to and including the empty line) into the strict
// form: CR LF line ends and an origin-form target, with a Host header taken
// from an absolute target when the request has none. Leading empty lines are
// dropped. Returns false when the block has no request line of three parts.
bool CanonicalHead(std::string_view block, std::string& out);

// Finds the end of the header block in raw bytes: the offset just after the
// first empty line (LF, CR LF or CRs then LF) that follows the request line.
// Returns 0 when the block is not complete yet.
std::size_t HeadEnd(std::string_view bytes);

class RequestReader {
 public:
  enum class State { NeedMore, Done, Error };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Takes the next bytes from the connection; returns the state after them.
  // Bytes fed after Done or Error are kept in Leftover().
  State Feed(std::string_view bytes);
  State Progress() const { return state_; }
  // The HTTP status for a refused request: 400 malformed, 413 body too
  // large, 417 an expectation that cannot be met, 431 header block too large.
  int ErrorStatus() const { return error_status_; }
  // True once the header block asked for "100 Continue" (HTTP/1.1,
  // "Expect: 100-continue") and the body has not all come yet: the client
  // waits for that interim answer before it sends the body.
  bool ContinueAwaited() const { return continue_expected_ && state_ == State::NeedMore; }
  // True once the whole header block has come (a body may still follow).
  bool HeaderComplete() const { return head_seen_; }
  // Bytes the reader holds now, for tests of its bound.
  std::size_t Buffered() const { return pending_.size(); }
  const Request& Parsed() const { return request_; }
  const std::string& Leftover() const { return pending_; }

 private:
  struct Parser;
  State Fail(int status);
  State PushToParser();
  State CheckHeader();
  void TakeHeader();

  State state_ = State::NeedMore;
  int error_status_ = 0;
  bool head_seen_ = false;
  bool header_checked_ = false;
  bool continue_expected_ = false;
  std::size_t body_bytes_ = 0;  // bytes after the header block taken by the parser
  std::size_t body_limit_ = kBodyLimit;  // kReplayBodyLimit for a replay's post
  std::string pending_;  // bytes received and not yet parsed
  std::unique_ptr<Parser> parser_;
  Request request_;
};

}  // namespace cylindrix::server
