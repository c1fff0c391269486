// The fingerprint game of tests/game/fingerprint.h, built with emscripten and
// run under node: the browser edition's build of the game must play the
// pinned game too, fresh and after the same histories as the native test.
// One line per game; exits 1 when any differs.
#include <cstdio>
#include <string>

#include "game/fingerprint.h"

namespace {

using cylindrix::Program;
using namespace cylindrix::testing;

bool PlaysThePinnedGame(const char* name, std::string (*history)(Program&)) {
  Rig rig;
  const std::string missed = history != nullptr ? history(rig.p) : std::string();
  if (!missed.empty()) {
    std::printf("%s: %s\n", name, missed.c_str());
    return false;
  }
  const Fingerprint fp = PlayFingerprint(rig.p);
  const std::string difference = DifferenceFromPinned(fp.samples);
  if (!difference.empty()) {
    std::printf("%s: %s", name, difference.c_str());
    return false;
  }
  std::printf("%s: the pinned game, to frame %d\n", name, fp.samples.back().frame);
  return true;
}

}  // namespace

int main() {
  bool all = PlaysThePinnedGame("a fresh program", nullptr);
  for (const History& h : kHistories) all = PlaysThePinnedGame(h.name, h.run) && all;
  return all ? 0 : 1;
}
