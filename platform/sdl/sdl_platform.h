// sdl_platform.h - the real machine through SDL2: the full-screen display,
// input events, the millisecond clock, and the console on stdout/stderr.
//
// SdlDisplay owns the window and is also where input events come in: Pump()
// moves every pending SDL event into the game's Input. It runs after each
// present and, through SdlClock, while the game sleeps, so a long wait (the
// splash, a notice, a network exchange) keeps the window responsive.
//
// Everything here runs on the game's one thread. SDL itself is shut down by
// main (SDL_Quit), which also gives the desktop back its display mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace cylindrix {

class Input;

class SdlDisplay : public Display {
 public:
  // windowed: a window at the largest whole scale that fits the desktop
  // instead of full screen (--window).
  SdlDisplay(Input& input, Console& console, bool windowed = false)
      : input_(input), console_(console), windowed_(windowed) {}
  ~SdlDisplay() override;
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  void SetTitle(const std::string& title) override;
  // Full screen in a 640 x 480 mode when the display has one (30 Hz asked
  // for, the display's own rate taken otherwise); else desktop full screen
  // with the picture scaled by a whole factor and centred on black.
  // Windowed: the picture at the largest whole scale that fits the usable
  // desktop, at least 1.
  bool Open() override;
  void HidePointer() override;
  void Present(const Canvas& canvas) override;

  // Moves pending SDL events into Input. Does nothing before Open succeeded.
  void Pump();

  // The window, null before Open succeeded or after it failed.
  SDL_Window* Window() const { return window_; }

 private:
  bool CreateTexture();
  void Close();
  // Pumps events until the new window has the keyboard focus, asking for it
  // again now and then; gives up after two seconds.
  void AwaitInputFocus();

  Input& input_;
  Console& console_;
  std::string title_;
  bool windowed_ = false;
  bool video_ = false;  // the SDL video subsystem is ours to quit
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

// SDL_GetTicks as a wrapping 32-bit count. Sleep waits in slices of a few
// milliseconds, pumping events between them.
class SdlClock : public Clock {
 public:
  explicit SdlClock(SdlDisplay& display) : display_(display) {}
  uint32_t Millis() override;
  void Sleep(uint32_t ms) override;

 private:
  SdlDisplay& display_;
};

// Print goes to stdout a line at a time (flushed), Error to stderr, Debug nowhere.
class StdConsole : public Console {
 public:
  void Print(std::string_view line) override;
  void Debug(std::string_view) override {}
  void Error(std::string_view line) override;
};

}  // namespace cylindrix
