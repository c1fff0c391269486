#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "platform/input.h"
#include "platform/sdl/translate.h"

// True when the window is on an X server with no window manager; at the end
// of this file, where the X headers' macros cannot reach the code above.
static bool OnBareXServer(SDL_Window* window);
// Asks the window manager for the frame it will put around the window, not
// yet shown, and waits up to half a second for the answer: frame = left,
// right, top, bottom in pixels. False (frame left as it is) without an
// answer or off X11.
static bool AskFrameExtents(SDL_Window* window, int frame[4]);

namespace cylindrix {

namespace {

constexpr int kRequestedRate = 30;             // Hz
constexpr int64_t kWaitSliceNanos = 50000000;  // events are pumped at least this often while waiting

// Shows the window full screen in a 640 x 480 mode of its display, 30 Hz
// asked for and the display's own rate taken when 30 Hz is refused. SDL
// reports a failed switch nowhere but in the mode the display ends up in,
// so that is what is checked. False when the display stays in another mode.
bool ShowInGameMode(SDL_Window* window) {
  int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
  for (int rate : {kRequestedRate, 0}) {
    SDL_DisplayMode want{SDL_PIXELFORMAT_RGB565, sdl::kGameWidth, sdl::kGameHeight, rate, nullptr};
    SDL_DisplayMode mode;
    if (SDL_GetClosestDisplayMode(display, &want, &mode) == nullptr ||
        mode.w != sdl::kGameWidth || mode.h != sdl::kGameHeight) {
      continue;
    }
    // Mapped borderless at the display's corner: its place once the mode
    // has changed, with no frame to show meanwhile.
    SDL_Rect corner{0, 0, 0, 0};
    SDL_GetDisplayBounds(display, &corner);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, corner.x, corner.y);
    SDL_SetWindowDisplayMode(window, &mode);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) continue;
    SDL_ShowWindow(window);
    SDL_DisplayMode now;
    if (SDL_GetCurrentDisplayMode(display, &now) == 0 && now.w == sdl::kGameWidth &&
        now.h == sdl::kGameHeight) {
      return true;
    }
  }
  return false;
}

// How long Open waits for the keyboard focus, and how often it asks again.
constexpr uint32_t kFocusWaitMillis = 2000;
constexpr uint32_t kFocusAskMillis = 100;
constexpr uint32_t kFocusPollMillis = 4;

}  // namespace

bool PixelTablesFor(uint32_t format, sdl::PixelTables& tables) {
  if (SDL_ISPIXELFORMAT_FOURCC(format) || SDL_ISPIXELFORMAT_INDEXED(format)) return false;
  const int bytes = SDL_BYTESPERPIXEL(format);
  const auto layout = SDL_PIXELLAYOUT(format);
  const bool eight_bits_or_fewer = layout == SDL_PACKEDLAYOUT_565 || layout == SDL_PACKEDLAYOUT_1555 ||
                                   layout == SDL_PACKEDLAYOUT_5551 || layout == SDL_PACKEDLAYOUT_8888;
  if ((bytes != 2 && bytes != 4) || !eight_bits_or_fewer) return false;
  uint16_t values[128];
  for (int c = 0; c < 32; ++c) values[c] = static_cast<uint16_t>(c << 11);       // red
  for (int c = 0; c < 64; ++c) values[32 + c] = static_cast<uint16_t>(c << 5);   // green
  for (int c = 0; c < 32; ++c) values[96 + c] = static_cast<uint16_t>(c);        // blue
  uint8_t out[128 * 4];
  if (SDL_ConvertPixels(128, 1, SDL_PIXELFORMAT_RGB565, values, sizeof values, format, out,
                        128 * bytes) != 0) {
    return false;
  }
  auto at = [&](int i) {
    if (bytes == 2) {
      uint16_t p;
      std::memcpy(&p, out + 2 * i, 2);
      return uint32_t{p};
    }
    uint32_t p;
    std::memcpy(&p, out + 4 * i, 4);
    return p;
  };
  for (int c = 0; c < 32; ++c) tables.red[c] = at(c);
  for (int c = 0; c < 64; ++c) tables.green[c] = at(32 + c);
  for (int c = 0; c < 32; ++c) tables.blue[c] = at(96 + c);
  tables.bytes = bytes;
  tables.identity = format == SDL_PIXELFORMAT_RGB565;
  return true;
}

SdlDisplay::~SdlDisplay() { Close(); }

// Without a window manager nobody hands a new window the keyboard: SDL asks
// for it when it maps the window, but the switch to full screen maps it
// again, and on a busy machine that request can land while the window is
// unmapped. The focus then stays nowhere and every key press goes to no
// window, Escape on the title screen included. So the new window asks again
// until the focus has arrived (a window manager normally gives it at once).
void SdlDisplay::AwaitInputFocus() {
  const uint32_t start = SDL_GetTicks();
  uint32_t asked = start;
  for (;;) {
    Pump();
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0) return;
    const uint32_t now = SDL_GetTicks();
    if (now - start >= kFocusWaitMillis) {
      console_.Debug("SDL: the window has no keyboard focus");
      return;
    }
    if (now - asked >= kFocusAskMillis) {
      SDL_SetWindowInputFocus(window_);
      asked = now;
    }
    SDL_Delay(kFocusPollMillis);
  }
}

void SdlDisplay::SetTitle(const std::string& title) {
  title_ = title;
  if (window_ != nullptr) SDL_SetWindowTitle(window_, title_.c_str());
}

// SDL falls back to its "offscreen" driver when no display can be reached,
// and the game would then run with nothing on any screen. Unless a driver was
// named (SDL_VIDEODRIVER), only the drivers that show a picture are tried, in
// SDL's own order.
bool SdlDisplay::InitVideo() {
  const char* named = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (named != nullptr && *named != '\0') return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // Wayland cannot be reached without its runtime folder (or a socket given
  // by path or descriptor), and its library says so on stderr when tried.
  const char* runtime = SDL_getenv("XDG_RUNTIME_DIR");
  const char* socket_name = SDL_getenv("WAYLAND_DISPLAY");
  const bool wayland_reachable = (runtime != nullptr && *runtime != '\0') ||
                                 SDL_getenv("WAYLAND_SOCKET") != nullptr ||
                                 (socket_name != nullptr && socket_name[0] == '/');
  std::string visible;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string name = SDL_GetVideoDriver(i);
    if (name == "offscreen" || name == "dummy" || (name == "wayland" && !wayland_reachable)) continue;
    visible += (visible.empty() ? "" : ",") + name;
  }
  if (visible.empty()) {
    SDL_SetError("this SDL has no video driver that shows a picture");
    return false;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, visible.c_str());
  const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  return ok;
}

bool SdlDisplay::Open() {
  Close();
  error_.clear();
  // A full-screen window that loses the focus is minimised, which gives the
  // desktop back its own mode; it is set again when the window comes back.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, options_.windowed ? "0" : "1");
  // The window surface stays plain memory unless the player asks otherwise.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour: never blurred
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");          // PacedFlip does the pacing
  if (!InitVideo()) {
    error_ = SDL_GetError();
    return false;
  }
  video_ = true;
  if (!MakeWindow() || !(UseWindowSurface() || UseRenderer())) {
    error_ = SDL_GetError();
    Close();
    return false;
  }
  SDL_StartTextInput();
  ShowBlack();  // until the first frame
  // Only X11 has the focus race AwaitInputFocus explains; drivers without a
  // keyboard focus of their own (dummy, offscreen) would wait for nothing.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && std::string_view(driver) == "x11") AwaitInputFocus();
  return true;
}

void SdlDisplay::ShowBlack() {
  if (renderer_ != nullptr) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  } else if (SDL_Surface* s = SDL_GetWindowSurface(window_); s != nullptr) {
    SDL_FillRect(s, nullptr, 0);
    SDL_UpdateWindowSurface(window_);
  }
}

bool SdlDisplay::MakeWindow() {
  // Every window starts hidden and is shown once it has its size and place.
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             sdl::kGameWidth, sdl::kGameHeight, SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) return false;
  const int index = std::max(SDL_GetWindowDisplayIndex(window_), 0);
  if (options_.windowed) {
    PlaceWindow(index);
    SDL_ShowWindow(window_);
    return true;
  }
  SDL_Rect desktop{0, 0, sdl::kGameWidth, sdl::kGameHeight};
  SDL_DisplayMode now;
  const bool game_mode_already = SDL_GetCurrentDisplayMode(index, &now) == 0 &&
                                 now.w == sdl::kGameWidth && now.h == sdl::kGameHeight;
  // On an X server without a window manager (a kiosk, a bare session) a
  // borderless window in the desktop's place and size is all full screen
  // is; it needs nobody's consent.
  const bool bare = OnBareXServer(window_) && SDL_GetDisplayBounds(index, &desktop) == 0;
  if (bare && game_mode_already) {
    CoverDesktop(desktop);
    return true;
  }
  if (ShowInGameMode(window_)) return true;
  // The picture is scaled up on the desktop's own mode instead; a window
  // manager makes a desktop full-screen window cover the screen. Should even
  // that be refused, a 640 x 480 window still plays.
  if (bare) {
    CoverDesktop(desktop);
    return true;
  }
  // Made full screen from the start, the window is mapped in its final
  // place: one given full screen once shown is first mapped at 640 x 480
  // with the window manager's frame, and that shows.
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) SDL_HideWindow(window_);
  SDL_Rect bounds{0, 0, sdl::kGameWidth, sdl::kGameHeight};
  SDL_GetDisplayBounds(index, &bounds);
  SDL_DestroyWindow(window_);
  window_ = SDL_CreateWindow(title_.c_str(), bounds.x, bounds.y, bounds.w, bounds.h,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (window_ == nullptr) return false;
  SDL_ShowWindow(window_);
  return true;
}

// The largest whole scale whose window, with the frame the window manager
// puts around it, fits the usable desktop (the screen less panels and
// docks), centred there frame and all. The frame is asked for before the
// window is shown; with no answer it counts as none.
void SdlDisplay::PlaceWindow(int display) {
  SDL_Rect usable{0, 0, sdl::kGameWidth, sdl::kGameHeight};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  int frame[4] = {0, 0, 0, 0};  // left, right, top, bottom
  AskFrameExtents(window_, frame);
  const int frame_w = frame[0] + frame[1], frame_h = frame[2] + frame[3];
  const int scale = std::max(1, std::min((usable.w - frame_w) / sdl::kGameWidth,
                                         (usable.h - frame_h) / sdl::kGameHeight));
  const int w = sdl::kGameWidth * scale, h = sdl::kGameHeight * scale;
  // The frame's top-left corner; a window too large for the desktop keeps
  // its title bar on it.
  const int x = std::max(usable.x, usable.x + (usable.w - w - frame_w) / 2);
  const int y = std::max(usable.y, usable.y + (usable.h - h - frame_h) / 2);
  SDL_SetWindowSize(window_, w, h);
  // A window manager puts the frame's corner where a window not yet shown
  // asks to be (X11's default gravity), and SDL learns the frame's size only
  // once the window is shown.
  SDL_SetWindowPosition(window_, x, y);
}

void SdlDisplay::CoverDesktop(const SDL_Rect& desktop) {
  SDL_SetWindowBordered(window_, SDL_FALSE);
  SDL_SetWindowPosition(window_, desktop.x, desktop.y);
  SDL_SetWindowSize(window_, desktop.w, desktop.h);
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
}

bool SdlDisplay::UseWindowSurface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr || !PixelTablesFor(surface->format->format, tables_)) return false;
  path_ = PresentPath::WindowSurface;
  surface_ = nullptr;  // the first present takes it up and clears it
  return true;
}

// SDL's renderer: accelerated where the driver has it, else the software one.
bool SdlDisplay::UseRenderer() {
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr || !CreateTexture()) return false;
  path_ = PresentPath::Renderer;
  return true;
}

bool SdlDisplay::CreateTexture() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               sdl::kGameWidth, sdl::kGameHeight);
  return texture_ != nullptr;
}

void SdlDisplay::Close() {
  EndLoan();
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  surface_ = nullptr;
  path_ = PresentPath::None;
  if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_ = false;
}

void SdlDisplay::HidePointer() { SDL_ShowCursor(SDL_DISABLE); }

void SdlDisplay::Present(Canvas& canvas) {
  if (path_ == PresentPath::WindowSurface) PresentToSurface(canvas);
  if (path_ == PresentPath::Renderer) PresentToRenderer(canvas);
  // Input is collected once a frame: at the end of the frame's wait (see
  // SdlClock), or here when the frame was late and did not wait.
  if (!pumped_) Pump();
  pumped_ = false;
}

void SdlDisplay::EndLoan() {
  if (loan_ == nullptr) return;
  loan_->Recall();
  loan_.reset();
  full_update_ = true;  // the pieces drawn in the window's memory went unrecorded
}

void SdlDisplay::PresentToSurface(Canvas& canvas) {
  if (loan_ != nullptr && canvas.DrawsInto(*loan_)) {
    // The frame is in the window's memory already.
    if (SDL_UpdateWindowSurface(window_) == 0) return;
    // SDL has let the surface go (the window changed): the frame moves back
    // to the canvas's own memory before SDL frees the old surface below.
  }
  EndLoan();
  // SDL makes a new surface when the window has changed size.
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (s == nullptr) return;
  if (s != surface_ || s->w != surface_w_ || s->h != surface_h_ || s->format->format != surface_format_) {
    if (!PixelTablesFor(s->format->format, tables_)) return;
    surface_ = s;
    surface_w_ = s->w;
    surface_h_ = s->h;
    surface_format_ = s->format->format;
    full_update_ = true;
  }
  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
  if (full_update_) SDL_FillRect(s, nullptr, 0);  // black borders
  const sdl::PictureFit fit = Fit(s->w, s->h);
  // Only the pieces that changed since the frame the surface holds are made
  // and sent.
  shown_.Take(canvas, full_update_, send_.data());
  const uint16_t* pixels = canvas.Pixels();
  copier_.Copy(pixels, tables_, s->pixels, s->pitch, s->w, s->h, fit, send_.data());
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  if (full_update_) {
    full_update_ = SDL_UpdateWindowSurface(window_) != 0;
  } else {
    // Only the changed pieces; the borders are already black on screen.
    sdl::PieceRects(send_.data(), s->w, s->h, fit, rects_);
    sdl_rects_.clear();
    for (const sdl::OutputRect& r : rects_) sdl_rects_.push_back({r.x, r.y, r.w, r.h});
    if (!sdl_rects_.empty()) SDL_UpdateWindowSurfaceRects(window_, sdl_rects_.data(), static_cast<int>(sdl_rects_.size()));
  }
  // The picture fills the surface pixel for pixel: the canvas may as well
  // draw there.
  if (!full_update_ && s->w == sdl::kGameWidth && s->h == sdl::kGameHeight && s->pitch == sdl::kGameWidth * 2 &&
      tables_.identity && !SDL_MUSTLOCK(s)) {
    loan_ = std::make_shared<PixelLoan>(static_cast<uint16_t*>(s->pixels));
    canvas.DrawInto(loan_);
  }
}

void SdlDisplay::PresentToRenderer(const Canvas& canvas) {
  if (renderer_ == nullptr || texture_ == nullptr) return;
  SDL_UpdateTexture(texture_, nullptr, canvas.Pixels(), Canvas::kWidth * 2);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  const sdl::PictureFit fit = Fit(out_w, out_h);
  SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
}

sdl::PictureFit SdlDisplay::Fit(int w, int h) const {
  const bool whole = options_.whole_scale || options_.windowed || path_ == PresentPath::Renderer;
  return sdl::FitPicture(w, h, whole ? sdl::PictureSize::Whole : sdl::PictureSize::Fill);
}

void SdlDisplay::OutputSize(int& w, int& h) const {
  if (renderer_ != nullptr) {
    SDL_GetRendererOutputSize(renderer_, &w, &h);
  } else {
    SDL_GetWindowSizeInPixels(window_, &w, &h);
  }
}

void SdlDisplay::Pump() {
  if (window_ == nullptr) return;
  // Mouse events come in window coordinates; the picture is placed in
  // renderer output pixels. The two differ on high-density screens.
  int win_w = 1, win_h = 1, out_w = 1, out_h = 1;
  SDL_GetWindowSize(window_, &win_w, &win_h);
  OutputSize(out_w, out_h);
  win_w = std::max(win_w, 1);
  win_h = std::max(win_h, 1);
  const sdl::PictureFit fit = Fit(out_w, out_h);
  auto pointer = [&](int x, int y) {
    sdl::GamePoint p = sdl::PointerToGame(fit, x * out_w / win_w, y * out_h / win_h);
    input_.OnPointer(p.x, p.y);
  };
  auto button = [&](uint8_t sdl_button, bool down) {
    if (sdl_button == SDL_BUTTON_LEFT) input_.OnButton(Button::Left, down);
    if (sdl_button == SDL_BUTTON_RIGHT) input_.OnButton(Button::Right, down);
  };
  auto key = [&](const SDL_KeyboardEvent& k, bool down) {
    int code = k.keysym.sym == SDLK_KP_ENTER ? Key::Return : sdl::GameKey(k.keysym.sym);
    if (code >= 0) input_.OnKey(code, down, k.repeat != 0);
    // Enter and Backspace are typed characters too (SDL's text events leave
    // them out): the name entry reads them from the character queue.
    if (down && (code == Key::Return || code == Key::Backspace)) input_.OnChar(static_cast<uint16_t>(code));
  };

  pumped_ = true;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        pointer(e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        pointer(e.button.x, e.button.y);
        button(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        key(e.key, e.type == SDL_KEYDOWN);
        break;
      case SDL_TEXTINPUT:
        for (uint16_t code : sdl::DecodeUtf8(e.text.text)) input_.OnChar(code);
        break;
      case SDL_QUIT:
        input_.OnClose();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          input_.OnFocusChange();
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
          input_.OnFocusLoss();
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          input_.OnClose();
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          full_update_ = true;  // the borders may need drawing again
        }
        break;
      case SDL_RENDER_DEVICE_RESET:
        CreateTexture();  // the old texture went with the device
        break;
      default:
        break;
    }
  }
}

SdlClock::SdlClock(SdlDisplay& display) : display_(display) { epoch_ = NowNanos(); }

int64_t SdlClock::NowNanos() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

uint32_t SdlClock::Millis() { return static_cast<uint32_t>((NowNanos() - epoch_) / 1000000); }

void SdlClock::Sleep(uint32_t ms) { WaitUntilNanos(NowNanos() + int64_t{ms} * 1000000); }

void SdlClock::SleepUntil(uint32_t due) {
  // The due time as a whole count of milliseconds since the epoch: the
  // 32-bit reading is placed by its wrapping difference from now.
  const int64_t now_ms = (NowNanos() - epoch_) / 1000000;
  const auto ahead = static_cast<int32_t>(due - static_cast<uint32_t>(now_ms));
  if (ahead <= 0) return;
  WaitUntilNanos(epoch_ + (now_ms + ahead) * 1000000);
}

// Events are collected after every slice of the wait, the last one included,
// so the present that usually follows a wait finds them already taken in.
void SdlClock::WaitUntilNanos(int64_t deadline) {
  for (;;) {
    const int64_t now = NowNanos();
    if (now >= deadline) return;
    const int64_t wake = std::min(deadline, now + kWaitSliceNanos);
    const timespec at{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    // An absolute deadline: a signal only makes the loop go round again.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    display_.Pump();
  }
}

void StdConsole::Print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StdConsole::Error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace cylindrix

#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

// An X server with no window manager: nothing announces itself on the root
// window. Nobody there would carry out a
// full-screen request, and SDL waits 100 ms for each one to come true.
static bool OnBareXServer(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  Display* x = info.info.x11.display;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data);
  const bool managed = rc == Success && data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  return !managed;
#else
  (void)window;
  return false;
#endif
}

static bool AskFrameExtents(SDL_Window* window, int frame[4]) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  if (OnBareXServer(window)) return false;
  Display* x = info.info.x11.display;
  const Window w = info.info.x11.window;
  const Atom request = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = request;
  e.xclient.format = 32;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x);
  const uint32_t start = SDL_GetTicks();
  do {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(x, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    const bool found = rc == Success && data != nullptr && format == 32 && count == 4;
    if (found) {
      // Format-32 properties come as longs, whatever their width.
      const auto* values = reinterpret_cast<const long*>(data);
      for (int i = 0; i < 4; ++i) frame[i] = static_cast<int>(std::clamp(values[i], 0L, 10000L));
    }
    if (data != nullptr) XFree(data);
    if (found) return true;
    SDL_Delay(5);
  } while (SDL_GetTicks() - start < 500);
  return false;
#else
  (void)window;
  (void)frame;
  return false;
#endif
}
