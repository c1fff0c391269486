// Arbitrary bytes as a replay. Half the inputs are sealed first (the last
// four bytes replaced by the right checksum), so that the fuzzer reaches the
// fields behind it; whatever decodes is encoded again byte for byte and
// checked (played back with drawing off), which must end without a crash.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/replay.h"
#include "platform/crc32.h"

using namespace cylindrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 8 && (data[size - 1] & 1)) {
    const uint32_t sum = Crc32(bytes.data(), size - 4);
    for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
  }
  Replay replay;
  std::string reason;
  if (!DecodeReplay(bytes, replay, reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  if (EncodeReplay(replay) != bytes) std::abort();
  // A few hundred frames at most: the check polls every 256.
  int polls = 0;
  const ReplayCheck check = CheckReplay(bytes, [&polls] { return ++polls < 3; });
  if (!check.reached && check.reason.empty()) std::abort();
  return 0;
}
