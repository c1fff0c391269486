// The replay of a result goes to a server that asks for it in its list's
// header lines, after the post is taken; a server that does not ask sees
// the exchange as it always was. Kept replays stay while their entry is
// pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/exchange.h"
#include "online/protocol.h"
#include "online/replay_keep.h"
#include "online/sync.h"
#include "rig.h"
#include "scores/score_entry.h"
#include "scripted_server.h"

namespace cylindrix {
namespace {

using testing::Answer;
using testing::Reply;
using testing::Response;
using testing::Rig;
using testing::ScriptedServer;

// A list of n entries "S<k>", best first, from `low` up in tens.
std::string List(int n, int low, bool asks) {
  std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  if (asks) bytes += "Cylindrix-Replays: 1\r\n";
  bytes += "\r\n<!-- bof -->\n";
  for (int k = 0; k < n; ++k) bytes += "S" + std::to_string(k) + "," + std::to_string(low + (n - 1 - k) * 10) + "\n";
  return bytes;
}

// 0xFB 0xFF 0x00 'a' is "+/8AYQ==" in standard base64.
const std::vector<uint8_t> kReplay = {0xFB, 0xFF, 0x00, 'a'};
constexpr char kReplayText[] = "-_8AYQ";

struct SyncRun {
  std::vector<std::string> requests;
  std::vector<std::string> out;
  bool kept_after = false;
};

SyncRun Sync(bool asks, int list_length) {
  std::vector<Reply> script = {Answer(List(list_length, 1000, asks)), Answer(Response({"bof", "R7", "3"})),
                               Answer(Response({"bof", "0"}))};
  if (asks) script.push_back(Answer(Response({"bof", "0"})));
  script.push_back(Answer(List(list_length, 1000, asks)));
  ScriptedServer server(script);
  Rig rig(server.Port());
  Program& p = *rig.program;
  const ScoreEntry amy = MakeScoreEntry("AMY", 300000, '1');
  p.tables.online[45] = amy;
  EXPECT_TRUE(WriteKeptReplays(p.platform.files, {KeptReplay{ReplayKey(amy), kReplay}}));
  SynchroniseScores(p);
  return SyncRun{server.Requests(), rig.Out(), !KeptReplayFor(p, amy).empty()};
}

TEST(ReplaySending, AServerThatAsksGetsTheReplayAfterThePostItTook) {
  const SyncRun run = Sync(true, 40);
  ASSERT_EQ(run.requests.size(), 5u);
  const std::string body = std::string("recID=R7&replay=") + kReplayText;
  EXPECT_EQ(run.requests[3], "POST http://localhost/cylindrix/replay.php HTTP/1.0\r\n"
                             "Host: Varnook\r\n"
                             "Content-Length: " + std::to_string(body.size() + 5) + "\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "\r\n" + body + "\r\n\n\r\n");
  EXPECT_TRUE(run.kept_after) << "the entry is still pending in the table";

  // Standard output is what it is without replays.
  EXPECT_EQ(run.out, Sync(false, 40).out);
}

TEST(ReplaySending, AServerThatDoesNotAskSeesTodaysExchange) {
  const SyncRun run = Sync(false, 40);
  ASSERT_EQ(run.requests.size(), 4u);
  for (const std::string& r : run.requests) EXPECT_EQ(r.find("replay"), std::string::npos) << r;
}

TEST(ReplaySending, AReplayGoesWhenItsEntryIsNoLongerPending) {
  // A full list replaces the whole online table: nothing is pending after it.
  EXPECT_FALSE(Sync(true, 100).kept_after);
}

TEST(ReplaySending, HeaderLineAndEncoding) {
  struct Case {
    const char* line;
    bool asks;
  };
  for (const Case& c : {Case{"Cylindrix-Replays: 1", true}, Case{"cylindrix-replays:1\r", true},
                        Case{"CYLINDRIX-REPLAYS:   1  ", true}, Case{"Cylindrix-Replays: 0", false},
                        Case{"Cylindrix-Replays: 11", false}, Case{"X-Cylindrix-Replays: 1", false},
                        Case{"Cylindrix-Replays", false}}) {
    EXPECT_EQ(AsksForReplays(c.line), c.asks) << c.line;
  }
  const std::vector<uint8_t> bytes = {'f', 'o', 'o', 'b', 'a', 'r'};
  for (size_t n = 0; n <= bytes.size(); ++n) {
    static const char* const kExpected[] = {"", "Zg", "Zm8", "Zm9v", "Zm9vYg", "Zm9vYmE", "Zm9vYmFy"};
    EXPECT_EQ(Base64Url(std::span(bytes.data(), n)), kExpected[n]);
  }
}

TEST(ReplaySending, ADamagedReplayFileIsTakenAsEmpty) {
  MemoryFiles files;
  ASSERT_TRUE(WriteKeptReplays(files, {KeptReplay{std::string(27, 'A'), kReplay}}));
  const std::string good = files.files.at(kReplayFileName);
  ASSERT_EQ(ReadKeptReplays(files).size(), 1u);
  for (size_t i = 0; i < good.size(); ++i) {
    files.files[kReplayFileName] = good;
    files.files[kReplayFileName][i] ^= 0x20;
    EXPECT_TRUE(ReadKeptReplays(files).empty()) << i;
  }
  files.files[kReplayFileName] = good.substr(0, good.size() - 1);
  EXPECT_TRUE(ReadKeptReplays(files).empty());
}

}  // namespace
}  // namespace cylindrix
