// cluster.h - a throwaway PostgreSQL 15 cluster and an HAProxy in front of
// server processes, both on free loopback ports, for the tests of several
// servers on one database.
//
// PostgreSQL refuses to run as root: when the tests run as root (as in CI)
// the cluster's folder is given to the "postgres" user (Debian's package
// creates it) and initdb and postgres run as that user. Both are stopped by
// their process ids and their folders removed at the end.
#pragma once

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>

#include <filesystem>

#include "live_server.h"

namespace cylindrix::server::testing {

inline constexpr char kPostgresBin[] = "/usr/lib/postgresql/15/bin";

// A free loopback port (bound and released; the tests pick theirs this way).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Runs argv with extra environment entries, output to `log`; returns the pid.
// With `user` set (running as root), the child drops to that user first.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const passwd* user = nullptr,
                   const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class PostgresCluster {
 public:
  PostgresCluster() {
    if (geteuid() == 0) {
      user_ = getpwnam("postgres");
      if (user_) chown(dir_.path.c_str(), user_->pw_uid, user_->pw_gid);
    }
  }
  ~PostgresCluster() { Stop(); }
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Creates the cluster (trust for loopback connections: it lives only as
  // long as the test) and starts it. False with the log in Why().
  bool Start() {
    if (geteuid() == 0 && !user_) return Fail("running as root and there is no \"postgres\" user");
    if (!std::filesystem::exists(dir_.path + "/data/PG_VERSION")) {
      std::string bin = std::string(kPostgresBin) + "/initdb";
      pid_t pid = Spawn({bin, "-D", dir_.path + "/data", "-U", "cylindrix", "-A", "trust", "--no-sync", "-E", "UTF8"},
                        dir_.path + "/initdb.log", user_);
      if (WaitExit(pid) != 0) return Fail(ReadFile(dir_.path + "/initdb.log"));
    }
    if (port_ == 0) port_ = FreePort();
    std::string bin = std::string(kPostgresBin) + "/postgres";
    pid_ = Spawn({bin, "-D", dir_.path + "/data", "-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1",
                  "-c", "unix_socket_directories=" + dir_.path, "-c", "max_connections=200", "-c", "fsync=on"},
                 dir_.path + "/postgres.log", user_);
    auto give_up = Clock::now() + std::chrono::seconds(60);
    std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=cylindrix dbname=postgres";
    while (Clock::now() < give_up) {
      if (PQping(conninfo.c_str()) == PQPING_OK) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail(ReadFile(dir_.path + "/postgres.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail("postgres did not answer within 60 s");
  }

  // Fast shutdown (SIGINT): open transactions are rolled back, committed
  // ones are on disk.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    WaitExit(pid_);
    pid_ = -1;
  }

  // Immediate shutdown (SIGQUIT, as `pg_ctl stop -m immediate`): every
  // connection is cut at once, whatever it was doing; the next Start
  // recovers from the log.
  void Crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);
    WaitExit(pid_);
    pid_ = -1;
  }

  // A fresh database of its own for one server set-up; its URI.
  std::string NewDatabase(const std::string& name) {
    std::string result = Sql("CREATE DATABASE " + name);
    return result == "error" ? "" : Uri(name);
  }

  std::string Uri(const std::string& database) const {
    return "postgresql://cylindrix@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

  // Runs a statement; the first column of the first row, "" without rows,
  // "error" when it failed.
  std::string Sql(const std::string& statement, const std::string& database = "postgres") {
    PGconn* conn = PQconnectdb(Uri(database).c_str());
    std::string out = "error";
    if (PQstatus(conn) == CONNECTION_OK) {
      PGresult* result = PQexec(conn, statement.c_str());
      auto status = PQresultStatus(result);
      if (status == PGRES_TUPLES_OK) out = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
      if (status == PGRES_COMMAND_OK) out = "";
      PQclear(result);
    }
    PQfinish(conn);
    return out;
  }

  const std::string& Why() const { return why_; }
  int Port() const { return port_; }

 private:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  ScratchDir dir_;
  const passwd* user_ = nullptr;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

// HAProxy with the shipped deploy/haproxy.cfg, listening on a free loopback
// port in front of the given server ports. With UseHttps() before Start,
// also HTTPS on another (TlsPort) with a certificate for "localhost" and
// 127.0.0.1 made for the run by openssl (CertificateFile: the certificate
// alone, for clients to trust).
class Balancer {
 public:
  Balancer(const std::string& dir, std::vector<int> server_ports, int edge_connections = 1000, int edge_rate = 100000)
      : dir_(dir), ports_(std::move(server_ports)), edge_connections_(edge_connections), edge_rate_(edge_rate) {}
  ~Balancer() { Stop(); }

  bool Start() {
    std::string source = std::getenv("CYLINDRIX_SOURCE_DIR") ? std::getenv("CYLINDRIX_SOURCE_DIR") : ".";
    std::string config = ReadConfig(source + "/deploy/haproxy.cfg");
    if (config.empty()) return false;
    if (https_ && !MakeCertificate()) return false;
    // A free port can be taken by another test between FreePort and
    // HAProxy's bind; HAProxy then exits and the other listener answers.
    // Only a port where HAProxy itself answers counts: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce(config)) return true;
      Stop();
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitExit(pid_);
    pid_ = -1;
  }

  void UseHttps() { https_ = true; }
  int Port() const { return port_; }
  int TlsPort() const { return tls_port_; }
  std::string CertificateFile() const { return dir_ + "/certificate.pem"; }
  std::string Log() const {
    std::ifstream in(dir_ + "/haproxy.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool StartOnce(std::string config) {
    port_ = FreePort();
    tls_port_ = https_ ? FreePort() : 0;
    std::vector<std::string> env = {"CYLINDRIX_LISTEN=127.0.0.1:" + std::to_string(port_),
                                    "CYLINDRIX_EDGE_CONNECTIONS=" + std::to_string(edge_connections_),
                                    "CYLINDRIX_EDGE_RATE=" + std::to_string(edge_rate_), "CYLINDRIX_MAXCONN=2000"};
    // The shipped file names two servers; more or fewer lines for the test.
    std::string servers, backups;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      std::string address = " 127.0.0.1:" + std::to_string(ports_[i]);
      servers += "    server s" + std::to_string(i + 1) + address + "\n";
      backups += "    server s" + std::to_string(i + 1) + "-unchecked" + address + " backup no-check\n";
    }
    servers += backups;
    std::size_t first = config.find("    server s1 ");
    if (first == std::string::npos) return false;
    // Logged to stderr, which goes to haproxy.log; installed, the file
    // comes after Debian's, whose global section says where to log.
    config = "global\n    log stderr format short local0 notice\n" + config.substr(0, first) + servers;
    if (https_) {
      env.push_back("CYLINDRIX_TLS_LISTEN=127.0.0.1:" + std::to_string(tls_port_));
      env.push_back("CYLINDRIX_TLS_PORT=" + std::to_string(tls_port_));
      env.push_back("CYLINDRIX_TLS_CERT=" + dir_ + "/haproxy.pem");
      env.push_back("CYLINDRIX_PUBLIC_NAME=localhost");
    }
    std::string path = dir_ + "/haproxy.cfg";
    std::ofstream(path) << config;
    pid_ = Spawn({"/usr/sbin/haproxy", "-db", "-f", path}, dir_ + "/haproxy.log", nullptr, env);
    auto give_up = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < give_up) {
      int fd = Connect(port_);
      if (fd >= 0) {
        close(fd);
        return AnswersAsBalancer();
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The servers' counters are answered by a server (200) and never by the
  // balancer, which refuses them (403) or, with HTTPS on, sends every path
  // outside /cylindrix/ there (301): what listens on port_ is our HAProxy.
  bool AnswersAsBalancer() const {
    int fd = Connect(port_);
    if (fd < 0) return false;
    Answer got;
    if (SendAll(fd, "GET /metrics HTTP/1.0\r\n\r\n")) got = ReadAll(fd, kEventLimit);
    close(fd);
    const std::string status = got.bytes.substr(0, 12);
    return status == "HTTP/1.1 403" || status == "HTTP/1.1 301" || status == "HTTP/1.0 403" || status == "HTTP/1.0 301";
  }

  // A P-256 key and a self-signed certificate valid for two days; HAProxy
  // takes both in one file.
  bool MakeCertificate() {
    std::string key = dir_ + "/key.pem", certificate = CertificateFile();
    pid_t pid = Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                      dir_ + "/openssl.log");
    if (WaitExit(pid) != 0) return false;
    std::ofstream(dir_ + "/haproxy.pem") << ReadConfig(certificate) << ReadConfig(key);
    return true;
  }

  static std::string ReadConfig(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::vector<int> ports_;
  int edge_connections_, edge_rate_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
  bool https_ = false;
};

}  // namespace cylindrix::server::testing
