#include "platform/posix/posix_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace cylindrix {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The earlier of now + millis and the end of what the budget had left at
// `since`.
SteadyClock::time_point Deadline(SteadyClock::time_point now, int millis, const NetBudget& budget,
                                 SteadyClock::time_point since) {
  auto deadline = now + std::chrono::milliseconds(millis);
  if (budget.limited) deadline = std::min(deadline, since + std::max(budget.left, SteadyClock::duration{}));
  return deadline;
}

// Takes the time since `from` off the budget.
void Charge(NetBudget& budget, SteadyClock::time_point from) {
  if (budget.limited) budget.left -= SteadyClock::now() - from;
}

// Rounded up, so that a wait for it ends at the deadline, not just before.
int MillisUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the events on fd; false on time-out or a poll error.
bool WaitFor(int fd, short events, int millis) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = poll(&p, 1, millis);
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

// The look-up's result, shared with the helper thread that outlives a
// give-up at the deadline.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<in_addr> address;
};

std::optional<in_addr> FirstIPv4(const std::string& host, SteadyClock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      std::optional<in_addr> address;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        for (addrinfo* a = found; a; a = a->ai_next) {
          if (a->ai_family == AF_INET && a->ai_addr) {
            address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            break;
          }
        }
        freeaddrinfo(found);
      }
      std::lock_guard lock(lookup->mutex);
      lookup->address = address;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: no connection
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return std::nullopt;
  return lookup->address;
}

class PosixConnection : public Connection {
 public:
  // opening: when the open that made it started; its time is charged with
  // the connection's.
  PosixConnection(int fd, const NetTimeouts& timeouts, std::shared_ptr<NetBudget> budget,
                  SteadyClock::time_point opening)
      : fd_(fd),
        read_millis_(timeouts.read_millis),
        budget_(std::move(budget)),
        opened_(opening),
        deadline_(Deadline(SteadyClock::now(), timeouts.total_millis, *budget_, opening)) {}
  ~PosixConnection() override { Close(); }

  void WriteLine(std::string_view text) override {
    std::string bytes(text);
    bytes += "\r\n";
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(fd_, POLLOUT, WaitMillis())) return;
      } else {
        return;  // a broken connection shows in the reads that follow
      }
    }
  }

  std::string ReadLine() override {
    LineAssembler line;
    for (;;) {
      if (pos_ == len_ && !Fill()) break;
      if (line.Feed(buffer_[pos_++])) break;
    }
    last_read_found_end_ = !line.Started();
    return line.Line();
  }

  bool AtEnd() override {
    if (pos_ < len_) return false;
    if (fd_ < 0) return true;
    char byte;
    ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    CloseSocket();  // closed by the peer, or broken
    return true;
  }

  bool LastReadFoundEnd() const override { return last_read_found_end_; }

  void Close() override {
    CloseSocket();
    pos_ = len_ = 0;
  }

 private:
  // Refills the empty buffer; false when the connection has ended, broken or
  // stayed silent for read_millis (it is then closed).
  bool Fill() {
    while (fd_ >= 0) {
      if (SteadyClock::now() >= deadline_) {
        CloseSocket();  // open too long: broken, like a silent one
        break;
      }
      ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLIN, WaitMillis())) {
        continue;
      }
      CloseSocket();
    }
    return false;
  }

  // How long one wait may last: the silence allowed, cut short by the
  // connection's own deadline.
  int WaitMillis() const { return std::min(read_millis_, MillisUntil(deadline_)); }

  void CloseSocket() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    Charge(*budget_, opened_);
  }

  int fd_;
  int read_millis_;
  std::shared_ptr<NetBudget> budget_;
  SteadyClock::time_point opened_;
  SteadyClock::time_point deadline_;
  std::array<char, 4096> buffer_{};
  size_t pos_ = 0, len_ = 0;
  bool last_read_found_end_ = false;
};

}  // namespace

void PosixNet::LimitTime(int millis) {
  budget_->limited = millis >= 0;
  budget_->left = std::chrono::milliseconds(std::max(millis, 0));
}

std::unique_ptr<Connection> PosixNet::Open(const std::string& host, int port) {
  if (port <= 0 || port > 65535) return nullptr;
  if (budget_->limited && budget_->left < std::chrono::milliseconds(1)) return nullptr;
  const auto start = SteadyClock::now();
  // A failed open's time is charged here; a connection charges it with its own.
  struct ChargeFailure {
    NetBudget& budget;
    SteadyClock::time_point start;
    bool opened = false;
    ~ChargeFailure() {
      if (!opened) Charge(budget, start);
    }
  } charge{*budget_, start};
  const auto deadline = Deadline(start, timeouts_.open_millis, *budget_, start);
  std::optional<in_addr> address = FirstIPv4(host, deadline);
  if (!address) return nullptr;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = *address;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc != 0 && errno == EINPROGRESS) {
    int error = 0;
    socklen_t size = sizeof error;
    if (WaitFor(fd, POLLOUT, MillisUntil(deadline)) &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      rc = 0;
    }
  }
  if (rc != 0) {
    close(fd);
    return nullptr;
  }
  charge.opened = true;
  return std::make_unique<PosixConnection>(fd, timeouts_, budget_, start);
}

}  // namespace cylindrix
