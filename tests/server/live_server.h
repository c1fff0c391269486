// live_server.h - the real cylindrix-server process on a loopback port, and
// a raw-socket client that sends exact bytes and times the answer.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/store.h"

extern char** environ;

namespace cylindrix::server::testing {

using Clock = std::chrono::steady_clock;

// A scratch folder removed at the end of the test.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cylindrix-server-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Every row of a store, best first (for checks after the fact).
inline std::vector<ScoreRow> ReadRows(ScoreStore& store, int count = 1000000) {
  std::vector<ScoreRow> rows;
  std::string error;
  EXPECT_TRUE(store.ReadTop(count, &rows, &error)) << error;
  return rows;
}

// How the server process is started beyond its settings.
struct Launch {
  rlim_t open_files_soft = 0;  // RLIMIT_NOFILE for the process when not 0
  rlim_t open_files_hard = 0;
  bool unprivileged = false;   // when the tests run as root, run it as nobody
};

// Runs the server binary with its settings in the environment: loopback,
// port 0 (the port it got is read back from its port file), a database in
// `dir`, plus `settings` ({"PostBurst", "1000"}, ...).
class LiveServer {
 public:
  LiveServer(const std::string& dir, std::map<std::string, std::string> settings = {}, Launch launch = {})
      : dir_(dir), settings_(std::move(settings)), launch_(launch) {}
  ~LiveServer() {
    if (pid_ > 0) Stop(SIGKILL);
  }

  // Starts the process and waits (60 s at most) until it listens. False when
  // it does not; ExitStatus() then tells how it ended, if it did.
  bool Start() {
    std::string port_file = dir_ + "/port";
    std::filesystem::remove(port_file);
    std::map<std::string, std::string> env = {{"ADDRESS", "127.0.0.1"}, {"PORT", "0"}, {"PORT_FILE", port_file},
                                              {"DATABASE", dir_ + "/scores.sqlite"}};
    for (const auto& [key, value] : settings_) env[Upper(key)] = value;
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "CYLINDRIX_SERVER_", 17) != 0) strings.emplace_back(*e);
    }
    for (const auto& [key, value] : env) strings.push_back("CYLINDRIX_SERVER_" + key + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string log = dir_ + "/server.log";

    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (launch_.open_files_soft > 0) {
        rlimit limit{launch_.open_files_soft, launch_.open_files_hard};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      if (launch_.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
      char* argv[] = {const_cast<char*>(CYLINDRIX_SERVER_BINARY), nullptr};
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    auto give_up = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < give_up) {
      std::ifstream in(port_file);
      if (in >> port_ && port_ > 0) return true;
      if (waitpid(pid_, &exit_status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends the signal and waits for the exit. Returns the wait status.
  int Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string Log() const {
    std::ifstream in(dir_ + "/server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // The wait status of a process that ended by itself during Start.
  int ExitStatus() const { return exit_status_; }

  // The process's resident memory in kB, from /proc; 0 when unknown.
  long ResidentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      long kb = 0;
      if (key == "VmRSS:" && status >> kb) return kb;
    }
    return 0;
  }
  std::string Database() const { return dir_ + "/scores.sqlite"; }

 private:
  static std::string Upper(const std::string& key) {  // PostBurst -> POST_BURST
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i > 0 && std::isupper(static_cast<unsigned char>(key[i]))) out.push_back('_');
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(key[i]))));
    }
    return out;
  }

  std::string dir_;
  std::map<std::string, std::string> settings_;
  Launch launch_;
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
};

// A connected loopback socket (from `source`, a 127.x.y.z address), or -1.
inline int Connect(int port, const char* source = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Answer {
  std::string bytes;
  bool closed = false;  // the server closed the connection within the time allowed
  double seconds = 0;   // until the close (or the time allowed)
};

// How long a test waits for something the server must do soon: the event
// ends the wait, and the limit only bounds a failure, with a margin that
// sanitizers on a loaded machine cannot use up.
inline constexpr std::chrono::milliseconds kEventLimit{60000};

// True when the server has answered or closed the connection (something is
// there to read), without waiting.
inline bool Answered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Reads until the answer ends with `end` (one the server sends without
// closing, such as an interim answer; empty: none), the server closes, or
// the time allowed runs out.
inline Answer ReadUntil(int fd, std::string_view end, std::chrono::milliseconds allowed = kEventLimit) {
  Answer answer;
  auto start = Clock::now();
  auto give_up = start + allowed;
  char buffer[8192];
  while (end.empty() || !answer.bytes.ends_with(end)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      answer.closed = true;
      break;
    }
    answer.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return answer;
}

// Reads until the server closes or the time allowed runs out.
inline Answer ReadAll(int fd, std::chrono::milliseconds allowed) { return ReadUntil(fd, {}, allowed); }

// One request on its own connection, as the game makes them. The server
// closes after its answer, which ends the wait: `allowed` only bounds a
// server that does not answer.
inline Answer Exchange(int port, std::string_view bytes, std::chrono::milliseconds allowed = kEventLimit,
                       const char* source = "127.0.0.1") {
  int fd = Connect(port, source);
  if (fd < 0) return {};
  Answer answer;
  if (SendAll(fd, bytes)) answer = ReadAll(fd, allowed);
  close(fd);
  return answer;
}

// The status code of an answer's status line, or 0.
inline int Status(const Answer& answer) {
  if (answer.bytes.compare(0, 5, "HTTP/") != 0 || answer.bytes.size() < 12) return 0;
  return std::atoi(answer.bytes.c_str() + 9);
}

// The header block of an answer (status line and header lines).
inline std::string Head(const Answer& answer) { return answer.bytes.substr(0, answer.bytes.find("\r\n\r\n")); }

// The lines after the first line holding "bof", read as the game reads them:
// CR dropped, split at LF.
inline std::vector<std::string> GameLines(const Answer& answer) {
  std::vector<std::string> lines;
  std::string line;
  bool marked = false;
  for (char c : answer.bytes) {
    if (c == '\r') continue;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (marked) lines.push_back(line);
    if (line.find("bof") != std::string::npos) marked = true;
    line.clear();
  }
  if (marked && !line.empty()) lines.push_back(line);
  return lines;
}

// The game's bytes, exactly as its client writes them.
inline std::string GameGet(const std::string& page) {
  return "GET http://localhost/cylindrix/" + page + " HTTP/1.0\r\n\n\r\n";
}
inline std::string GamePost(const std::string& body) {
  return "POST http://localhost/cylindrix/updateScores.php HTTP/1.0\r\nHost: Varnook\r\nContent-Length: " +
         std::to_string(body.size() + 5) + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body +
         "\r\n\n\r\n";
}

struct Challenge {
  std::string record_id;
  int64_t value = -1;
};

inline Challenge GetChallenge(int port, const char* source = "127.0.0.1") {
  auto lines = GameLines(Exchange(port, GameGet("challenge.php"), kEventLimit, source));
  if (lines.size() < 2) return {};
  return {lines[0], std::stoll(lines[1])};
}

// The game's solution: challenge * m + a in wrapping signed 32-bit arithmetic.
inline int32_t GameSolution(int64_t challenge, uint32_t m, uint32_t a) {
  return static_cast<int32_t>(static_cast<uint32_t>(challenge) * m + a);
}

inline std::string PostBody(const std::string& record_id, int64_t solution, const std::string& name,
                            const std::string& score) {
  return "recID=" + record_id + "&solution=" + std::to_string(solution) + "&name=" + name +
         "&level=0&score=" + score;
}

// The result code line of the answer to a post, or "" when none came.
inline std::string ResultCode(const Answer& answer) {
  auto lines = GameLines(answer);
  return lines.empty() ? "" : lines[0];
}

// The game's post answering challenge c; the result code line, or "" when
// none came.
inline std::string PostAnswer(int port, const Challenge& c, const std::string& name, int score,
                              uint32_t m = 214013, uint32_t a = 2531011, const char* source = "127.0.0.1") {
  return ResultCode(Exchange(port, GamePost(PostBody(c.record_id, GameSolution(c.value, m, a), name,
                                                      std::to_string(score))),
                             kEventLimit, source));
}

// Challenge and post; the result code line, or "" when none came.
inline std::string PostScore(int port, const std::string& name, int score, uint32_t m = 214013,
                             uint32_t a = 2531011) {
  Challenge c = GetChallenge(port);
  if (c.value < 0) return "";
  return PostAnswer(port, c, name, score, m, a);
}

}  // namespace cylindrix::server::testing
