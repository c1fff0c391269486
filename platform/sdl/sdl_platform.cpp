#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/canvas.h"
#include "platform/input.h"
#include "platform/sdl/translate.h"

namespace cylindrix {

namespace {

constexpr uint32_t kSleepSliceMillis = 4;
constexpr int kRequestedRate = 30;  // Hz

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

}  // namespace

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
    SDL_Delay(kSleepSliceMillis);
  }
}

void SdlDisplay::SetTitle(const std::string& title) {
  title_ = title;
  if (window_ != nullptr) SDL_SetWindowTitle(window_, title_.c_str());
}

bool SdlDisplay::Open() {
  Close();
  // A full-screen window that loses the focus is minimised, which gives the
  // desktop back its own mode; it is set again when the window comes back.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour: never blurred
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");          // PacedFlip does the pacing
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    console_.Debug(std::string("SDL video: ") + SDL_GetError());
    return false;
  }
  video_ = true;

  // Windowed, the window is made at its final size, so it is centred as that.
  int scale = 1;
  SDL_Rect desktop;
  if (windowed_ && SDL_GetDisplayUsableBounds(0, &desktop) == 0) {
    scale = sdl::FitPicture(desktop.w, desktop.h).scale;
  }
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             sdl::kGameWidth * scale, sdl::kGameHeight * scale, SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) {
    console_.Debug(std::string("SDL window: ") + SDL_GetError());
    Close();
    return false;
  }
  if (windowed_) {
    SDL_ShowWindow(window_);
  } else if (!ShowInGameMode(window_)) {
    // The picture is scaled up on the desktop's own mode instead; should
    // even that be refused, a 640 x 480 window still plays.
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowWindow(window_);
  }

  // No vsync flag: presenting must not wait for the vertical blank. The
  // software renderer is the fallback where there is no GPU (e.g. Xvfb).
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr || !CreateTexture()) {
    console_.Debug(std::string("SDL renderer: ") + SDL_GetError());
    Close();
    return false;
  }
  SDL_StartTextInput();
  // A black screen until the first frame.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  // Only X11 has the race below; drivers without a keyboard focus of their
  // own (dummy, offscreen) would wait for nothing.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && std::string_view(driver) == "x11") AwaitInputFocus();
  return true;
}

bool SdlDisplay::CreateTexture() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               sdl::kGameWidth, sdl::kGameHeight);
  return texture_ != nullptr;
}

void SdlDisplay::Close() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_ = false;
}

void SdlDisplay::HidePointer() { SDL_ShowCursor(SDL_DISABLE); }

void SdlDisplay::Present(const Canvas& canvas) {
  if (renderer_ != nullptr && texture_ != nullptr) {
    SDL_UpdateTexture(texture_, nullptr, canvas.Pixels(), Canvas::kWidth * 2);
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    sdl::PictureFit fit = sdl::FitPicture(out_w, out_h);
    SDL_Rect dst{fit.x, fit.y, sdl::kGameWidth * fit.scale, sdl::kGameHeight * fit.scale};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }
  Pump();
}

void SdlDisplay::Pump() {
  if (window_ == nullptr) return;
  // Mouse events come in window coordinates; the picture is placed in
  // renderer output pixels. The two differ on high-density screens.
  int win_w = 1, win_h = 1, out_w = 1, out_h = 1;
  SDL_GetWindowSize(window_, &win_w, &win_h);
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  win_w = std::max(win_w, 1);
  win_h = std::max(win_h, 1);
  sdl::PictureFit fit = sdl::FitPicture(out_w, out_h);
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
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
            e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          input_.OnFocusChange();
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          input_.OnClose();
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

uint32_t SdlClock::Millis() { return SDL_GetTicks(); }

void SdlClock::Sleep(uint32_t ms) {
  uint32_t start = SDL_GetTicks();
  for (;;) {
    display_.Pump();
    uint32_t elapsed = SDL_GetTicks() - start;  // wraps like the clock
    if (elapsed >= ms) return;
    SDL_Delay(std::min(ms - elapsed, kSleepSliceMillis));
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
