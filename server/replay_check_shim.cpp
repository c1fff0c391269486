// replay_check_shim.cpp - TEMPORARY stand-in for the game's replay checker
// (see replay_check.h): refuses every replay until the core is linked.
#include "server/replay_check.h"

namespace cylindrix {

ReplayCheck CheckReplay(std::span<const uint8_t> /*bytes*/, const std::function<bool()>& /*keep_going*/) {
  ReplayCheck check;
  check.reason = "checker not linked";
  return check;
}

}  // namespace cylindrix
