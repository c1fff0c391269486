// Reading requests: the game's own bytes, ordinary clients, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/request.h"

namespace cylindrix::server {
namespace {

// The game ends its GET with "\r\n\n\r\n" rather than one blank line, and it must still read as
// Done, so a bare "\n" after the last "\r\n" closes the header.
const std::string kGameGet = "GET http://scores.example/cylindrix/getScores.php HTTP/1.0\r\n\n\r\n";
const std::string kGameBody = "recID=ab12&solution=-5&name=JOHN................&level=0&score=12000";
// Content-Length counts the body plus 5, the length of the trailing "\r\n\n\r\n". So those five
// bytes are body, and the expected body below keeps them.
const std::string kGamePost =
    "POST http://scores.example/cylindrix/updateScores.php HTTP/1.0\r\nHost: Varnook\r\n"
    "Content-Length: " + std::to_string(kGameBody.size() + 5) +
    "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + kGameBody + "\r\n\n\r\n";

// Ends in a blank line, so cases append chunk framing straight after it. One row strips the final
// "\r\n" to add one more header line.
const std::string kChunkedHead = "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// Builds long chunked framing. For example, 400 copies of "1\r\na\r\n" give 2,400 bytes carrying
// only 400 bytes of payload.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One table row. status is checked only when state is Error. The request fields are checked only
// when it is Done. keep_alive defaults to false, so HTTP/1.0 rows can leave it out.
struct Case {
  const char* what;
  std::string bytes;
  RequestReader::State state;
  int status;             // for kError
  std::string method, path, query, body;
  bool keep_alive = false;
};

TEST(RequestReader, AcceptsTheGameAndOrdinaryClientsAndRefusesTheRest) {
  // HTTP/1.1 rows with no "Connection: close" expect keep_alive true. The 413 rows show the body
  // cap is crossed by a 2,049-byte Content-Length, by an overlong chunk extension or trailer, and
  // by framing bytes even when the payload is small.
  const Case cases[] = {
      {"game score list", kGameGet, RequestReader::State::Done, 0, "GET", "/cylindrix/getScores.php", "", ""},
      {"game post, body with its trailing bytes", kGamePost, RequestReader::State::Done, 0, "POST",
       "/cylindrix/updateScores.php", "", kGameBody + "\r\n\n\r\n"},
      {"curl-like HTTP/1.1", "GET /cylindrix/challenge.php?x=1 HTTP/1.1\r\nHost: a\r\nUser-Agent: t\r\n\r\n",
       RequestReader::State::Done, 0, "GET", "/cylindrix/challenge.php", "x=1", "", true},
      {"absolute target without a path", "GET http://host HTTP/1.0\r\n\r\n", RequestReader::State::Done, 0, "GET", "/", "",
       ""},
      {"leading empty lines are skipped", "\r\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", RequestReader::State::Done, 0, "GET",
       "/", "", "", true},
      {"incomplete header", "GET / HTTP/1.1\r\nHost: a\r\n", RequestReader::State::NeedMore, 0, "", "", "", ""},
      {"incomplete body", "POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", RequestReader::State::NeedMore, 0, "", "",
       "", ""},
      {"request line of two words", "GET /\r\n\r\n", RequestReader::State::Error, 400, "", "", "", ""},
      {"not HTTP at all", "\x01\x02\x03 \xff\xfe junk\r\n\r\n", RequestReader::State::Error, 400, "", "", "", ""},
      {"bad Content-Length", "POST /p HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", RequestReader::State::Error, 400, "", "",
       "", ""},
      {"negative Content-Length", "POST /p HTTP/1.0\r\nContent-Length: -1\r\n\r\n", RequestReader::State::Error, 400, "",
       "", "", ""},
      {"two different Content-Lengths", "POST /p HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       RequestReader::State::Error, 400, "", "", "", ""},
      {"body over 2 KiB", "POST /p HTTP/1.0\r\nContent-Length: 2049\r\n\r\n", RequestReader::State::Error, 413, "", "",
       "", ""},
      {"header over 8 KiB", "GET / HTTP/1.0\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", RequestReader::State::Error,
       431, "", "", "", ""},
      {"header over 8 KiB, never ended", "GET / HTTP/1.0\r\nX: " + std::string(9000, 'a'), RequestReader::State::Error,
       431, "", "", "", ""},
      {"chunked body with an extension and a trailer",
       kChunkedHead + "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n", RequestReader::State::Done, 0, "POST", "/p", "",
       "abcde", true},
      {"chunk extension past the body cap", kChunkedHead + "1;" + std::string(3000, 'a'), RequestReader::State::Error, 413,
       "", "", "", ""},
      {"trailer past the body cap", kChunkedHead + "0\r\nX: " + std::string(3000, 'a'), RequestReader::State::Error, 413,
       "", "", "", ""},
      {"400 bytes of payload in 2,400 of framing", kChunkedHead + Repeat("1\r\na\r\n", 400), RequestReader::State::Error,
       413, "", "", "", ""},
      {"Transfer-Encoding gzip", "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       RequestReader::State::Error, 400, "", "", "", ""},
      {"Transfer-Encoding chunked, gzip",
       "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       RequestReader::State::Error, 400, "", "", "", ""},
      {"Transfer-Encoding on two lines, gzip last",
       "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
       RequestReader::State::Error, 400, "", "", "", ""},
      {"Expect other than 100-continue", "POST /p HTTP/1.1\r\nHost: a\r\nExpect: x\r\nContent-Length: 1\r\n\r\nz",
       RequestReader::State::Error, 417, "", "", "", ""},
      {"Expect ignored in HTTP/1.0", "POST /p HTTP/1.0\r\nExpect: x\r\nContent-Length: 1\r\n\r\nz",
       RequestReader::State::Done, 0, "POST", "/p", "", "z"},
      {"HEAD", "HEAD / HTTP/1.0\r\n\r\n", RequestReader::State::Done, 0, "HEAD", "/", "", ""},
  };
  // Each case runs twice on a fresh reader, so no state carries over between the whole and
  // byte-wise runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and one byte at a time: the outcome must not depend on how the
    // bytes arrive.
    for (bool bytewise : {false, true}) {
      RequestReader reader;
      if (bytewise) {
        // Feeding one byte per call reaches every split point, such as a "\r" and its "\n"
        // arriving in separate calls.
        for (char byte : c.bytes) reader.Feed(std::string_view(&byte, 1));
      } else {
        reader.Feed(c.bytes);
      }
      // ASSERT ends the whole test on a wrong state, since the later checks would compare fields
      // of a request that was never finished.
      ASSERT_EQ(reader.Progress(), c.state);
      if (c.state == RequestReader::State::Error) {
        EXPECT_EQ(reader.ErrorStatus(), c.status);
      }
      // Parsed() is read only for Done rows, as NeedMore and Error rows leave no complete request
      // to compare.
      if (c.state != RequestReader::State::Done) continue;
      EXPECT_EQ(reader.Parsed().method, c.method);
      EXPECT_EQ(reader.Parsed().path, c.path);
      EXPECT_EQ(reader.Parsed().query, c.query);
      EXPECT_EQ(reader.Parsed().body, c.body);
      EXPECT_EQ(reader.Parsed().keep_alive, c.keep_alive);
    }
  }
}

// Whatever a client keeps sending, the reader holds no more than its two
// caps and the last piece, and ends with a refusal.
TEST(RequestReader, HoldsBoundedMemoryWhateverComes) {
  // Each piece is 4 KiB, and no piece contains "\r" or "\n". So no line, chunk size, extension or
  // trailer ever ends, and only the caps can stop the reader.
  const std::string piece(4096, '7');
  // Each start leaves the reader in a different phase. These are a header line, a fresh chunk-size
  // line, a chunk extension, a trailer line, and the data of a 5-byte chunk that is followed by
  // non-framing bytes.
  for (const std::string& start : {std::string("GET / HTTP/1.1\r\nX: "), kChunkedHead, kChunkedHead + "1;",
                                   kChunkedHead + "0\r\nT: ", kChunkedHead + "5\r\n"}) {
    SCOPED_TRACE(start);
    RequestReader reader;
    reader.Feed(start);
    std::size_t most = 0;
    // At most 1,000 pieces, about 4 MB, are sent. The loop stops as soon as the reader leaves
    // NeedMore, and the test expects that to be Error.
    for (int i = 0; i < 1000 && reader.Progress() == RequestReader::State::NeedMore; ++i) {
      reader.Feed(piece);
      // Sampled after every feed, so the peak includes a piece just taken in before the reader
      // refuses.
      most = std::max(most, reader.Buffered());
    }
    EXPECT_EQ(reader.Progress(), RequestReader::State::Error);
    // The bound allows a full header, a full body and one unjudged piece. Anything above it means
    // the reader keeps bytes past its caps.
    EXPECT_LE(most, kHeaderLimit + kBodyLimit + piece.size());
  }
}

TEST(RequestReader, TellsWhenTheClientAwaitsContinue) {
  RequestReader reader;
  // The Expect value is matched without regard to case ("100-Continue"). The header is complete
  // here but no body has arrived, so the reader reports the client as waiting.
  reader.Feed("POST /p HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_TRUE(reader.ContinueAwaited());
  reader.Feed("abc");
  EXPECT_EQ(reader.Progress(), RequestReader::State::Done);
  // Once the body is read, the wait is over and ContinueAwaited turns false.
  EXPECT_FALSE(reader.ContinueAwaited());
  EXPECT_EQ(reader.Parsed().body, "abc");

  // The same request without Expect must never report a wait.
  RequestReader plain;
  plain.Feed("POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n");
  EXPECT_FALSE(plain.ContinueAwaited());
}

TEST(RequestReader, KeepsTheNextRequestOfAKeptAliveConnection) {
  RequestReader reader;
  // Two requests arrive in one read. The reader stops at the end of the first and keeps the start
  // of the second.
  reader.Feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n");
  ASSERT_EQ(reader.Progress(), RequestReader::State::Done);
  EXPECT_EQ(reader.Parsed().path, "/a");
  // Leftover returns exactly the unread bytes, so a caller can feed them to a new reader for the
  // next request.
  EXPECT_EQ(reader.Leftover(), "GET /b HTTP/1.1\r\n");
}

// Whatever a chunked body's trailer holds, the request reads as its header
// block says; every X-Forwarded-For line of the header counts, in order.
TEST(RequestReader, TakesFieldsFromTheHeaderOnlyNeverFromTheTrailer) {
  // Row 1 is not kept alive because of its header's "Connection: close". Row 2 stays alive because
  // its trailer's "Connection: close" is ignored. Row 3, HTTP/1.0, stays closed despite the
  // "keep-alive" in its trailer.
  struct Row {
    const char* what;
    std::string bytes;
    std::string forwarded_for, if_none_match, body;
    bool keep_alive;
  } rows[] = {
      {"a forwarded address in the trailer",
       "GET /cylindrix/challenge.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\nX-Forwarded-For: 10.9.9.9\r\n\r\n",
       "", "", "", false},
      {"the header's address, another in the trailer",
       kChunkedHead.substr(0, kChunkedHead.size() - 2) + "X-Forwarded-For: 203.0.113.5\r\n\r\n" +
           "3\r\nabc\r\n0\r\nX-Forwarded-For: 10.9.9.9\r\nIf-None-Match: \"t\"\r\nConnection: close\r\n\r\n",
       "203.0.113.5", "", "abc", true},
      {"HTTP/1.0 kept alive by nothing but its trailer",
       "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nConnection: keep-alive\r\n\r\n", "", "",
       "x", false},
      {"several header lines make one list",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 198.51.100.1, 198.51.100.2\r\nIf-None-Match: \"e\"\r\n"
       "x-forwarded-for: 203.0.113.5\r\n\r\n",
       "198.51.100.1, 198.51.100.2, 203.0.113.5", "\"e\"", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RequestReader reader;
    // Feed itself returns the state reached, so a single call can both consume the bytes and
    // report Done.
    ASSERT_EQ(reader.Feed(row.bytes), RequestReader::State::Done);
    EXPECT_EQ(reader.Parsed().forwarded_for, row.forwarded_for);
    EXPECT_EQ(reader.Parsed().if_none_match, row.if_none_match);
    EXPECT_EQ(reader.Parsed().body, row.body);
    // The fourth row shows header names match without regard to case, and repeated X-Forwarded-For
    // lines are joined with ", " in arrival order.
    EXPECT_EQ(reader.Parsed().keep_alive, row.keep_alive);
  }
}

TEST(RequestReader, TellsWhenTheHeaderIsComplete) {
  RequestReader reader;
  // Without the closing blank line the header is incomplete, even though every field line has
  // ended.
  reader.Feed("POST /p HTTP/1.0\r\nContent-Length: 3\r\n");
  EXPECT_FALSE(reader.HeaderComplete());
  reader.Feed("\r\n");
  EXPECT_TRUE(reader.HeaderComplete());
  // HeaderComplete turns true at the blank line, while Progress stays NeedMore until all 3 bytes
  // of the body arrive.
  EXPECT_EQ(reader.Progress(), RequestReader::State::NeedMore) << "the body is still to come";
}

TEST(CanonicalHead, RewritesTheGameHeadIntoTheStrictForm) {
  std::string out;
  // The absolute target becomes the origin form "/x?q". Its authority, port included, becomes the
  // Host line because the head has none, and the bare "\n" ending becomes "\r\n\r\n".
  ASSERT_TRUE(CanonicalHead("GET http://h.example:80/x?q HTTP/1.0\r\n\n", out));
  EXPECT_EQ(out, "GET /x?q HTTP/1.0\r\nHost: h.example:80\r\n\r\n");
  // A Host line already present is kept as sent, and the authority "h" is dropped rather than
  // added.
  ASSERT_TRUE(CanonicalHead("POST http://h/x HTTP/1.0\r\nHost: Varnook\r\n\r\n", out));
  EXPECT_EQ(out, "POST /x HTTP/1.0\r\nHost: Varnook\r\n\r\n");
  // 0 means no end of head was found: one line ending without a following blank line is not
  // enough.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.0\r\n"), 0u);
  // 17 is the length up to and including the bare "\n": 14 bytes of request line, 2 for "\r\n",
  // then 1. The final "\r\n" lies beyond the head.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.0\r\n\n\r\n"), 17u);
}

}  // namespace
}  // namespace cylindrix::server
