// rig.h - a headless program whose network is real sockets on the loopback
// interface, pointed at a scripted server.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/posix/posix_net.h"
#include "scores/score_file.h"

namespace cylindrix::testing {

struct Rig {
  explicit Rig(int port, NetTimeouts timeouts = {2000, 300, 1500}) {
    hp.net = std::make_unique<PosixNet>(timeouts);
    program = std::make_unique<Program>(hp.Lend());
    program->fetched.host = "localhost";
    program->fetched.port = port;
    program->tables = CreationDefaults();
    hp.display.max_frames = 1000;  // a prompt nobody answers ends the test
  }

  // Presses and releases the key as every frame is presented. Every network
  // operation flushes the keys when it starts, so only RetryPrompt sees it.
  void PressOnEveryFrame(KeyCode key) {
    hp.display.on_present = [this, key](int, const Canvas&) {
      hp.input.OnKey(key, true);
      hp.input.OnKey(key, false);
    };
  }

  std::vector<std::string>& Out() { return hp.console.out; }
  MemoryFiles& Memory() { return static_cast<MemoryFiles&>(*hp.files); }

  HeadlessPlatform hp;
  std::unique_ptr<Program> program;
};

// Whether the line is among the lines.
inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether the frame has a lit pixel in the 16-pixel text band starting at y.
inline bool TextBandLit(const Canvas& c, int y) {
  for (int row = y; row < y + Canvas::kGlyphHeight; ++row) {
    for (int x = 0; x < Canvas::kWidth; ++x) {
      if (c.Pixel(x, row) != 0) return true;
    }
  }
  return false;
}

// A score server answer: status and header lines, then the body lines, each
// ended by LF.
inline std::string Response(const std::vector<std::string>& body) {
  std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  for (const std::string& line : body) bytes += line + "\n";
  return bytes;
}

}  // namespace cylindrix::testing
