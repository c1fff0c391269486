#include "platform/posix/posix_net.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_server.h"

namespace cylindrix {
namespace {

using namespace std::string_literals;
using testing::Answer;
using testing::ClosedPort;
using testing::Reply;
using testing::ScriptedServer;

constexpr NetTimeouts kShort{2000, 300};

// Every line up to the end of the connection, as the game reads them.
std::vector<std::string> ReadAll(Connection& c) {
  std::vector<std::string> lines;
  while (!c.AtEnd()) {
    std::string line = c.ReadLine();
    if (!c.LastReadFoundEnd()) lines.push_back(line);
  }
  return lines;
}

TEST(PosixNet, WritesLinesAndReadsByTheByteRules) {
  const std::string long_line(5000, 'x');
  ScriptedServer server({Answer("HTTP/1.0 200 OK\r\n1\r2\r3\nA\0B\n"s + long_line +
                                "\n\r\nlast")});
  PosixNet net(kShort);
  auto c = net.Open("localhost", server.Port());
  ASSERT_TRUE(c);
  c->WriteLine("GET x");
  c->WriteLine("\n");

  EXPECT_EQ(ReadAll(*c), (std::vector<std::string>{"HTTP/1.0 200 OK", "123", "A", "B",
                                                   std::string(4096, 'x'), "", "last"}));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET x\r\n\n\r\n"});

  // Past the end: an empty text that no one sent, and AtEnd stays true.
  EXPECT_EQ(c->ReadLine(), "");
  EXPECT_TRUE(c->LastReadFoundEnd());
  EXPECT_TRUE(c->AtEnd());
  c->Close();
  c->Close();
  EXPECT_TRUE(c->AtEnd());
}

TEST(PosixNet, OpenFailsWithoutLeavingAConnection) {
  PosixNet net(kShort);
  EXPECT_FALSE(net.Open("localhost", ClosedPort()));
  EXPECT_FALSE(net.Open("127.0.0.1", ClosedPort()));
  EXPECT_FALSE(net.Open("no-such-host.invalid", 80));
  EXPECT_FALSE(net.Open("localhost", 0));
  EXPECT_FALSE(net.Open("localhost", 65536));
}

TEST(PosixNet, ConnectGivesUpAtTheDeadline) {
  // A listener that never accepts and whose queue is full: the kernel drops
  // further connection requests, so a connect would wait for minutes.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t size = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  std::vector<std::unique_ptr<Connection>> queued;
  PosixNet net({300, 300});
  for (int i = 0; i < 8; ++i) {
    auto c = net.Open("127.0.0.1", ntohs(at.sin_port));
    if (!c) break;
    queued.push_back(std::move(c));
  }
  EXPECT_LT(queued.size(), 8u);  // the queue filled up and the next open gave up
  close(listener);
}

TEST(PosixNet, SilentServerBreaksTheConnectionAfterTheReadTimeOut) {
  ScriptedServer server({Reply{"bof\npartial", Reply::How::Stall}});
  PosixNet net(kShort);
  auto c = net.Open("127.0.0.1", server.Port());
  ASSERT_TRUE(c);
  c->WriteLine("GET");
  c->WriteLine("\n");
  // Open and silent: the test does not wait and says "not at the end".
  EXPECT_FALSE(c->AtEnd());
  EXPECT_EQ(c->ReadLine(), "bof");
  EXPECT_EQ(c->ReadLine(), "partial");  // cut short by the time-out
  EXPECT_FALSE(c->LastReadFoundEnd());
  EXPECT_TRUE(c->AtEnd());
}

TEST(PosixNet, ConnectionOpenPastItsTotalLimitCountsAsBroken) {
  // Never 300 ms of silence, so only the total limit of 600 ms can end the
  // reading: a byte every 50 ms, or lines streamed without end (the server
  // would go on for 5 s). Either way the reader stops with what it has, no
  // more than 600 ms of drips, and the connection is at its end.
  constexpr NetTimeouts kLimited{2000, 300, 600};
  struct Case {
    std::string drip;
    int drip_millis;
    size_t max_lines, max_last_line;
  } cases[] = {
      {"x", 50, 2, 13},          // "bof", then one line of at most 13 drips, cut short
      {"Z,0\n", 1, 1 + 601, 3},  // at most one line a millisecond
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.drip);
    ScriptedServer server({testing::Trickle("bof\n", k.drip, k.drip_millis)});
    PosixNet net(kLimited);
    auto c = net.Open("127.0.0.1", server.Port());
    ASSERT_TRUE(c);
    c->WriteLine("GET");
    c->WriteLine("\n");
    std::vector<std::string> lines = ReadAll(*c);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "bof");
    EXPECT_LE(lines.size(), k.max_lines);
    EXPECT_LE(lines.back().size(), k.max_last_line);
    EXPECT_TRUE(c->AtEnd());
  }
}

TEST(PosixNet, ServerThatClosesAtOnceEndsTheStream) {
  ScriptedServer server({Reply{"", Reply::How::CloseAtOnce}});
  PosixNet net(kShort);
  auto c = net.Open("localhost", server.Port());
  ASSERT_TRUE(c);
  c->WriteLine("GET");  // must not raise SIGPIPE, whenever the close arrives
  c->WriteLine("\n");
  EXPECT_TRUE(ReadAll(*c).empty());
  EXPECT_TRUE(c->AtEnd());
}

}  // namespace
}  // namespace cylindrix
