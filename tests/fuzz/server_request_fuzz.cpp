// Arbitrary bytes into the score server's request reader, and the body of
// whatever it accepts into the form parser and the field checks.
//
// The first byte chooses a head to put in front (none, or a chunked POST
// so that chunk sizes, extensions and trailers are reached at once), or a
// connection from a trusted balancer: the rest then starts with what may be
// a PROXY protocol v2 header, read as the server reads it, and only what
// follows the header goes to the request reader. The second byte chooses
// where the rest is split in two pieces. While the reader still wants more,
// the input is fed again and again, as from a client that never stops: the
// reader must end with a refusal or a request, holding no more than its two
// caps and one piece meanwhile.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/form.h"
#include "server/proxy.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cylindrix::server;
  if (size < 2) return 0;
  static constexpr std::string_view kHeads[] = {
      "",
      "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      "POST http://x/cylindrix/updateScores.php HTTP/1.0\r\nContent-Length: 100\r\n\r\n",
  };
  const bool balanced = data[0] % 5 == 4;
  std::string_view head = balanced ? std::string_view() : kHeads[data[0] % 5];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t split = data[1] % (rest.size() + 1);
  if (balanced) {
    ProxyHeader whole = ReadProxyHeader(rest);
    ProxyHeader part = ReadProxyHeader(rest.substr(0, split));
    // More bytes never change a finished verdict; a header lies within
    // the bytes, names a well-formed address or none.
    if (part.state != ProxyHeader::State::NeedMore && (part.state != whole.state || part.length != whole.length)) {
      __builtin_trap();
    }
    if (whole.state == ProxyHeader::State::Done) {
      if (whole.length < kProxySignature.size() || whole.length > rest.size()) __builtin_trap();
      if (!whole.source.empty() && ForwardedAddress(whole.source).empty()) __builtin_trap();
      rest.remove_prefix(whole.length);
      split = std::min(split, rest.size());
    }
  }

  RequestReader reader;
  reader.Feed(head);
  reader.Feed(rest.substr(0, split));
  reader.Feed(rest.substr(split));
  for (int again = 0; again < 64 && !rest.empty() && reader.Progress() == RequestReader::State::NeedMore; ++again) {
    reader.Feed(rest);
    if (reader.Buffered() > head.size() + kHeaderLimit + kBodyLimit + rest.size()) __builtin_trap();
  }
  if (reader.Progress() == RequestReader::State::Error) {
    int status = reader.ErrorStatus();
    if (status != 400 && status != 413 && status != 417 && status != 431) __builtin_trap();
  }
  if (reader.Progress() == RequestReader::State::Done && reader.Parsed().body.size() > kBodyLimit) __builtin_trap();
  if (reader.Progress() == RequestReader::State::Done) {
    // A forwarded address is taken in one canonical form.
    TrustedPeers trusted;
    std::string ignored;
    trusted.Parse("127.0.0.0/8 ::1", &ignored);
    std::string forwarded = trusted.Client(reader.Parsed().forwarded_for);
    if (!forwarded.empty() && ForwardedAddress(forwarded) != forwarded) __builtin_trap();
  }

  std::string_view body = reader.Progress() == RequestReader::State::Done ? std::string_view(reader.Parsed().body) : rest;
  RecordIdsNamed(body);
  if (auto form = ParseForm(body)) {
    for (const auto& [key, value] : *form) {
      if (ValidName(value) && PaddedName(value).size() != kNameLength) __builtin_trap();
      if (auto score = ParseScore(value); score && (*score < 0 || *score > kMaxScore)) __builtin_trap();
      ParseSolution(value);
      ShownName(key);
    }
  }
  return 0;
}
