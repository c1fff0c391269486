// scripted_server.h - a score server stand-in for tests: a thread with a
// listening socket on a free loopback port that takes one connection per
// scripted reply, records the exact bytes it receives and answers with the
// scripted bytes. Once the last scripted connection is accepted the port is
// closed, so any further connection is refused. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cylindrix::testing {

struct Reply {
  enum class How {
    Answer,       // read the request, send the bytes, close
    CloseAtOnce,  // close as soon as the connection is accepted
    Stall,        // read the request, send the bytes, then stay open and silent
    Trickle,      // read the request, send the bytes, then the drip every
                  // drip_millis until the client hangs up (or patience ends)
  };
  std::string bytes;
  How how = How::Answer;
  int close_delay_millis = 0;  // Answer: a pause between the bytes and the close
  std::string drip = "";
  int drip_millis = 0;
};

inline Reply Trickle(std::string bytes, std::string drip, int drip_millis) {
  return {std::move(bytes), Reply::How::Trickle, 0, std::move(drip), drip_millis};
}

inline Reply Answer(std::string bytes, int close_delay_millis = 0) {
  return {std::move(bytes), Reply::How::Answer, close_delay_millis};
}

class ScriptedServer {
 public:
  // Every request the client sends ends with CR LF LF CR LF (its LF line).
  static constexpr std::string_view kRequestEnd = "\r\n\n\r\n";
  static constexpr int kPatienceMillis = 5000;  // for a client that never comes or never finishes

  // patience_millis: how long it waits for a connection, for a request and
  // at most for a trickle, instead of kPatienceMillis.
  explicit ScriptedServer(std::vector<Reply> script, int patience_millis = kPatienceMillis)
      : script_(std::move(script)), patience_millis_(patience_millis) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 8);
    socklen_t size = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    if (script_.empty()) {
      CloseListener();
    } else {
      thread_ = std::thread([this] { Serve(); });
    }
  }

  ~ScriptedServer() {
    stop_ = true;
    Finish();
    CloseListener();
  }

  int Port() const { return port_; }

  // The bytes received on each accepted connection, in order. Waits until the
  // whole script has been played (or given up on).
  const std::vector<std::string>& Requests() {
    Finish();
    return requests_;
  }

 private:
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  void CloseListener() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

  // Waits in short slices so that a stopping test is not held up.
  bool Wait(int fd, int millis) {
    for (int waited = 0; waited < millis && !stop_; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    for (size_t i = 0; i < script_.size(); ++i) {
      if (!Wait(listener_, patience_millis_)) break;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      if (i + 1 == script_.size()) CloseListener();
      requests_.push_back(Handle(fd, script_[i]));
      close(fd);
    }
    CloseListener();
  }

  std::string Handle(int fd, const Reply& reply) {
    std::string received;
    if (reply.how == Reply::How::CloseAtOnce) return received;
    while (!received.ends_with(kRequestEnd) && Wait(fd, patience_millis_)) {
      char chunk[1024];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
    }
    send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    if (reply.how == Reply::How::Stall) {
      // Silent until the client gives up and closes.
      char byte;
      while (Wait(fd, patience_millis_) && recv(fd, &byte, 1, 0) > 0) {
      }
    } else if (reply.how == Reply::How::Trickle) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_millis_);
      while (!stop_ && std::chrono::steady_clock::now() < give_up) {
        char byte;
        if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0) break;  // the client hung up
        if (send(fd, reply.drip.data(), reply.drip.size(), MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.drip_millis));
      }
    } else if (reply.close_delay_millis > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.close_delay_millis));
    }
    return received;
  }

  std::vector<Reply> script_;
  int patience_millis_;
  std::vector<std::string> requests_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A port on the loopback interface where nothing listens.
inline int ClosedPort() { return ScriptedServer({}).Port(); }

}  // namespace cylindrix::testing
