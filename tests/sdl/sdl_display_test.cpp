// The SDL display and its event pump on SDL's "dummy" video driver: a real
// window, renderer and event queue with no screen behind them. The dummy
// display has no 640 x 480 mode, so the picture goes through the desktop
// full-screen path and sits centred on a larger output.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/translate.h"

namespace cylindrix {
namespace {

class SdlDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    display_ = std::make_unique<SdlDisplay>(input_, console_);
    display_->SetTitle("Cylindrix test");
    ASSERT_TRUE(display_->Open()) << SDL_GetError();
    window_id_ = SDL_GetWindowID(display_->Window());
    SDL_Renderer* renderer = SDL_GetRenderer(display_->Window());
    ASSERT_NE(renderer, nullptr);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    fit_ = sdl::FitPicture(w, h);
    input_.OnFocusChange();  // start from a clean slate whatever Open queued
    display_->Pump();
  }
  void TearDown() override {
    display_.reset();
    SDL_Quit();
  }

  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void Motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id_;
    e.motion.x = x;
    e.motion.y = y;
    Push(e);
  }
  void MouseButton(uint8_t button, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id_;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    Push(e);
  }
  void KeyEvent(SDL_Keycode sym, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id_;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat ? 1 : 0;
    Push(e);
  }
  void WindowEvent(SDL_WindowEventID what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_id_;
    e.window.event = static_cast<uint8_t>(what);
    Push(e);
  }

  Input input_;
  CapturedConsole console_;
  std::unique_ptr<SdlDisplay> display_;
  uint32_t window_id_ = 0;
  sdl::PictureFit fit_;
};

TEST_F(SdlDisplayTest, PresentShowsThePictureCentredPixelForPixel) {
  Canvas canvas;
  canvas.SetColour(255, 0, 0);
  canvas.FillRect(0, 0, 1, 1);
  canvas.SetColour(0, 0, 255);
  canvas.FillRect(639, 479, 1, 1);
  canvas.SetColour(0, 255, 0);
  canvas.FillRect(100, 50, 2, 1);
  display_->Present(canvas);

  SDL_Renderer* renderer = SDL_GetRenderer(display_->Window());
  auto screen = [&](int x, int y) {
    SDL_Rect r{x, y, 1, 1};
    uint32_t p = 0;
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_RGB888, &p, 4), 0) << SDL_GetError();
    return p & 0xFFFFFF;
  };
  auto at = [&](int gx, int gy) { return screen(fit_.x + gx * fit_.scale, fit_.y + gy * fit_.scale); };
  // SDL widens 565 to 888 its own way (a full 6-bit green may come out as
  // 0xFE), so lit channels are allowed 3 below full; black stays exact.
  auto lit = [](uint32_t p, uint32_t mask) {
    for (int shift : {16, 8, 0}) {
      uint32_t c = (p >> shift) & 0xFF, want = (mask >> shift) & 0xFF;
      if (want != 0 ? c < 0xFC : c != 0) return false;
    }
    return true;
  };
  EXPECT_PRED2(lit, at(0, 0), 0xFF0000u);
  EXPECT_PRED2(lit, at(639, 479), 0x0000FFu);
  EXPECT_PRED2(lit, at(100, 50), 0x00FF00u);
  EXPECT_PRED2(lit, at(101, 50), 0x00FF00u);
  EXPECT_EQ(at(102, 50), 0u);  // no smearing into the neighbours
  EXPECT_EQ(at(99, 50), 0u);
  if (fit_.x > 0) {
    EXPECT_EQ(screen(fit_.x - 1, fit_.y), 0u);  // the border is black
  }
  if (fit_.y > 0) {
    EXPECT_EQ(screen(fit_.x, fit_.y - 1), 0u);
  }
}

TEST_F(SdlDisplayTest, PointerAndButtonsArriveInGameCoordinates) {
  Motion(fit_.x + 10 * fit_.scale, fit_.y + 20 * fit_.scale);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 10);
  EXPECT_EQ(input_.PointerY(), 20);

  MouseButton(SDL_BUTTON_LEFT, true, fit_.x + 639 * fit_.scale, fit_.y + 479 * fit_.scale);
  MouseButton(SDL_BUTTON_LEFT, false, fit_.x + 639 * fit_.scale, fit_.y + 479 * fit_.scale);
  MouseButton(SDL_BUTTON_RIGHT, true, fit_.x, fit_.y);
  MouseButton(SDL_BUTTON_MIDDLE, true, fit_.x, fit_.y);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 0);
  EXPECT_EQ(input_.PointerY(), 0);
  EXPECT_EQ(input_.ButtonPresses(Button::Left), 1);
  EXPECT_FALSE(input_.ButtonHeld(Button::Left));
  EXPECT_EQ(input_.ButtonPresses(Button::Right), 1);
  EXPECT_TRUE(input_.ButtonHeld(Button::Right));
}

TEST_F(SdlDisplayTest, KeysByGameCodeWithRepeatNotCounted) {
  KeyEvent(SDLK_s, true);
  KeyEvent(SDLK_s, true, /*repeat=*/true);
  KeyEvent(SDLK_s, false);
  KeyEvent(SDLK_ESCAPE, true);
  KeyEvent(SDLK_KP_ENTER, true);
  KeyEvent(SDLK_F1, true);
  display_->Pump();
  EXPECT_EQ(input_.KeyPresses(Key::Letter('S')), 1);
  EXPECT_FALSE(input_.KeyHeld(Key::Letter('S')));
  EXPECT_EQ(input_.KeyPresses(Key::Escape), 1);
  EXPECT_EQ(input_.KeyPresses(Key::Return), 1);
  EXPECT_EQ(input_.KeyPresses('s'), 0);
}

TEST_F(SdlDisplayTest, TypedTextArrivesAsCharacterCodes) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_id_;
  SDL_strlcpy(e.text.text, "A\xc3\xa9\xf0\x9f\x98\x80z", sizeof(e.text.text));
  Push(e);
  display_->Pump();
  EXPECT_EQ(input_.NextChar(), 'A');
  EXPECT_EQ(input_.NextChar(), 0xE9);
  EXPECT_EQ(input_.NextChar(), 'z');  // the emoji is beyond 16 bits: dropped
  EXPECT_EQ(input_.NextChar(), 0);
}

// SDL's text events leave out Enter and Backspace; the name entry reads them
// from the character queue, so their key presses put them there. Letters
// come through text events only, or each would be typed twice.
TEST_F(SdlDisplayTest, EnterAndBackspaceAreTypedCharactersLettersAreNot) {
  KeyEvent(SDLK_s, true);
  KeyEvent(SDLK_BACKSPACE, true);
  KeyEvent(SDLK_BACKSPACE, false);
  KeyEvent(SDLK_RETURN, true);
  display_->Pump();
  EXPECT_EQ(input_.NextChar(), 8);
  EXPECT_EQ(input_.NextChar(), 13);
  EXPECT_EQ(input_.NextChar(), 0);
}

TEST_F(SdlDisplayTest, FocusChangesFlushAndCloseRequestsStayPending) {
  for (SDL_WindowEventID focus : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}) {
    KeyEvent(SDLK_p, true);
    MouseButton(SDL_BUTTON_LEFT, true, 0, 0);
    WindowEvent(focus);
    display_->Pump();
    EXPECT_EQ(input_.KeyPresses(Key::Letter('P')), 0);
    EXPECT_FALSE(input_.KeyHeld(Key::Letter('P')));
    EXPECT_EQ(input_.ButtonPresses(Button::Left), 0);
  }

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);  // a flush does not clear a close request
  display_->Pump();
  EXPECT_TRUE(input_.CloseRequested());
  EXPECT_FALSE(input_.CloseRequested());
}

TEST_F(SdlDisplayTest, SleepKeepsCollectingEvents) {
  SdlClock clock(*display_);
  KeyEvent(SDLK_RETURN, true);
  uint32_t before = clock.Millis();
  clock.Sleep(20);
  EXPECT_GE(clock.Millis() - before, 20u);
  EXPECT_EQ(input_.KeyPresses(Key::Return), 1);
}

TEST(SdlDisplayNoVideo, OpenFailsCleanlyWithoutAVideoDriver) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "no-such-driver");
  Input input;
  CapturedConsole console;
  SdlDisplay display(input, console);
  EXPECT_FALSE(display.Open());
  EXPECT_EQ(display.Window(), nullptr);
  display.Pump();  // harmless without a window
  SDL_Quit();
}

}  // namespace
}  // namespace cylindrix
