// platform.h - the whole platform surface the game talks to. A backend
// (platform/sdl for the real machine, platform/headless for tests) owns the
// services and hands the game this set of references.
#pragma once

namespace cylindrix {

class Display;
class Input;
class Clock;
class Mixer;
class Files;
class Net;
class Console;

struct Platform {
  Display& display;
  Input& input;
  Clock& clock;
  Mixer& mixer;
  Files& files;
  Net& net;
  Console& console;
};

}  // namespace cylindrix
