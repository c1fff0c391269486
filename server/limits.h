// limits.h - per-address token buckets and connection caps.
//
// Thread-safe. Times come from the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/challenges.h"

namespace cylindrix::server {

// One token bucket per address: `burst` tokens at most, refilled at
// `per_minute` tokens a minute. A request takes one token or is refused.
class RateLimiter {
 public:
  RateLimiter(double per_minute, double burst);
  bool Take(const std::string& address, SteadyTime now);

 private:
  struct Bucket {
    double tokens;
    SteadyTime last;
  };
  void ForgetFullLocked(SteadyTime now);

  const double per_second_;
  const double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::size_t sweep_at_;  // table size that triggers the next sweep
};

// One open connection as the caps count it, and how far its current request
// has come: when every place is taken, the connection that has sent the
// least of a request for the longest makes room for a newcomer, whether it
// is still sending its header or its body. The connection's own thread
// moves it along; whichever thread admits a newcomer may shed it.
class CappedConnection {
 public:
  // `per_address` false: a trusted balancer's own connection, carrying many
  // players' requests, counted only in the total and never shed. `shed` is
  // called once, on the admitting thread, when the connection is shed; it
  // should end the connection soon on the connection's own thread.
  CappedConnection(std::string address, bool per_address, std::function<void()> shed, SteadyTime now);
  CappedConnection(const CappedConnection&) = delete;
  CappedConnection& operator=(const CappedConnection&) = delete;

  // A new request starts (the next one of a kept-alive connection): nothing
  // of it received yet.
  void StartRequest(SteadyTime now);
  void Received(std::size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  // The request is whole, header and body (or found malformed): from now
  // on the connection is never shed while it is answered. False when it
  // was shed first.
  bool RequestComplete();
  // The answer is out and the connection only waits to close: the first to
  // be shed.
  void Linger();
  bool WasShed() const { return stage_.load() == Stage::Shed; }
  const std::string& Address() const { return address_; }

 private:
  friend class ConnectionCaps;
  enum class Stage { Reading, Answering, Lingering, Shed };
  // How badly it holds its place: seconds waited per byte of the request,
  // counting kShedAllowance bytes as sent, so that a connection just opened
  // ranks by its age and an old one by its pace.
  double Idleness(SteadyTime now) const;
  bool TakeToShed();

  const std::string address_;
  const std::string prefix_;  // NetworkPrefix(address_)
  const bool per_address_;
  const std::function<void()> shed_;
  std::atomic<Stage> stage_{Stage::Reading};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<SteadyTime::rep> since_;  // the current request's start
  // Guarded by the caps' mutex: counted now, and the place in the list of
  // connections that may be shed.
  bool counted_ = false;
  std::size_t slot_ = 0;
};

// Open connections in all, per address and per network (a /24 for IPv4, a
// /64 for IPv6: NetworkPrefix).
class ConnectionCaps {
 public:
  ConnectionCaps(std::size_t total, std::size_t per_address, std::size_t per_prefix);
  // Counts the connection. Over the cap of its address or network: false,
  // nothing counted. When every place in all is taken, the connection that
  // has sent the least of a request for the longest (one still reading its
  // header or its body, or lingering after its answer) is shed to make room;
  // when there is none, false. A connection with a whole request is never
  // shed while it is answered.
  bool Enter(const std::shared_ptr<CappedConnection>& connection, SteadyTime now);
  // Uncounts a connection that Enter counted (a shed one already is).
  void Leave(CappedConnection& connection);
  std::size_t Open() const;
  // Connections shed so far.
  uint64_t Shed() const;

 private:
  void UncountLocked(CappedConnection& connection);

  const std::size_t total_;
  const std::size_t per_address_;
  const std::size_t per_prefix_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  uint64_t shed_ = 0;
  std::unordered_map<std::string, std::size_t> by_address_;
  std::unordered_map<std::string, std::size_t> by_prefix_;
  std::vector<std::shared_ptr<CappedConnection>> sheddable_;  // counted per address
};

// How long a view may wait for a view thread: about what the threads serve
// in this time may wait, and a view that has not started when it is up is
// answered without being read.
inline constexpr std::chrono::milliseconds kViewBacklog{1000};

// The views that wait for the view threads or run on them. A view enters
// only while those ahead of it can be served within kViewBacklog, as the
// time views have taken lately tells, and never more than `most` at once
// (so that waiting views cannot fill the connections); the others are
// answered at once.
class ViewQueue {
 public:
  ViewQueue(int threads, std::size_t most);
  // A view asks to wait its turn: false when the queue is full.
  bool Enter();
  // A view that entered is done: it ran for `took`, or never (zero).
  void Leave(std::chrono::steady_clock::duration took);
  // How many views may be inside now.
  std::size_t Room() const;

 private:
  std::size_t RoomLocked() const;

  const double threads_;
  const std::size_t most_;
  mutable std::mutex mutex_;
  std::size_t inside_ = 0;
  double mean_seconds_ = 0;  // a view's recent running time; 0 until one has run
};

// Open files the server needs besides its connections: standard streams,
// the listening socket, the database with its journal files, Asio's own.
inline constexpr int kFilesBesideConnections = 32;

// Raises this process's soft limit on open files so that `connections`
// connections fit beside kFilesBesideConnections, as far as the hard limit
// allows. Returns how many connections fit: `connections`, or fewer when
// the hard limit is lower.
int FitOpenFileLimit(int connections);

}  // namespace cylindrix::server
