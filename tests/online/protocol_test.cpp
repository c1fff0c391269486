#include "online/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "online/exchange.h"
#include "online/screens.h"
#include "rig.h"
#include "scores/score_entry.h"
#include "scripted_server.h"

namespace cylindrix {
namespace {

using namespace std::string_literals;
using testing::Answer;
using testing::ClosedPort;
using testing::Contains;
using testing::Reply;
using testing::Response;
using testing::Rig;
using testing::ScriptedServer;

const std::string kListRequest = "GET http://localhost/cylindrix/getScores.php HTTP/1.0\r\n\n\r\n";
const std::string kChallengeRequest =
    "GET http://localhost/cylindrix/challenge.php HTTP/1.0\r\n\n\r\n";

std::string UpdateRequestBytes(const std::string& body) {
  return "POST http://localhost/cylindrix/updateScores.php HTTP/1.0\r\n"
         "Host: Varnook\r\n"
         "Content-Length: " + std::to_string(body.size() + 5) + "\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "\r\n" + body + "\r\n\n\r\n";
}

// The solution worked out in 64 bits and reduced to 32, independently of the
// client's unsigned arithmetic.
int32_t ExpectedSolution(int64_t challenge) {
  const int64_t wide = challenge * settings::kSolutionMultiplier + settings::kSolutionAddend;
  const uint64_t low = static_cast<uint64_t>(wide) & 0xFFFFFFFFu;
  return static_cast<int32_t>(low >= 0x80000000u ? static_cast<int64_t>(low) - 0x100000000 : low);
}

TEST(Protocol, EntryLinesSplitAtTheFirstComma) {
  struct Case {
    std::string line, name, score;
  } cases[] = {
      {"JOE.................,12000", "JOE.................", "12000"},
      {"A,1,2", "A", "1,2"},
      {"AB", "AB", "AB"},
      {",7", "", "7"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    FetchedRow row = SplitEntryLine(c.line);
    EXPECT_EQ(row.name, c.name) << c.line;
    EXPECT_EQ(row.score, c.score) << c.line;
  }
}

TEST(Protocol, ResultCodesAboveFiveAreRefused) {
  struct Case {
    std::string code;
    bool refused;
  } cases[] = {
      {"6", true}, {"9", true},  {"7", true},  {"50", true},  {"A", true},  {"\xff", true},
      {"5", false}, {"", false}, {"0", false}, {"4", false}, {"10", false}, {"49", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PostRefused(c.code), c.refused) << c.code;
}

TEST(Protocol, SolutionWrapsInThirtyTwoBits) {
  for (int64_t challenge : {0LL, 1LL, -5LL, 123456789LL, 2147483647LL, -2147483648LL}) {
    EXPECT_EQ(Solution(static_cast<int32_t>(challenge)), ExpectedSolution(challenge)) << challenge;
  }
}

TEST(Protocol, ContentLengthCountsBodyAndTheClosingLines) {
  const std::vector<std::string> lines = UpdateRequest("h", std::string(90, 'b'));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "Content-Length: 95");
}

TEST(Protocol, ResponseListsKeepTheirPlaceAndBounds) {
  LineList challenge(LineList::Rule::Challenge);
  LineList result(LineList::Rule::Result);
  for (LineList* list : {&challenge, &result}) list->StartAttempt();
  for (std::string line : {"HTTP/1.0 200 OK", "", "<bof>", "REC", "bof again", "42"}) {
    challenge.Take(line);
    result.Take(line);
  }
  EXPECT_EQ(challenge[0], "<bof>");
  EXPECT_EQ(challenge[1], "REC");
  EXPECT_EQ(challenge[2], "bof again");
  EXPECT_EQ(result[0], "REC");
  EXPECT_EQ(result[1], "42");

  // A new attempt overwrites both lists from index 0 and keeps the rest: an
  // answer that brings no result line leaves the older code in place. A
  // flood past 200 lines is dropped.
  result.StartAttempt();
  EXPECT_EQ(result[0], "REC");
  EXPECT_EQ(result[1], "42");
  result.Take("bof");
  result.Take("6");
  EXPECT_EQ(result[0], "6");
  EXPECT_EQ(result[1], "42");
  challenge.StartAttempt();
  challenge.Take("bof");
  EXPECT_EQ(challenge[0], "bof");
  EXPECT_EQ(challenge[1], "REC");
  challenge.StartAttempt();
  for (int i = 0; i < 1000; ++i) challenge.Take("bof " + std::to_string(i));
  EXPECT_EQ(challenge[199], "bof 199");
}

// --- FetchScores against a scripted server ---

const std::vector<std::string> kList = {
    "<html><body><!-- bof -->",
    "JOE.................,12000",
    "ZED.................,800",
    "1\r2\r3,4\0X,5"s,  // CR dropped inside a line, NUL ending one
    "ABCDEFGHIJKLMNOPQRSTUVWXY,123456789",
    "bof,1",
    "",
};

TEST(FetchScores, ModeOneStoresTheRowsAsReceived) {
  ScriptedServer server({Answer(Response(kList))});
  Rig rig(server.Port());
  FetchedTable& fetched = rig.program->fetched;
  fetched.rows[7] = {"KEEP", "ME"};

  EXPECT_EQ(FetchScores(*rig.program, FetchInto::FetchedTable), ExchangeResult::Done);

  const std::vector<std::pair<std::string, std::string>> want = {
      {"JOE.................", "12000"}, {"ZED.................", "800"},
      {"123", "4"}, {"X", "5"}, {"ABCDEFGHIJKLMNOPQRSTUVWXY", "123456789"},
      {"bof", "1"}, {"", ""}, {"KEEP", "ME"}, {"", ""}};
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(fetched.rows[k].name, want[k].first) << k;
    EXPECT_EQ(fetched.rows[k].score, want[k].second) << k;
  }
  EXPECT_EQ(server.Requests(), std::vector<std::string>{kListRequest});
  const std::vector<std::string> out_start(rig.Out().begin(), rig.Out().begin() + 6);
  EXPECT_EQ(out_start, (std::vector<std::string>{"GETTING REMOTE SCORES!!!", "MODE: 1",
                                                 "JOE.................,12000", "12000",
                                                 "ZED.................,800", "800"}));
  EXPECT_EQ(rig.Out().size(), 2u + 2 * 7);
}

TEST(FetchScores, ModeTwoReplacesTheLeadingOnlineEntries) {
  ScriptedServer server({Answer(Response(kList))});
  Rig rig(server.Port());
  auto& online = rig.program->tables.online;
  online[7] = MakeScoreEntry("PENDING", 4000, '1');
  const ScoreEntry untouched = online[7];

  EXPECT_EQ(FetchScores(*rig.program, FetchInto::OnlineTable), ExchangeResult::Done);

  const std::vector<std::string> want = {
      "JOE.................00120000", "ZED.................00008000",
      "123.................00000040", "X...................00000050",
      "ABCDEFGHIJKLMNOPQRST99999990",  // cut to 20; a score too long for the field
      "bof.................00000010", "....................00000000"};
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(EntryPlain(online[k]), want[k]) << k;
  EXPECT_EQ(online[7], untouched);
  EXPECT_EQ(EntryPlain(online[8]), "....................00460000");  // creation default
}

TEST(FetchScores, OddResponsesAreReadSafely) {
  // No marker: nothing stored. A list longer than the table: the first 100
  // rows stored, the rest read and dropped. A server that closes a moment
  // after its last line: no extra empty row.
  std::vector<std::string> flood = {"bof"};
  for (int i = 0; i < 150; ++i) flood.push_back("P" + std::to_string(i) + "," + std::to_string(i));
  ScriptedServer server({Answer(Response({"JOE,1", "ZED,2"})), Answer(Response(flood)),
                         Answer(Response(flood)), Answer(Response({"bof", "LATE,9"}), 200)});
  Rig rig(server.Port());
  Program& p = *rig.program;
  auto before = p.tables.online;

  EXPECT_EQ(FetchScores(p, FetchInto::FetchedTable), ExchangeResult::Done);
  EXPECT_EQ(p.fetched.rows[0].name, "");
  EXPECT_EQ(FetchScores(p, FetchInto::FetchedTable), ExchangeResult::Done);
  EXPECT_EQ(p.fetched.rows[99].name, "P99");
  EXPECT_EQ(FetchScores(p, FetchInto::OnlineTable), ExchangeResult::Done);
  EXPECT_EQ(EntryPlain(p.tables.online[99]), "P99.................00000990");
  EXPECT_TRUE(Contains(rig.Out(), "P149,149"));  // printed, though not kept

  p.tables.online = before;
  EXPECT_EQ(FetchScores(p, FetchInto::OnlineTable), ExchangeResult::Done);
  EXPECT_EQ(EntryPlain(p.tables.online[0]), "LATE................00000090");
  EXPECT_EQ(p.tables.online[1], before[1]);
}

TEST(FetchScores, UnreachableOrSilentServerAsksToRetry) {
  {  // closed at once: "No data", then the prompt; N gives up
    ScriptedServer server({Reply{"", Reply::How::CloseAtOnce}});
    Rig rig(server.Port());
    rig.PressOnEveryFrame(Key::Letter('N'));
    EXPECT_EQ(FetchScores(*rig.program, FetchInto::FetchedTable), ExchangeResult::GivenUp);
    ASSERT_FALSE(rig.Out().empty());
    EXPECT_EQ(rig.Out().back(), "No data");
    ASSERT_TRUE(rig.hp.display.last);
    EXPECT_TRUE(testing::TextBandLit(*rig.hp.display.last, 250));
    EXPECT_TRUE(testing::TextBandLit(*rig.hp.display.last, 350));
  }
  {  // nothing listening: the prompt; Y retries
    Rig rig(ClosedPort());
    rig.PressOnEveryFrame(Key::Letter('Y'));
    EXPECT_EQ(FetchScores(*rig.program, FetchInto::FetchedTable), ExchangeResult::Retry);
    EXPECT_FALSE(Contains(rig.Out(), "No data"));
  }
  {  // a server that answers part of the list and stalls: the time-out ends
     // the reading and the lines read so far count
    ScriptedServer server({Reply{Response({"bof", "A,1"}) + "B,2", Reply::How::Stall}});
    Rig rig(server.Port());
    EXPECT_EQ(FetchScores(*rig.program, FetchInto::FetchedTable), ExchangeResult::Done);
    EXPECT_EQ(rig.program->fetched.rows[0].name, "A");
    EXPECT_EQ(rig.program->fetched.rows[1].name, "B");
  }
  {  // a server that streams its list without end: the reading stops at the
     // 200th line of the answer, the rows read so far count, and standard
     // output gets the two start lines and those lines only
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += "Z,0\n";
    ScriptedServer server({testing::Trickle(Response({"bof", "A,1"}), lines, 2)});
    Rig rig(server.Port());
    EXPECT_EQ(FetchScores(*rig.program, FetchInto::FetchedTable), ExchangeResult::Done);
    EXPECT_EQ(rig.program->fetched.rows[0].name, "A");
    EXPECT_EQ(rig.program->fetched.rows[99].name, "Z");
    const size_t entry_lines = kListLines - 4;  // after the status, header, blank and marker lines
    EXPECT_EQ(rig.Out().size(), 2 + 2 * entry_lines);
  }
}

TEST(RetryPrompt, GivingUpWinsWhenBothKeysCame) {
  Rig rig(ClosedPort());
  rig.hp.input.OnKey(Key::Letter('Y'), true);
  rig.hp.input.OnKey(Key::Letter('N'), true);
  EXPECT_EQ(RetryPrompt(*rig.program), ExchangeResult::GivenUp);
  EXPECT_EQ(rig.hp.display.frames, 1);

  // Other keys, the mouse and a close request do not end it.
  rig.hp.input.FlushKeys();
  rig.hp.display.on_present = [&](int frame, const Canvas&) {
    if (frame == 2) {
      rig.hp.input.OnKey(Key::Escape, true);
      rig.hp.input.OnButton(Button::Left, true);
      rig.hp.input.OnClose();
    }
    if (frame == 4) rig.hp.input.OnKey(Key::Letter('Y'), true);
  };
  EXPECT_EQ(RetryPrompt(*rig.program), ExchangeResult::Retry);
  EXPECT_EQ(rig.hp.display.frames, 4);
}

// --- PostEntry against a scripted server ---

std::string Challenge(const std::string& record, const std::string& challenge) {
  return Response({"<p>bof</p>", record, challenge, "more"});
}

TEST(PostEntry, SendsTheChallengeAnswerAndTheEntry) {
  struct Case {
    std::string name, name_sent, challenge;
    int level;
    int64_t challenge_value;
  } cases[] = {
      {"ABCDEFGHIJ123", "ABCDEFGHIJ123.......", "-5", 123, -5},
      {"JOHN", "JOHN................", "soon", 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedServer server({Answer(Challenge("REC42", c.challenge)), Answer(Response({"bof", "0"}))});
    Rig rig(server.Port());
    rig.program->tables.online[5] = MakeScoreEntry(c.name, 12000, '1');
    const auto before = rig.program->tables;

    EXPECT_EQ(PostEntry(*rig.program, 5), ExchangeResult::Done);

    const std::string solution = std::to_string(ExpectedSolution(c.challenge_value));
    const std::string body = "recID=REC42&solution=" + solution + "&name=" + c.name_sent +
                             "&level=" + std::to_string(c.level) + "&score=12000";
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{kChallengeRequest, UpdateRequestBytes(body)}));
    const std::vector<std::string> out = rig.Out();
    const std::vector<std::string> want_out = {"solution: " + solution, "", body,
                                               "HTTP/1.1 200 OK", "Content-Type: text/html", "",
                                               "bof", "0", "returned: >0<"};
    EXPECT_EQ(out, want_out);
    EXPECT_TRUE(Contains(rig.hp.console.debug, "REC42"));
    EXPECT_EQ(rig.program->tables.online, before.online);
  }
}

TEST(PostEntry, RefusedPostsAreTriedFiveTimes) {
  struct Case {
    std::string code;
    int attempts;
    bool notice;  // drawn at y = 300 after each attempt
  } cases[] = {
      {"6", 5, true}, {"9", 5, true}, {"50", 5, false}, {"A", 5, false},
      {"10", 1, false}, {"0", 1, false}, {"", 1, false}, {"5", 1, false},
  };
  for (const Case& c : cases) {
    std::vector<Reply> script;
    for (int i = 0; i < c.attempts; ++i) {
      script.push_back(Answer(Challenge("R" + std::to_string(i), "7")));
      script.push_back(Answer(Response({"bof", c.code})));
    }
    ScriptedServer server(script);
    Rig rig(server.Port());
    int notices = 0;
    rig.hp.display.on_present = [&](int, const Canvas& frame) {
      notices += testing::TextBandLit(frame, 300);
    };

    EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::Done) << c.code;

    EXPECT_EQ(server.Requests().size(), 2u * c.attempts) << c.code;
    EXPECT_EQ(notices, c.notice ? c.attempts : 0) << c.code;
    EXPECT_EQ(rig.hp.display.frames, 2 * c.attempts) << c.code;  // wait screen, notice
    EXPECT_GE(rig.hp.clock.TotalSlept(), 1000u * c.attempts) << c.code;
    EXPECT_EQ(std::count(rig.Out().begin(), rig.Out().end(), "returned: >" + c.code + "<"),
              c.attempts) << c.code;
  }
}

// The "returned: " lines of standard output, in order.
std::vector<std::string> Returned(const std::vector<std::string>& out) {
  std::vector<std::string> codes;
  for (const std::string& line : out) {
    if (line.starts_with("returned: ")) codes.push_back(line);
  }
  return codes;
}

TEST(PostEntry, AnswersWithoutTheirLinesKeepThePreviousAttempts) {
  // Attempt 1 is refused with "6". Attempts 2-5 are answered without a
  // marker line: each post carries attempt 1's record id, and each result is
  // attempt 1's "6" again, so the post is retried until the attempts run out.
  std::vector<Reply> script = {Answer(Challenge("FIRST", "1")), Answer(Response({"bof", "6"}))};
  for (int i = 1; i < kPostAttempts; ++i) {
    script.push_back(Answer(Response({"no marker", "X"})));
    script.push_back(Answer(Response({"no marker"})));
  }
  ScriptedServer server(script);
  Rig rig(server.Port());
  int notices = 0;
  rig.hp.display.on_present = [&](int, const Canvas& frame) {
    notices += testing::TextBandLit(frame, 300);
  };
  EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::Done);
  const auto& requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u * kPostAttempts);
  for (size_t i = 1; i < requests.size(); i += 2) {
    EXPECT_NE(requests[i].find("recID=FIRST&solution=" + std::to_string(ExpectedSolution(1))),
              std::string::npos) << i;
  }
  EXPECT_EQ(Returned(rig.Out()), std::vector<std::string>(kPostAttempts, "returned: >6<"));
  EXPECT_EQ(notices, kPostAttempts);

  // In a first attempt with no marker the result is the empty text: finished.
  ScriptedServer quiet({Answer(Response({"x"})), Answer(Response({"y"}))});
  Rig rig2(quiet.Port());
  EXPECT_EQ(PostEntry(*rig2.program, 0), ExchangeResult::Done);
  ASSERT_EQ(quiet.Requests().size(), 2u);
  EXPECT_NE(quiet.Requests()[1].find("recID=&solution=" + std::to_string(ExpectedSolution(0))),
            std::string::npos);
  EXPECT_EQ(Returned(rig2.Out()), std::vector<std::string>{"returned: ><"});
}

TEST(PostEntry, AnswersClosedAMomentAfterTheirLastLine) {
  // Each server closes 150 ms after its last line, so the client's last read
  // waits for the close. Attempt 1: refused with "6". Attempts 2-5: the
  // update answer ends right after its marker line, so "6" stands and the
  // post is tried again; each attempt's own challenge lines are the ones used.
  constexpr int kLate = 150;
  std::vector<Reply> script = {Answer(Challenge("R1", "7"), kLate),
                               Answer(Response({"bof", "6"}), kLate)};
  for (int i = 2; i <= kPostAttempts; ++i) {
    script.push_back(Answer(Challenge("R" + std::to_string(i), std::to_string(i)), kLate));
    script.push_back(Answer(Response({"bof"}), kLate));
  }
  ScriptedServer server(script);
  Rig rig(server.Port());
  EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::Done);
  const auto& requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u * kPostAttempts);
  EXPECT_NE(requests[1].find("recID=R1&solution=" + std::to_string(ExpectedSolution(7)) + "&"),
            std::string::npos);
  for (int i = 2; i <= kPostAttempts; ++i) {
    EXPECT_NE(requests[2 * i - 1].find("recID=R" + std::to_string(i) + "&solution=" +
                                       std::to_string(ExpectedSolution(i)) + "&"),
              std::string::npos) << i;
  }
  EXPECT_EQ(Returned(rig.Out()), std::vector<std::string>(kPostAttempts, "returned: >6<"));
}

TEST(PostEntry, UnreachableServerAsksToRetry) {
  {  // no challenge connection
    Rig rig(ClosedPort());
    rig.PressOnEveryFrame(Key::Letter('N'));
    EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::GivenUp);
  }
  {  // the challenge answered, no update connection: "Failed."
    ScriptedServer server({Answer(Challenge("R", "1"))});
    Rig rig(server.Port());
    rig.PressOnEveryFrame(Key::Letter('Y'));
    EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::Retry);
    ASSERT_FALSE(rig.Out().empty());
    EXPECT_EQ(rig.Out().back(), "Failed.");
  }
  {  // the update connection closed at once
    ScriptedServer server({Answer(Challenge("R", "1")), Reply{"", Reply::How::CloseAtOnce}});
    Rig rig(server.Port());
    rig.PressOnEveryFrame(Key::Letter('N'));
    EXPECT_EQ(PostEntry(*rig.program, 0), ExchangeResult::GivenUp);
    EXPECT_FALSE(Contains(rig.Out(), "Failed."));
  }
}

}  // namespace
}  // namespace cylindrix
