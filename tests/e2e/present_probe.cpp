// present_probe - shows one known frame through the SDL display and holds it
// until its standard input closes, so a script can photograph the screen.
//
// usage: present_probe [--whole-scale] splash|title|play [frame.png]
// The frame comes from a whole program run on the headless platform (a
// virtual clock, so the same frame every time): the splash, a title frame,
// or a play frame of a game started with a click. "shown" is printed once the
// frame has been presented a few times on the real display; after that,
// "pointer X Y" in game pixels each time the pointer moves. With a second
// argument the frame is also written there as a PNG, as the game drew it.
// --whole-scale: as the game's option.
#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/sdl/sdl_platform.h"

namespace {

// Frame numbers of the scripted run: 1 is the splash (3 s of virtual sleep
// follow it), the title loop starts at 2, a click at 60 starts a game.
constexpr int kTitleFrame = 40;
constexpr int kClickFrame = 60;
constexpr int kPlayFrame = 100;

std::unique_ptr<cylindrix::Canvas> ScriptedFrame(int wanted) {
  using namespace cylindrix;
  HeadlessPlatform hp;
  std::unique_ptr<Canvas> kept;
  hp.display.on_present = [&](int frame, const Canvas& canvas) {
    if (frame == wanted) kept = std::make_unique<Canvas>(canvas);
    if (frame == kClickFrame) {
      hp.input.OnPointer(320, 240);
      hp.input.OnButton(Button::Left, true);
      hp.input.OnButton(Button::Left, false);
    }
    if (frame == wanted) {
      hp.input.OnKey(Key::Escape, true);  // ends a game, then the program
      hp.input.OnKey(Key::Escape, false);
    }
    if (frame == wanted + 5) hp.input.OnKey(Key::Escape, true);
  };
  auto program = std::make_unique<Program>(hp.Lend());
  RunProgram(*program);
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cylindrix;
  const bool whole_scale = argc > 1 && std::strcmp(argv[1], "--whole-scale") == 0;
  if (whole_scale) {
    --argc;
    ++argv;
  }
  int wanted = 0;
  if (argc == 2 || argc == 3) {
    if (std::strcmp(argv[1], "splash") == 0) wanted = 1;
    if (std::strcmp(argv[1], "title") == 0) wanted = kTitleFrame;
    if (std::strcmp(argv[1], "play") == 0) wanted = kPlayFrame;
  }
  if (wanted == 0) {
    std::fprintf(stderr, "usage: present_probe [--whole-scale] splash|title|play [frame.png]\n");
    return 2;
  }
  std::unique_ptr<Canvas> frame = ScriptedFrame(wanted);
  if (!frame) {
    std::fprintf(stderr, "present_probe: the scripted run never reached frame %d\n", wanted);
    return 1;
  }
  if (argc == 3 && !WritePng(*frame, argv[2])) {
    std::fprintf(stderr, "present_probe: cannot write %s\n", argv[2]);
    return 1;
  }
  int status = 0;
  {
    Input input;
    CapturedConsole console;
    SdlDisplay display(input, console, SdlDisplayOptions{.whole_scale = whole_scale});
    display.SetTitle("present probe");
    if (!display.Open()) {
      std::fprintf(stderr, "present_probe: no display (%s)\n", SDL_GetError());
      status = 1;
    } else {
      display.HidePointer();
      // A white screen first, then the frame drawn over it on the same
      // canvas, as the game draws on its back buffer between presents: the
      // frame only shows if what is drawn after a present reaches the screen
      // (where the display lends the canvas its memory, too). Then the
      // window grows by a row and shrinks back, so that SDL replaces its
      // surface twice, and the frame must survive both moves without being
      // drawn again.
      Canvas shown;
      shown.FillRect(0, 0, Canvas::kWidth, Canvas::kHeight);
      int w = 0, h = 0;
      for (int i = 0; i < 10; ++i) {
        if (i == 2) shown = *frame;
        if (i == 4) {
          SDL_GetWindowSize(display.Window(), &w, &h);
          SDL_SetWindowSize(display.Window(), w, h + 1);
        }
        if (i == 6) SDL_SetWindowSize(display.Window(), w, h);
        display.Present(shown);
        SDL_Delay(50);
      }
      std::printf("shown\n");
      std::fflush(stdout);
      // Until standard input closes: the frame presented again every 20 ms,
      // as the game presents every frame (a change of the window's size
      // reaches the picture at the next present), and the pointer in game
      // pixels.
      int x = -1, y = -1;
      for (;;) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 20) > 0) {
          char buffer[64];
          if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        display.Present(shown);
        if (input.PointerX() != x || input.PointerY() != y) {
          x = input.PointerX();
          y = input.PointerY();
          std::printf("pointer %d %d\n", x, y);
          std::fflush(stdout);
        }
      }
    }
  }
  SDL_Quit();
  return status;
}
