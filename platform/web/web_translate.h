// web_translate.h - the browser backend's arithmetic, kept free of the
// browser so it can be tested natively: the colour of each game pixel on the
// page's canvas, how large the canvas is shown, where a pointer lands in game
// pixels, which keys the game sees, which keys a touch screen shows, how
// the game's request lines become one request a browser can send, and the
// account of their time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "platform/input.h"

namespace cylindrix::web {

// --- Colour ---

// The canvas pixel for an RGB565 game pixel, as the bytes R, G, B, 255 read
// as one little-endian word (the order of ImageData), exactly as the
// desktop's display shows it: SDL's conversion to a 32-bit screen scales red
// and blue as v * 255 / 31 rounded down, and widens green by its own table,
// 4v + v / 24 (so the brightest green is 254, not 255).
constexpr uint32_t CanvasPixel(uint16_t p) {
  const uint32_t g6 = (p >> 5) & 63u;
  const uint32_t r = (p >> 11) * 255u / 31u, g = 4u * g6 + g6 / 24u, b = (p & 31u) * 255u / 31u;
  return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// --- Size and pointer ---

// The canvas's size on the page, in device pixels: the largest 4:3 box that
// fits the space given (at least 4 x 3), its width a multiple of 4 so that
// the height is exact. At whole scales it is 640k x 480k, so every game
// pixel is a k x k square; the page shows it with nearest-neighbour sampling
// at every scale, never blurred.
struct ShownSize {
  int w = 0, h = 0;
  friend bool operator==(const ShownSize&, const ShownSize&) = default;
};

constexpr ShownSize FitShown(int space_w, int space_h) {
  const int by_height = space_h / 3;  // the largest quarter width the height allows
  const int quarter = std::max(1, std::min(space_w / 4, by_height));
  return ShownSize{quarter * 4, quarter * 3};
}

struct GamePoint {
  int x = 0, y = 0;
  friend bool operator==(const GamePoint&, const GamePoint&) = default;
};

// A pointer at (x, y) on a canvas shown w x h (any unit, the same for all
// four), in game pixels: the game pixel under it, held at the nearest edge
// when the pointer is outside. A size that is not positive gives (0, 0).
inline GamePoint PointerToGame(double x, double y, double w, double h) {
  if (!(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y)) return {};
  auto axis = [](double v, double size, int pixels) {
    const double scaled = std::floor(v * pixels / size);
    return static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(pixels - 1)));
  };
  return GamePoint{axis(x, w, Canvas::kWidth), axis(y, h, Canvas::kHeight)};
}

// --- Keys ---

// The game's virtual-key code for a browser key name (KeyboardEvent.key,
// which follows the keyboard layout as the desktop's key codes do), or -1
// for a key the game does not know. Letters become upper case.
int GameKey(std::string_view key);

// The character a key press types, or 0: the key's text when it is one
// code point up to 0xFFFF (a surrogate is no character), and Enter and
// Backspace, which the name entry reads from the character queue.
uint16_t TypedChar(std::string_view key);

// --- Keys on screen ---

// What a touch screen shows beside the picture, as bits of one number for
// the page: a button for each key the game reads on the screen it is on, and
// the text field when it reads typed characters (the name entry). P is
// "Pause" where Escape also acts (play) and "Resume" where P alone does (the
// pause).
inline constexpr int kShowSync = 1 << 0;       // S, on the title
inline constexpr int kShowPause = 1 << 1;      // P, during play
inline constexpr int kShowResume = 1 << 2;     // P, while paused
inline constexpr int kShowQuit = 1 << 3;       // Escape
inline constexpr int kShowYes = 1 << 4;        // Y, when the server could not be reached
inline constexpr int kShowNo = 1 << 5;         // N, the same
inline constexpr int kShowNameEntry = 1 << 6;  // typed characters

// The bits for what the game has read since the input's last DiscardReads.
int ScreenKeys(const Input& input);

// What the page shows follows what the game reads once the game has read
// the same on two frames in a row: the frame between two screens reads some
// keys of each.
class ShownKeys {
 public:
  // After a frame that read `read` (ScreenKeys): the bits the page is to
  // show now, or -1 when it keeps what it shows.
  int AfterFrame(int read);

 private:
  int last_read_ = -1;
  int shown_ = -1;
};

// --- Requests ---

// One of the game's requests as a browser sends it. The game writes an
// HTTP/1.0 request line with an absolute address, its headers and body as
// lines; the browser sends to the page's own server, frames the request
// itself (Host, Content-Length, connection headers) and refuses to set some
// headers. Only the path, the method, the content type and the body's bytes
// carry over.
struct BrowserRequest {
  std::string method;        // "GET" or "POST"
  std::string path;          // begins with '/', query included
  std::string content_type;  // empty when the game sent none
  std::string body;          // the bytes after the empty line, as on the wire
  friend bool operator==(const BrowserRequest&, const BrowserRequest&) = default;
};

// False, leaving `out` unspecified, when the lines are no request a page
// may send to its server (no request line, another method, an address that
// names no path).
bool ToBrowserRequest(const std::vector<std::string>& lines, BrowserRequest& out);

// --- Network time ---

// What is left of the time Net::LimitTime gave the game's requests, all
// together, in the page clock's milliseconds. Each request is bounded to
// what is left when it is sent and charged what it took.
class RunAllowance {
 public:
  // A negative value lifts the bound; any other starts a fresh allowance.
  void Limit(int millis) {
    limited_ = millis >= 0;
    left_ = std::max(millis, 0);
  }
  // Nothing is left: a request is not even sent.
  bool UsedUp() const { return limited_ && left_ < 1; }
  // A request's own bound, in whole milliseconds, cut to what is left.
  int Bound(int millis) const {
    return limited_ ? static_cast<int>(std::min<double>(millis, std::ceil(left_))) : millis;
  }
  void Charge(double millis) {
    if (limited_) left_ -= std::max(millis, 0.0);
  }

 private:
  bool limited_ = false;
  double left_ = 0;
};

}  // namespace cylindrix::web
