// posix_net.h - TCP connections over POSIX sockets, for the real machine.
//
// Opening looks the host name up (the first IPv4 address), then connects;
// both together take at most open_millis, after which the open fails. A read
// that hears nothing for read_millis counts as the connection breaking: the
// line read so far is returned and AtEnd becomes true. So does a connection
// that is still open total_millis after it was made, however steadily the
// server sends: a server that trickles a byte now and then, or streams
// without end, cannot hold the game for longer. Writes never raise SIGPIPE.
//
// getaddrinfo has no time-out of its own, so the look-up runs on a helper
// thread and Open stops waiting for it at the deadline. A look-up given up on
// this way finishes in the background within the resolver's own limits and
// is then dropped; it holds nothing but its own copy of the host name.
//
// Net::LimitTime shortens both deadlines to what is left of its bound and
// charges each connection's time, from the start of its open to its close,
// against it.
//
// A line keeps at most kMaxLineBytes bytes; the rest of it is read and
// dropped, so a hostile server cannot grow memory one line at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/net.h"
#include "platform/net_lines.h"

namespace cylindrix {

// What is left of the time given by Net::LimitTime, shared by PosixNet and
// the connections it opened.
struct NetBudget {
  bool limited = false;
  std::chrono::steady_clock::duration left{};
};

class PosixNet : public Net {
 public:
  explicit PosixNet(NetTimeouts timeouts = {}) : timeouts_(timeouts) {}
  std::unique_ptr<Connection> Open(const std::string& host, int port) override;
  void LimitTime(int millis) override;

 private:
  NetTimeouts timeouts_;
  std::shared_ptr<NetBudget> budget_ = std::make_shared<NetBudget>();
};

}  // namespace cylindrix
