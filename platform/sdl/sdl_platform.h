// sdl_platform.h - the real machine through SDL2: the full-screen display,
// input events, the millisecond clock, and the console on stdout/stderr.
//
// SdlDisplay owns the window and is also where input events come in: Pump()
// moves every pending SDL event into the game's Input. It runs once a frame
// (through SdlClock when the frame's wait ends, or after the present of a
// frame that did not wait) and between the slices of a long wait, so the
// splash, a notice or a network exchange keeps the window responsive.
//
// Frames go to the screen through the window surface: our 640 x 480 RGB565
// picture is copied (scaled to the screen's height where the screen is
// larger, see sdl::PictureCopier) straight into the window's own pixels, which the X server takes from
// shared memory. No GL context, texture or renderer is made for that, so a
// machine without a GPU driver does not load a software GL stack to show a
// picture we have already drawn. SDL's renderer is the fallback for a screen
// whose surface cannot be had or has an odd pixel size; setting
// SDL_FRAMEBUFFER_ACCELERATION=1 makes SDL put the window surface itself on
// an accelerated renderer.
//
// Everything here runs on the game's one thread. SDL itself is shut down by
// main (SDL_Quit), which also gives the desktop back its display mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <SDL_rect.h>

#include "platform/sdl/translate.h"

#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace cylindrix {

class Input;

struct SdlDisplayOptions {
  // A window at the largest whole scale that fits the desktop, instead of
  // full screen; the desktop keeps its mode.
  bool windowed = false;
  // Full screen on the desktop's mode shows the picture at the largest whole
  // scale instead of filling the screen's height.
  bool whole_scale = false;
};

// The channel tables for an SDL pixel format (SDL_PIXELFORMAT_*), from SDL's
// own conversion of every value of each channel. False for formats the
// picture copy does not write (3-byte pixels, palettes).
bool PixelTablesFor(uint32_t format, sdl::PixelTables& tables);

// How frames reach the screen (see the top of this file).
enum class PresentPath { None, WindowSurface, Renderer };

class SdlDisplay : public Display {
 public:
  SdlDisplay(Input& input, Console& console, SdlDisplayOptions options = {})
      : input_(input), console_(console), options_(options) {}
  ~SdlDisplay() override;
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  void SetTitle(const std::string& title) override;
  // Full screen in a 640 x 480 mode when the display has one (30 Hz asked
  // for, the display's own rate taken otherwise); else a window covering the
  // desktop, desktop full screen, with the picture filling its height at 4:3
  // (or at a whole scale, see SdlDisplayOptions), centred on black.
  // Windowed on request. No window shows before it has its size and place.
  //
  // Only a video driver that shows a picture is taken: SDL's "offscreen" and
  // "dummy" drivers are used when SDL_VIDEODRIVER names them, never as a
  // fallback for a missing display.
  bool Open() override;
  std::string OpenError() const override { return error_; }
  void HidePointer() override;
  // The picture's scale and place follow the size the window really has.
  // When the window's memory holds RGB565 pixels at 640 x 480, the canvas
  // is lent it and draws its next frames there: presenting copies nothing.
  void Present(Canvas& canvas) override;

  // Moves pending SDL events into Input. Does nothing before Open succeeded.
  // Present pumps too, unless a pump (the clock's, at the end of the frame's
  // wait) came since the last present: once a frame is enough.
  void Pump();

  // The window, null before Open succeeded or after it failed.
  SDL_Window* Window() const { return window_; }
  PresentPath Path() const { return path_; }

 private:
  bool InitVideo();
  bool MakeWindow();
  void PlaceWindow(int display);
  // How the picture sits on an output of w x h pixels: filling it, or at a
  // whole scale when asked, in a window, or through SDL's renderer (which
  // is given only whole scales).
  sdl::PictureFit Fit(int w, int h) const;
  void CoverDesktop(const SDL_Rect& desktop);
  bool UseWindowSurface();
  bool UseRenderer();
  bool CreateTexture();
  void ShowBlack();
  void PresentToSurface(Canvas& canvas);
  // The canvas that draws in the window's memory, if any, goes back to its
  // own; call before SDL may free that memory.
  void EndLoan();
  void PresentToRenderer(const Canvas& canvas);
  // The size of what frames are drawn on, in pixels.
  void OutputSize(int& w, int& h) const;
  void Close();
  // Pumps events until the new window has the keyboard focus, asking for it
  // again now and then; gives up after two seconds.
  void AwaitInputFocus();

  Input& input_;
  Console& console_;
  SdlDisplayOptions options_;
  std::string title_;
  std::string error_;   // why Open failed, in SDL's words
  bool video_ = false;  // the SDL video subsystem is ours to quit
  SDL_Window* window_ = nullptr;
  PresentPath path_ = PresentPath::None;
  // The window surface path: the surface last drawn on (SDL owns it and
  // makes a new one when the window changes size) and its pixel tables.
  SDL_Surface* surface_ = nullptr;
  int surface_w_ = 0, surface_h_ = 0;
  uint32_t surface_format_ = 0;
  sdl::PixelTables tables_;
  bool full_update_ = true;  // borders to clear and the whole window to send
  std::shared_ptr<PixelLoan> loan_;  // the window's memory, while a canvas may draw in it
  sdl::ShownPicture shown_;  // what the surface shows, in game pixels
  std::array<uint64_t, Canvas::kHeight> send_{};  // the pieces of each row a present makes
  sdl::PictureCopier copier_;
  // What of the surface a frame sends, kept so no frame allocates them.
  std::vector<sdl::OutputRect> rects_;
  std::vector<SDL_Rect> sdl_rects_;
  bool pumped_ = false;      // events were collected since the last present
  // The renderer path.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

// A monotonic millisecond clock as a wrapping 32-bit count, 0 when the clock
// is made. Waits sleep to an absolute deadline on the monotonic clock, so the
// wake-up does not drift by the time spent measuring; long waits are cut into
// slices with events pumped between them.
class SdlClock : public Clock {
 public:
  explicit SdlClock(SdlDisplay& display);
  uint32_t Millis() override;
  void Sleep(uint32_t ms) override;
  void SleepUntil(uint32_t due) override;

 private:
  int64_t NowNanos() const;
  void WaitUntilNanos(int64_t deadline);

  SdlDisplay& display_;
  int64_t epoch_ = 0;  // monotonic nanoseconds at Millis() == 0
};

// Print goes to stdout a line at a time (flushed), Error to stderr, Debug nowhere.
class StdConsole : public Console {
 public:
  void Print(std::string_view line) override;
  void Debug(std::string_view) override {}
  void Error(std::string_view line) override;
};

}  // namespace cylindrix
