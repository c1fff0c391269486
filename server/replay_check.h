// replay_check.h - the game's replay checker, as the server calls it.
//
// TEMPORARY: until the game's core (game/replay.h, in cylindrix_core) is
// linked into the server, this header declares its checker and
// replay_check_shim.cpp refuses every replay with "checker not linked".
// When the core is linked: this header becomes
//     #include "game/replay.h"
//     namespace cylindrix::server { inline constexpr bool kReplayCheckerLinked = true; }
// replay_check_shim.cpp goes, and the server links cylindrix_core.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace cylindrix {

struct ReplayCheck {
  bool reached = false;  // the playback ran to the recorded result
  std::string reason;    // why not, for the operator (one line), when !reached
  int64_t score = 0;     // the score of the result the playback recorded
  std::string name;      // the entry's 20-character name text, as stored in ScoreEntry
  std::string entry;     // the 28-character unscrambled ScoreEntry the playback made
  uint32_t frames = 0;
};

// Decodes strictly and plays the game back with drawing off. keep_going is
// polled every few hundred frames; false stops the check with reason
// "time limit".
ReplayCheck CheckReplay(std::span<const uint8_t> bytes, const std::function<bool()>& keep_going = {});

}  // namespace cylindrix

namespace cylindrix::server {
// False while the checker above is the stand-in that refuses everything.
inline constexpr bool kReplayCheckerLinked = false;
}  // namespace cylindrix::server
