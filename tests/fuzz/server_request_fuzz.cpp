// Arbitrary bytes into the score server's request reader (fed in two pieces
// split where the first byte says) and the body of whatever it accepts into
// the form parser and the field checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/form.h"
#include "server/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cylindrix::server;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  RequestReader reader;
  reader.Feed(bytes.substr(0, split));
  reader.Feed(bytes.substr(split));
  if (reader.state() == RequestReader::kError) {
    int status = reader.error_status();
    if (status != 400 && status != 413 && status != 431) __builtin_trap();
  }
  if (reader.state() == RequestReader::kDone && reader.request().body.size() > kBodyLimit) __builtin_trap();

  std::string_view body = reader.state() == RequestReader::kDone ? reader.request().body : bytes;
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
