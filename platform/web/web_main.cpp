// web_main.cpp - the program in a browser tab. The page (page.js) starts
// main after the player's first click; main hands the page the addresses of
// the input state, the mixer and the settings, which the page's event
// handlers pass back to the exported functions below. The tab has no
// command line: the page's controls stand for the desktop's options that
// change the look (the colour-blind marks), and may change them mid-run.
// Opened to watch a game from the list, the page hands main the replay's
// bytes and main plays it back instead of the game.
#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/program.h"
#include "game/replay.h"
#include "platform/input.h"
#include "platform/web/web_platform.h"
#include "platform/web/web_translate.h"

EM_JS(void, page_attach, (void* input, void* mixer, void* settings), {
  Module.page.attach(input, mixer, settings);
});

// The replay the page fetched to watch, moved into `bytes`; false when the
// page is not watching.
EM_JS(uint8_t*, page_watch_bytes, (int* size), {
  const bytes = Module.page.watchBytes();
  if (bytes === null) return 0;
  const at = _malloc(Math.max(1, bytes.length));
  HEAPU8.set(bytes, at);
  HEAP32[size >> 2] = bytes.length;
  return at;
});
EM_JS(void, page_watch_attach, (void* control), { Module.page.watchAttach(control); });
EM_JS(void, page_watch_refused, (const char* reason), { Module.page.watchRefused(UTF8ToString(reason)); });
EM_JS(void, page_watch_ended, (), { Module.page.watchEnded(); });

namespace {

bool WatchBytes(std::vector<uint8_t>& bytes) {
  int size = 0;
  uint8_t* at = page_watch_bytes(&size);
  if (at == nullptr) return false;
  bytes.assign(at, at + size);
  std::free(at);
  return true;
}

// What the page's watch controls set.
struct WatchControl {
  int paused = 0;
  double speed = 1.0;
};

// The browser's clock under the game's while a replay is watched: its waits
// hold still while the page has paused and pass the page's speed on, to the
// game's pace and to the display, which shows one frame in `speed`. The
// playback is over once a wait comes after the tape stopped playing.
class WatchClock : public cylindrix::Clock {
 public:
  WatchClock(cylindrix::Clock& real, cylindrix::WebDisplay& display, const WatchControl& control)
      : real_(real), display_(display), control_(control) {}
  void Attach(cylindrix::Program& program) { program_ = &program; }
  uint32_t Millis() override { return real_.Millis(); }
  void Sleep(uint32_t ms) override {
    Follow();
    real_.Sleep(ms);
  }
  void SleepUntil(uint32_t due) override {
    Follow();
    real_.SleepUntil(due);
  }

 private:
  void Follow() {
    if (program_ == nullptr) return;
    const bool playing = program_->recording.tape.CurrentMode() == cylindrix::ReplayTape::Mode::Play;
    if (playing) started_ = true;
    if (!playing) {
      if (started_ && !ended_) {
        display_.ShowHeld();  // the last frame stays up
        display_.ShowEvery(1);
        page_watch_ended();
      }
      ended_ = ended_ || started_;
      return;
    }
    if (control_.paused == 0 && control_.speed == speed_) return;
    if (control_.paused != 0) display_.ShowHeld();  // the picture paused on is the game's
    while (control_.paused != 0) real_.Sleep(50);
    speed_ = control_.speed;
    program_->clock.SetSpeed(speed_);  // also takes up the pace again after a pause
    display_.ShowEvery(static_cast<int>(speed_));
  }

  cylindrix::Clock& real_;
  cylindrix::WebDisplay& display_;
  const WatchControl& control_;
  cylindrix::Program* program_ = nullptr;
  double speed_ = 1.0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void cylindrix_watch_pause(WatchControl* control, int paused) { control->paused = paused; }

// Playback speed: 1, 4 or 16 times as played.
EMSCRIPTEN_KEEPALIVE void cylindrix_watch_speed(WatchControl* control, int speed) {
  if (speed == 1 || speed == 4 || speed == 16) control->speed = speed;
}

// A pointer at (x, y) on the canvas shown w x h CSS pixels.
EMSCRIPTEN_KEEPALIVE void cylindrix_pointer(cylindrix::Input* input, double x, double y, double w, double h) {
  const cylindrix::web::GamePoint p = cylindrix::web::PointerToGame(x, y, w, h);
  input->OnPointer(p.x, p.y);
}

// Mouse button `button` (0 left, 2 right, as the browser numbers them).
EMSCRIPTEN_KEEPALIVE void cylindrix_button(cylindrix::Input* input, int button, int down) {
  if (button == 0) input->OnButton(cylindrix::Button::Left, down != 0);
  if (button == 2) input->OnButton(cylindrix::Button::Right, down != 0);
}

// A key event by its KeyboardEvent.key (UTF-8). True when the game knows the
// key or it types a character: the page then keeps it from acting on the page.
EMSCRIPTEN_KEEPALIVE int cylindrix_key(cylindrix::Input* input, const char* key, int down, int repeat) {
  const int code = cylindrix::web::GameKey(key);
  const uint16_t typed = down != 0 ? cylindrix::web::TypedChar(key) : 0;
  if (code >= 0) input->OnKey(code, down != 0, repeat != 0);
  if (typed != 0) input->OnChar(typed);
  return code >= 0 || typed != 0;
}

// The width in device pixels of the canvas shown in a space of w x h device
// pixels; the height is three quarters of it.
EMSCRIPTEN_KEEPALIVE int cylindrix_fit_width(int w, int h) { return cylindrix::web::FitShown(w, h).w; }

EMSCRIPTEN_KEEPALIVE void cylindrix_focus_change(cylindrix::Input* input) { input->OnFocusChange(); }

// The page was hidden: a game in play pauses, as when the desktop's window
// is minimised.
EMSCRIPTEN_KEEPALIVE void cylindrix_focus_loss(cylindrix::Input* input) { input->OnFocusLoss(); }

EMSCRIPTEN_KEEPALIVE void cylindrix_set_marks(cylindrix::Settings* settings, int on) { settings->marks = on != 0; }

EMSCRIPTEN_KEEPALIVE void cylindrix_close(cylindrix::Input* input) { input->OnClose(); }

EMSCRIPTEN_KEEPALIVE const int16_t* cylindrix_mix(cylindrix::WebMixer* mixer, int frames) {
  return mixer->Mix(frames);
}

}  // extern "C"

int main() {
  using namespace cylindrix;
  WebConsole console;
  Input input;
  WebDisplay display(input);
  WebClock clock;
  WebFiles files;
  WebMixer mixer(clock);
  WebNet net;
  std::vector<uint8_t> bytes;
  if (WatchBytes(bytes)) {
    auto replay = std::make_unique<Replay>();
    std::string reason;
    if (!DecodeReplay(bytes, *replay, reason)) {
      page_watch_refused(reason.c_str());
      ShowEnded(1);
      return 1;
    }
    WatchControl control;
    WatchClock watch_clock(clock, display, control);
    auto program = std::make_unique<Program>(Platform{display, input, watch_clock, mixer, files, net, console});
    watch_clock.Attach(*program);
    page_attach(&input, &mixer, &program->settings);
    page_watch_attach(&control);
    const int status = RunReplay(*program, *replay);
    display.ShowHeld();
    ShowEnded(status);
    return status;
  }
  auto program = std::make_unique<Program>(Platform{display, input, clock, mixer, files, net, console});
  page_attach(&input, &mixer, &program->settings);
  const int status = RunProgram(*program);
  ShowEnded(status);
  return status;
}
