// display.h - the full-screen 640 x 480 display that frames are presented on.
#pragma once

#include <string>

namespace cylindrix {

class Canvas;

class Display {
 public:
  virtual ~Display() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // Full screen at 640 x 480, 16 bits per pixel, 30 Hz requested (the
  // display's own rate accepted). False when no display can be opened.
  virtual bool Open() = 0;
  // After a failed Open: the machine's reason in a few words, or empty.
  virtual std::string OpenError() const { return {}; }
  virtual void HidePointer() = 0;
  // Shows the canvas at once, without waiting for the vertical blank. Input
  // events that arrived since the last present are collected here. A display
  // may lend the canvas its own memory to draw the next frames in
  // (Canvas::DrawInto); the picture looks the same either way.
  virtual void Present(Canvas& canvas) = 0;
};

}  // namespace cylindrix
