// make_screenshot - a frame of a game in progress for the software centre's
// page, played on the headless platform at build time: start a game from the
// title screen, hurry a few rows in, clear some groups, and keep the frame.
//
//   make_screenshot [--marks] OUT.png
//
// --marks draws the colour-blind marks in the blocks (the game's --marks).
// The game's own random generator is seeded from the (virtual) clock, which
// starts at the same moment every run, so the picture is the same each build.
#include <cstdio>
#include <cstring>
#include <memory>

#include "game/program.h"
#include "platform/headless/headless.h"

int main(int argc, char** argv) {
  using namespace cylindrix;
  const bool marks = argc == 3 && std::strcmp(argv[1], "--marks") == 0;
  if (argc != 2 && !marks) {
    std::fprintf(stderr, "usage: make_screenshot [--marks] OUT.png\n");
    return 2;
  }
  const char* out = argv[argc - 1];
  HeadlessPlatform hp;
  Canvas shot;
  bool taken = false;
  int start = -1;  // the frame the game was started in
  Program* program_seen = nullptr;
  // Clicks the n-th block (from the bottom right) that has a same-coloured
  // neighbour, so every click clears a group.
  auto click_group = [&](int n) {
    const auto& b = program_seen->board.board;
    for (int r = kLastFieldRow; r >= 1; --r) {
      for (int c = kColumns - 1; c >= 0; --c) {
        int colour = b[c][r];
        if (colour == 0) continue;
        if (b[(c + 1) % kColumns][r] != colour && b[c][r + 1] != colour && b[c][r - 1] != colour) continue;
        if (n-- > 0) continue;
        hp.input.OnPointer(32 * c + 16, 32 * r + 16);
        hp.input.OnButton(Button::Left, true);
        hp.input.OnButton(Button::Left, false);
        return;
      }
    }
  };
  hp.display.on_present = [&](int frame, const Canvas& canvas) {
    if (frame == 10) {  // on the title screen: a click starts a game
      hp.input.OnPointer(320, 240);
      hp.input.OnButton(Button::Left, true);
      hp.input.OnButton(Button::Left, false);
      start = frame;
      return;
    }
    if (start < 0) return;
    int t = frame - start;
    if (t == 5) hp.input.OnButton(Button::Right, true);  // hurry the rows in
    if (t == 130) hp.input.OnButton(Button::Right, false);
    if (t > 140 && t < 320 && t % 15 == 0 && program_seen->incoming.scroll_offset == 0) click_group(t % 7);
    if (t == 326) {  // a few frames after the last click: labels and sparks in the air
      shot = canvas;
      taken = true;
      hp.input.OnKey(Key::Escape, true);
      hp.input.OnKey(Key::Escape, false);
    }
    if (t == 340) {  // back on the title screen: Escape ends the program
      hp.input.OnKey(Key::Escape, true);
      hp.input.OnKey(Key::Escape, false);
    }
  };
  hp.display.max_frames = 2000;
  auto program = std::make_unique<Program>(hp.Lend());
  program_seen = program.get();
  program->settings.marks = marks;
  RunProgram(*program);
  if (!taken || !WritePng(shot, out)) {
    std::fprintf(stderr, "make_screenshot: no picture written to %s\n", out);
    return 1;
  }
  return 0;
}
