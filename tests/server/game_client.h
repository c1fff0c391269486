// game_client.h - the game's own client, on the headless platform with real
// sockets, pointed at a score server on a loopback port.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/posix/posix_net.h"
#include "scores/score_file.h"

namespace cylindrix::server::testing {

struct Game {
  explicit Game(int port) {
    hp.net = std::make_unique<PosixNet>(NetTimeouts{5000, 5000});
    program = std::make_unique<Program>(hp.Lend());
    program->fetched.host = "127.0.0.1";
    program->fetched.port = port;
    program->tables = CreationDefaults();
    hp.display.max_frames = 2000;  // a retry prompt nobody answers ends the test
  }
  bool Printed(const std::string& line) const {
    return std::find(hp.console.out.begin(), hp.console.out.end(), line) != hp.console.out.end();
  }
  HeadlessPlatform hp;
  std::unique_ptr<Program> program;
};

}  // namespace cylindrix::server::testing
