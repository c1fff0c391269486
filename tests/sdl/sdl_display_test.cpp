// The SDL display and its event pump on SDL's "dummy" video driver: a real
// window, window surface and event queue with no screen behind them. The
// dummy display (1024 x 768) has no 640 x 480 mode, so the picture goes
// through the desktop full-screen path: at a whole scale (1x) centred on a
// larger output in most tests here, filling it in one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/translate.h"

namespace cylindrix {
namespace {

// SDL widens a full 6-bit green to 0xFE on a 32-bit screen; the game's
// pictures have always looked that way there.
constexpr uint32_t kFullGreen = 0x00FE00;
constexpr uint32_t kWhite = 0xFFFEFF;

class SdlDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenDisplay({.whole_scale = true}); }
  void OpenDisplay(SdlDisplayOptions options) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    display_ = std::make_unique<SdlDisplay>(input_, console_, options);
    whole_ = options.whole_scale || options.windowed;
    display_->SetTitle("Cylindrix test");
    ASSERT_TRUE(display_->Open()) << SDL_GetError();
    window_id_ = SDL_GetWindowID(display_->Window());
    Refit();
    input_.OnFocusChange();  // start from a clean slate whatever Open queued
    display_->Pump();
  }
  void Refit() {
    int w = 0, h = 0;
    SDL_GetWindowSize(display_->Window(), &w, &h);
    fit_ = sdl::FitPicture(w, h, whole_ ? sdl::PictureSize::Whole : sdl::PictureSize::Fill);
  }
  // A pixel of the window as 0xRRGGBB.
  uint32_t Screen(int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(display_->Window());
    uint32_t p = 0;
    std::memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(p, s->format, &r, &g, &b);
    return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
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
  bool whole_ = true;
};

// No GPU stack for a picture we draw ourselves: the frame goes into the
// window surface, and no renderer is made.
TEST_F(SdlDisplayTest, FramesGoThroughTheWindowSurface) {
  EXPECT_EQ(display_->Path(), PresentPath::WindowSurface);
  EXPECT_EQ(SDL_GetRenderer(display_->Window()), nullptr);
}

// A canvas holding every 16-bit colour shows each exactly as SDL's own
// conversion of RGB565 to the screen's format would.
TEST_F(SdlDisplayTest, EveryColourShowsAsSdlWouldConvertIt) {
  auto canvas = std::make_unique<Canvas>();
  for (int v = 0; v < 65536; ++v) {
    canvas->SetColour((v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3);
    canvas->FillRect(v % 640, v / 640, 1, 1);
  }
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(canvas->Pixel(v % 640, v / 640), v);
  display_->Present(*canvas);
  SDL_Surface* s = SDL_GetWindowSurface(display_->Window());
  ASSERT_EQ(fit_.WholeScale(), 1);
  const int rows = 65536 / 640 + 1;
  std::vector<uint8_t> want(static_cast<size_t>(rows) * s->pitch);
  ASSERT_EQ(SDL_ConvertPixels(640, rows, SDL_PIXELFORMAT_RGB565, canvas->Pixels(), 640 * 2,
                              s->format->format, want.data(), s->pitch), 0) << SDL_GetError();
  int wrong = 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* got = static_cast<uint8_t*>(s->pixels) + (fit_.y + y) * s->pitch + fit_.x * s->format->BytesPerPixel;
    wrong += std::memcmp(got, want.data() + y * s->pitch, 640 * s->format->BytesPerPixel) != 0;
  }
  EXPECT_EQ(wrong, 0);
}

// Frames after the first send only the pieces drawn in them or in the frame
// before; the window still ends up holding exactly the frame presented last,
// the earlier frame's pixels gone wherever the new one left them black.
TEST_F(SdlDisplayTest, EachPresentLeavesExactlyTheNewFrame) {
  SDL_Surface* s = SDL_GetWindowSurface(display_->Window());
  ASSERT_EQ(fit_.WholeScale(), 1);
  auto expect_shows = [&](const Canvas& canvas, const char* what) {
    std::vector<uint8_t> want(static_cast<size_t>(Canvas::kHeight) * s->pitch);
    ASSERT_EQ(SDL_ConvertPixels(640, 480, SDL_PIXELFORMAT_RGB565, canvas.Pixels(), 640 * 2, s->format->format,
                                want.data(), s->pitch), 0) << SDL_GetError();
    int wrong = 0;
    for (int y = 0; y < Canvas::kHeight; ++y) {
      const uint8_t* got = static_cast<uint8_t*>(s->pixels) + (fit_.y + y) * s->pitch + fit_.x * s->format->BytesPerPixel;
      wrong += std::memcmp(got, want.data() + y * s->pitch, 640 * s->format->BytesPerPixel) != 0;
    }
    EXPECT_EQ(wrong, 0) << what;
  };
  auto canvas = std::make_unique<Canvas>();
  canvas->SetColour(255, 255, 255);
  canvas->FillRect(0, 0, 640, 480);
  display_->Present(*canvas);
  expect_shows(*canvas, "a white frame");
  canvas->Clear();
  canvas->SetColour(0, 200, 100);
  canvas->FillOval(100, 100, 60, 30);
  canvas->Text("second", 300, 400);
  display_->Present(*canvas);
  expect_shows(*canvas, "a frame drawn on black after a white one");
  canvas->SetColour(250, 0, 0);
  canvas->FillRect(630, 10, 10, 10);
  display_->Present(*canvas);
  expect_shows(*canvas, "the same frame drawn on");
  canvas->Clear();
  display_->Present(*canvas);
  expect_shows(*canvas, "a black frame");
}

// The tables reproduce SDL's conversion for the screen formats an X server,
// Wayland or a framebuffer console hands out, for every 16-bit colour.
TEST(PixelTablesTest, MatchSdlsConversionForEveryColour) {
  std::vector<uint16_t> all(65536);
  for (int v = 0; v < 65536; ++v) all[v] = static_cast<uint16_t>(v);
  for (uint32_t format : {SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_BGR565, SDL_PIXELFORMAT_RGB888,
                          SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_ABGR8888,
                          SDL_PIXELFORMAT_RGB555}) {
    SCOPED_TRACE(SDL_GetPixelFormatName(format));
    sdl::PixelTables t;
    ASSERT_TRUE(PixelTablesFor(format, t));
    const int bytes = SDL_BYTESPERPIXEL(format);
    std::vector<uint8_t> want(65536 * 4);
    ASSERT_EQ(SDL_ConvertPixels(65536, 1, SDL_PIXELFORMAT_RGB565, all.data(), 65536 * 2, format, want.data(),
                                65536 * bytes), 0) << SDL_GetError();
    int wrong = 0;
    for (int v = 0; v < 65536; ++v) {
      uint32_t w = 0;
      std::memcpy(&w, &want[static_cast<size_t>(v) * bytes], bytes);
      wrong += (t.identity ? v : t.Convert(static_cast<uint16_t>(v))) != w;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(t.identity, format == SDL_PIXELFORMAT_RGB565);
  }
  sdl::PixelTables t;
  EXPECT_FALSE(PixelTablesFor(SDL_PIXELFORMAT_RGB24, t));  // 3-byte pixels: SDL's renderer instead
  EXPECT_FALSE(PixelTablesFor(SDL_PIXELFORMAT_INDEX8, t));
  EXPECT_FALSE(PixelTablesFor(SDL_PIXELFORMAT_ARGB2101010, t));  // its 10-bit conversion does not split into channel tables
}

TEST_F(SdlDisplayTest, PresentShowsThePictureCentredOnBlack) {
  Canvas canvas;
  canvas.SetColour(255, 0, 0);
  canvas.FillRect(0, 0, 1, 1);
  canvas.SetColour(0, 0, 255);
  canvas.FillRect(639, 479, 1, 1);
  canvas.SetColour(0, 255, 0);
  canvas.FillRect(100, 50, 2, 1);
  display_->Present(canvas);

  auto at = [&](int gx, int gy) { return Screen(fit_.x + gx * fit_.WholeScale(), fit_.y + gy * fit_.WholeScale()); };
  EXPECT_EQ(at(0, 0), 0xFF0000u);
  EXPECT_EQ(at(639, 479), 0x0000FFu);
  EXPECT_EQ(at(100, 50), kFullGreen);
  EXPECT_EQ(at(101, 50), kFullGreen);
  EXPECT_EQ(at(102, 50), 0u);  // no smearing into the neighbours
  EXPECT_EQ(at(99, 50), 0u);
  ASSERT_GT(fit_.x, 0);  // the dummy screen is larger than the picture
  ASSERT_GT(fit_.y, 0);
  EXPECT_EQ(Screen(fit_.x - 1, fit_.y), 0u);  // the border is black
  EXPECT_EQ(Screen(fit_.x, fit_.y - 1), 0u);
}

// The scale and the centring follow the size the window really has: a window
// that grows to 1920 x 1080 shows the picture at 2x, centred on black, and
// the pointer maps back through the new fit.
TEST_F(SdlDisplayTest, ScaledFallbackFollowsTheWindowsRealSize) {
  display_.reset();
  SDL_Quit();
  OpenDisplay(SdlDisplayOptions{.windowed = true});
  int w = 0, h = 0;
  SDL_GetWindowSize(display_->Window(), &w, &h);
  EXPECT_EQ(w, 640);  // the dummy desktop (1024 x 768) has room for 1x only
  EXPECT_EQ(h, 480);

  SDL_SetWindowSize(display_->Window(), 1920, 1080);
  Refit();
  ASSERT_EQ(fit_, (sdl::PictureFit{320, 60, 1280, 960}));
  auto canvas = std::make_unique<Canvas>();
  canvas->SetColour(255, 255, 255);
  canvas->FillRect(0, 0, 640, 480);
  canvas->SetColour(255, 0, 0);
  canvas->FillRect(10, 20, 1, 1);
  display_->Present(*canvas);
  for (int dy : {0, 1}) {
    for (int dx : {0, 1}) {
      EXPECT_EQ(Screen(320 + 20 + dx, 60 + 40 + dy), 0xFF0000u);  // one game pixel, a 2 x 2 square
    }
  }
  EXPECT_EQ(Screen(320 + 22, 60 + 40), kWhite);
  EXPECT_EQ(Screen(320, 60), kWhite);
  EXPECT_EQ(Screen(320 + 1279, 60 + 959), kWhite);
  for (auto [x, y] : {std::pair{319, 60}, {320, 59}, {1600, 1019}, {1599, 1020}, {0, 0}, {1919, 1079}}) {
    EXPECT_EQ(Screen(x, y), 0u) << x << "," << y;
  }

  Motion(320 + 2 * 10 + 1, 60 + 2 * 20 + 1);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 10);
  EXPECT_EQ(input_.PointerY(), 20);
}

// By default the picture fills the screen's height at 4:3: on the dummy
// screen all of it, at 1.6x. A game pixel's middle shows its colour, and the
// pointer maps back to the game pixel under the middle of the output pixel.
TEST_F(SdlDisplayTest, PictureFillsTheScreenByDefault) {
  display_.reset();
  SDL_Quit();
  OpenDisplay({});
  ASSERT_EQ(fit_, (sdl::PictureFit{0, 0, 1024, 768}));
  auto canvas = std::make_unique<Canvas>();
  canvas->SetColour(255, 255, 255);
  canvas->FillRect(0, 0, 640, 480);
  canvas->SetColour(255, 0, 0);
  canvas->FillRect(10, 20, 1, 1);
  canvas->FillRect(639, 479, 1, 1);
  display_->Present(*canvas);
  EXPECT_EQ(Screen(16, 32), 0xFF0000u);  // game (10, 20) covers [16, 17.6) x [32, 33.6)
  EXPECT_EQ(Screen(1023, 767), 0xFF0000u);
  EXPECT_EQ(Screen(0, 0), kWhite);
  EXPECT_EQ(Screen(18, 34), kWhite);
  // Output pixels on the red pixel's edges, 0.6 red across and down: the
  // blue channel is white's share of them.
  for (auto [x, y, white] : {std::tuple{17, 32, 0.4}, {16, 33, 0.4}, {17, 33, 1 - 0.6 * 0.6}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const uint32_t edge = Screen(x, y);
    EXPECT_EQ(edge >> 16, 0xFFu);
    EXPECT_NEAR(static_cast<double>(edge & 0xFF), 255 * white, 2.0);
  }

  Motion(1023, 767);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 639);
  EXPECT_EQ(input_.PointerY(), 479);
  Motion(17, 33);  // its middle at game (10.9, 20.9)
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 10);
  EXPECT_EQ(input_.PointerY(), 20);
  Motion(18, 34);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 11);
  EXPECT_EQ(input_.PointerY(), 21);
}

TEST_F(SdlDisplayTest, PointerAndButtonsArriveInGameCoordinates) {
  Motion(fit_.x + 10 * fit_.WholeScale(), fit_.y + 20 * fit_.WholeScale());
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 10);
  EXPECT_EQ(input_.PointerY(), 20);

  MouseButton(SDL_BUTTON_LEFT, true, fit_.x + 639 * fit_.WholeScale(), fit_.y + 479 * fit_.WholeScale());
  MouseButton(SDL_BUTTON_LEFT, false, fit_.x + 639 * fit_.WholeScale(), fit_.y + 479 * fit_.WholeScale());
  MouseButton(SDL_BUTTON_RIGHT, true, fit_.x, fit_.y);
  MouseButton(SDL_BUTTON_MIDDLE, true, fit_.x, fit_.y);
  display_->Pump();
  EXPECT_EQ(input_.PointerX(), 0);
  EXPECT_EQ(input_.PointerY(), 0);
  EXPECT_EQ(input_.TakeButtonPresses(Button::Left), 1);
  EXPECT_FALSE(input_.ButtonHeld(Button::Left));
  EXPECT_EQ(input_.TakeButtonPresses(Button::Right), 1);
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
  EXPECT_EQ(input_.TakeKeyPresses(Key::Letter('S')), 1);
  EXPECT_FALSE(input_.KeyHeld(Key::Letter('S')));
  EXPECT_EQ(input_.TakeKeyPresses(Key::Escape), 1);
  EXPECT_EQ(input_.TakeKeyPresses(Key::Return), 1);
  EXPECT_EQ(input_.TakeKeyPresses('s'), 0);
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
    EXPECT_EQ(input_.TakeKeyPresses(Key::Letter('P')), 0);
    EXPECT_FALSE(input_.KeyHeld(Key::Letter('P')));
    EXPECT_EQ(input_.TakeButtonPresses(Button::Left), 0);
  }

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);  // a flush does not clear a close request
  display_->Pump();
  EXPECT_TRUE(input_.TakeCloseRequest());
  EXPECT_FALSE(input_.TakeCloseRequest());
}

TEST_F(SdlDisplayTest, SleepKeepsCollectingEvents) {
  SdlClock clock(*display_);
  KeyEvent(SDLK_RETURN, true);
  uint32_t before = clock.Millis();
  clock.Sleep(20);
  EXPECT_GE(clock.Millis() - before, 20u);
  EXPECT_EQ(input_.TakeKeyPresses(Key::Return), 1);
}

// A deadline is a moment on the clock: the wait ends once the clock has
// reached it, and a moment already past (a wrapping difference) is no wait.
TEST_F(SdlDisplayTest, SleepUntilReachesItsDeadline) {
  SdlClock clock(*display_);
  const uint32_t due = clock.Millis() + 15;
  KeyEvent(SDLK_RETURN, true);
  clock.SleepUntil(due);
  EXPECT_GE(static_cast<int32_t>(clock.Millis() - due), 0);
  EXPECT_EQ(input_.TakeKeyPresses(Key::Return), 1);
  clock.SleepUntil(clock.Millis() - 5);
  clock.SleepUntil(clock.Millis() + 0x80000000u);  // half the clock's range away: read as past
}

TEST(SdlDisplayNoVideo, OpenFailsCleanlyWithoutAVideoDriver) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "no-such-driver");
  Input input;
  CapturedConsole console;
  SdlDisplay display(input, console);
  EXPECT_FALSE(display.Open());
  EXPECT_EQ(display.Window(), nullptr);
  EXPECT_NE(display.OpenError(), "");  // SDL's reason, for the one line the game prints
  display.Pump();  // harmless without a window
  SDL_Quit();
}

}  // namespace
}  // namespace cylindrix
