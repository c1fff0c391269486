// net_lines.h - what every Net backend shares: the byte rules of a received
// line and the game's time-outs on an exchange with the score server.
#pragma once

#include <cstddef>
#include <string>

namespace cylindrix {

// The byte rules of a received line: CR is dropped wherever it stands, LF or
// NUL ends the line (and is not part of it), and bytes past kMaxLineBytes
// are dropped. Shared by the socket reader and anything that splits a byte
// stream the same way.
class LineAssembler {
 public:
  static constexpr size_t kMaxLineBytes = 4096;

  // Takes one byte; true when it ended the line, which is then in Line().
  bool Feed(char byte);
  const std::string& Line() const { return line_; }
  // Whether any byte (CR included) was fed since the last Reset.
  bool Started() const { return started_; }
  void Reset();

 private:
  std::string line_;
  bool started_ = false;
};

struct NetTimeouts {
  int open_millis = 10000;  // look-up and connect together
  int read_millis = 15000;  // silence allowed while waiting for a byte or to send
  int total_millis = 60000;  // from the connect to the end of the answer
};

}  // namespace cylindrix
