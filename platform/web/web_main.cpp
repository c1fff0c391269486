// web_main.cpp - the program in a browser tab. The page (page.js) starts
// main after the player's first click; main hands the page the addresses of
// the input state, the mixer and the settings, which the page's event
// handlers pass back to the exported functions below. The tab has no
// command line: the page's controls stand for the desktop's options that
// change the look (the colour-blind marks), and may change them mid-run.
#include <emscripten.h>

#include <memory>
#include <string>

#include "game/program.h"
#include "platform/input.h"
#include "platform/web/web_platform.h"
#include "platform/web/web_translate.h"

EM_JS(void, page_attach, (void* input, void* mixer, void* settings), {
  Module.page.attach(input, mixer, settings);
});

extern "C" {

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
  auto program = std::make_unique<Program>(Platform{display, input, clock, mixer, files, net, console});
  page_attach(&input, &mixer, &program->settings);
  const int status = RunProgram(*program);
  ShowEnded(status);
  return status;
}
