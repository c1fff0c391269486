// main.cpp - the program on the real machine: an SDL window, input and clock,
// files in the working directory. No command-line arguments are read.
#include <SDL.h>

#include <memory>

#include "game/program.h"
#include "platform/input.h"
#include "platform/posix_files.h"
#include "platform/posix_net.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_platform.h"

int main(int, char**) {
  using namespace cylindrix;
  int status = 0;
  {
    StdConsole console;
    Input input;
    SdlDisplay display(input, console);
    SdlClock clock(display);
    PosixFiles files;
    SdlAudio mixer(console);  // silent, but still timing clips, when no device opens
    PosixNet net;
    auto program = std::make_unique<Program>(
        Platform{display, input, clock, mixer, files, net, console});
    status = RunProgram(*program);
  }
  SDL_Quit();  // gives the desktop its display mode back
  return status;
}
