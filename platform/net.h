// net.h - TCP connections to the score server, line by line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cylindrix {

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends the text's bytes, then CR LF.
  virtual void WriteLine(std::string_view text) = 0;
  // Receives up to LF or NUL (consumed, not part of the line) or the end of
  // the connection; CR bytes are dropped wherever they stand.
  virtual std::string ReadLine() = 0;
  // Does not wait: true once the peer has closed and every byte was read
  // (the connection is then closed on this side too).
  virtual bool AtEnd() = 0;
  // Whether the last ReadLine met the end of the connection before a single
  // byte of its line arrived: the empty text it gave was never sent.
  virtual bool LastReadFoundEnd() const { return false; }
  // Closing a closed connection does nothing.
  virtual void Close() = 0;
};

class Net {
 public:
  virtual ~Net() = default;
  // First IPv4 address of the host, then a TCP connect. Null on any failure.
  virtual std::unique_ptr<Connection> Open(const std::string& host, int port) = 0;
  // Bounds the time that the connections opened from now on spend, all
  // together, from the start of their open to their close: `millis` in all.
  // Time between connections does not count. Once it is used up a connection
  // in use counts as broken (its reading ends with what it has) and every
  // open fails at once. A negative value lifts the bound, which is also
  // where a backend starts.
  virtual void LimitTime(int millis) { (void)millis; }
};

}  // namespace cylindrix
