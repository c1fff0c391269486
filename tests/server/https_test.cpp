// HTTPS for browsers through the shipped HAProxy configuration, in front of
// the real server: curl and headless Chromium over TLS (trusting only the
// certificate made for the run), the game's plain requests on the HTTP port,
// and that port sending everything else to HTTPS.
#include <gtest/gtest.h>

#include <cstdio>

#include "cluster.h"

namespace cylindrix::server::testing {
namespace {

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int wait = pclose(pipe);
  if (status) *status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return out;
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

constexpr char kPage[] = "<!DOCTYPE html><html><head><title>Cylindrix</title></head><body><p id=\"marker\">stand-in page</p></body></html>\n";

TEST(Https, BrowsersGetHttpsAndTheGameKeepsPlainHttp) {
  if (!Executable("/usr/sbin/haproxy") || !Executable("/usr/bin/openssl") || !Executable("/usr/bin/curl")) {
    GTEST_SKIP() << "needs haproxy, openssl and curl";
  }
  ScratchDir web;
  std::ofstream(web.path + "/index.html") << kPage;
  ScratchDir dir;
  LiveServer server(dir.path, {{"WebRoot", web.path}, {"TrustedProxies", "127.0.0.1"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  ScratchDir balancer_dir;
  Balancer balancer(balancer_dir.path, {server.Port()});
  balancer.UseHttps();
  ASSERT_TRUE(balancer.Start()) << balancer.Log();
  const std::string https = "https://localhost:" + std::to_string(balancer.TlsPort());
  const std::string curl = "curl -sS --max-time 10 --cacert " + balancer.CertificateFile() + " ";

  // The game's exchanges on the plain port, exactly as before.
  EXPECT_EQ(PostScore(balancer.Port(), "PLAIN", 1234), "0");
  auto lines = GameLines(Exchange(balancer.Port(), GameGet("getScores.php")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "PLAIN...............,1234");

  // Everything else there goes to the same path over HTTPS, at the public
  // name, whatever Host the client named.
  const std::string own_host = "localhost:" + std::to_string(balancer.Port());
  struct Row {
    const char* target;
    std::string host;
    std::string location;
  };
  const Row rows[] = {
      {"/", own_host, https + "/"},
      {"/play/", own_host, https + "/play/"},
      {"/play", own_host, https + "/play"},
      {"/api/v1/scores?season=all&limit=5", own_host, https + "/api/v1/scores?season=all&limit=5"},
      {"/healthz", own_host, https + "/healthz"},
      {"/play/", "attacker.example", https + "/play/"},
      {"/", "attacker.example:8443", https + "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + " for " + row.host);
    Answer moved = Exchange(balancer.Port(), "GET " + std::string(row.target) + " HTTP/1.1\r\nHost: " + row.host +
                                                 "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Status(moved), 301) << moved.bytes;
    EXPECT_NE(Head(moved).find("\r\nlocation: " + row.location + "\r\n"), std::string::npos) << moved.bytes;
    EXPECT_EQ(moved.bytes.find("attacker"), std::string::npos) << moved.bytes;
  }
  // Strict-Transport-Security belongs to HTTPS answers only.
  EXPECT_EQ(Exchange(balancer.Port(), GameGet("getScores.php")).bytes.find("Strict-Transport-Security"),
            std::string::npos);

  // HTTPS, over HTTP/2 when asked by ALPN, to the page, the API and the game.
  struct Fetch {
    const char* path;
    const char* type;
    const char* holds;
  };
  const Fetch fetches[] = {
      {"/", "text/html; charset=utf-8", "<a href=\"/play/\">Play</a>"},
      {"/api/v1/scores", "application/json", "\"PLAIN\""},
      {"/play/", "text/html; charset=utf-8", "stand-in page"},
      {"/cylindrix/getScores.php", "text/plain; charset=iso-8859-1", "PLAIN...............,1234"},
  };
  for (const Fetch& fetch : fetches) {
    SCOPED_TRACE(fetch.path);
    int status = 0;
    std::string out = Shell(curl + "--http2 -D - -w '\\n%{http_version} %{http_code}' '" + https + fetch.path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "2 200") << out;
    EXPECT_NE(out.find("\r\ncontent-type: " + std::string(fetch.type) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(fetch.holds), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nstrict-transport-security: max-age=63072000\r\n"), std::string::npos) << out;
  }
  // TLS 1.2 offers only forward-secret AEAD suites (the certificate's key
  // is ECDSA): CBC, or without ECDHE, is refused at the handshake.
  struct Suite {
    const char* name;
    bool accepted;
  };
  const Suite suites[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      {"AES128-GCM-SHA256", false},
      {"AES128-SHA", false},
  };
  for (const Suite& suite : suites) {
    SCOPED_TRACE(suite.name);
    int status = 0;
    Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(balancer.TlsPort()) +
              " -tls1_2 -cipher " + suite.name + " </dev/null >/dev/null 2>&1",
          &status);
    EXPECT_EQ(status == 0, suite.accepted);
  }
  int old_protocol = 0;
  Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(balancer.TlsPort()) +
            " -tls1_1 -cipher 'ALL:@SECLEVEL=0' </dev/null >/dev/null 2>&1",
        &old_protocol);
  EXPECT_NE(old_protocol, 0) << "TLS 1.1 refused";
  std::string one = Shell(curl + "--http1.1 -o /dev/null -w '%{http_version} %{http_code}' '" + https + "/play/'");
  EXPECT_EQ(one, "1.1 200");
  // Without the run's certificate, curl trusts nothing here.
  int untrusted = 0;
  Shell("curl -sS --max-time 10 -o /dev/null '" + https + "/' 2>/dev/null", &untrusted);
  EXPECT_EQ(untrusted, 60) << "certificate problem expected";

  // Chromium, trusting only this certificate's key, shows the page.
  if (!Executable("/usr/bin/chromium")) {
    std::printf("Chromium part skipped: no /usr/bin/chromium\n");
    return;
  }
  std::string spki = Shell("openssl x509 -pubkey -noout -in " + balancer.CertificateFile() +
                         " | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
  while (!spki.empty() && spki.back() == '\n') spki.pop_back();
  ASSERT_EQ(spki.size(), 44u) << spki;
  ScratchDir profile;
  std::string chromium = "timeout 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + profile.path +
                         " --ignore-certificate-errors-spki-list=" + spki + " --dump-dom ";
  std::string dom = Shell(chromium + "'" + https + "/play/' 2>/dev/null");
  EXPECT_NE(dom.find("<p id=\"marker\">stand-in page</p>"), std::string::npos) << dom;
  dom = Shell(chromium + "'" + https + "/' 2>/dev/null");
  EXPECT_NE(dom.find("Cylindrix high scores"), std::string::npos) << dom;
  EXPECT_NE(dom.find("PLAIN"), std::string::npos) << dom;
}

}  // namespace
}  // namespace cylindrix::server::testing
