// web_platform.h - the game in a browser tab, compiled to WebAssembly: the
// page's canvas, its input events, the page's clock, Web Audio, the
// browser's storage and fetch to the server that served the page.
//
// The browser never blocks. The program still runs as one thread that
// sleeps between frames: every wait (Clock::Sleep, a clip's decoding, a
// request to the server) hands control back to the browser until it is over
// (emscripten's ASYNCIFY), and the page's event handlers run in those gaps.
// They call the exported functions of web_main.cpp, which feed Input and mix
// sound; nothing of the game runs meanwhile, so the game sees its input
// exactly as between two pumps of the desktop's event queue.
//
// The JavaScript half is page.js (the page, its cover, the full-screen
// control, events, storage and fetch) and mixer_worklet.js (the audio
// thread's end of the sound). The functions declared here call it through
// small EM_JS shims in web_platform.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/mixer.h"
#include "platform/mixer_core.h"
#include "platform/net.h"
#include "platform/net_lines.h"
#include "platform/web/web_translate.h"

namespace cylindrix {

// The page's 640 x 480 canvas. Present converts the RGB565 picture to the
// canvas's RGBA through a table of all 65,536 colours (web_translate.h) and
// puts it on the canvas; the page scales it with CSS, crisp at every size.
// With each frame it tells the page which keys the game reads on the screen
// it is on (web::ShownKeys), when that changes: a touch screen shows them.
class WebDisplay : public Display {
 public:
  explicit WebDisplay(Input& input);
  void SetTitle(const std::string& title) override;
  bool Open() override;  // false when the page has no canvas for the game
  void HidePointer() override;
  void Present(Canvas& canvas) override;
  // Shows one frame in `every` (a game watched faster than played: the page
  // could not show them all, and the eye could not see them); each frame
  // still counts as played. The frame held back is shown by ShowHeld.
  void ShowEvery(int every) { every_ = every < 1 ? 1 : every; }
  void ShowHeld();

 private:
  void Show(const uint16_t* pixels);

  Input& input_;
  std::vector<uint32_t> colours_;  // canvas pixel by RGB565 value
  std::vector<uint32_t> rgba_;     // the picture as the canvas takes it
  std::vector<uint16_t> held_;     // the last frame played and not shown, when held_back_
  web::ShownKeys shown_keys_;
  int every_ = 1;
  int since_shown_ = 0;
  bool held_back_ = false;
  uint32_t played_ = 0;  // frames presented by the game
};

// Milliseconds from the page's monotonic clock (performance.now). A wait
// returns to the browser and resumes from a timer; it is never a busy loop.
class WebClock : public Clock {
 public:
  WebClock();
  uint32_t Millis() override;
  void Sleep(uint32_t ms) override;
  void SleepUntil(uint32_t due) override;

 private:
  double epoch_ = 0;  // performance.now() at Millis() == 0
};

// Print and Error go to the browser's console (log and error), Debug nowhere.
class WebConsole : public Console {
 public:
  void Print(std::string_view line) override;
  void Debug(std::string_view) override {}
  void Error(std::string_view line) override;
};

// Files in the browser's localStorage, one entry a name, its bytes in
// base64. A write is one setItem at Commit, so the old content stays whole
// when it fails (storage full or refused).
class WebFiles : public Files {
 public:
  std::unique_ptr<FileReader> OpenRead(const std::string& name) override;
  std::unique_ptr<FileWriter> OpenWrite(const std::string& name) override;
  bool Delete(const std::string& name) override;
};

// Requests to the server that served the page, whatever host and port the
// game names. The lines written are gathered; the first read sends them as
// one fetch (web_translate.h says what carries over) and the answer comes
// back line by line by the LineAssembler's rules: the status line, the
// headers, an empty line and the body, as the game would have read them on
// a socket. The game's time-outs hold: no answer's head in open_millis,
// silence for read_millis or a whole exchange past total_millis ends it with
// what has arrived. An answer is kept to kMaxAnswerBytes; the rest is not read.
// Net::LimitTime bounds the requests all together, as on the desktop: each
// is cut to what is left of it, and once it is used up Open fails at once.
class WebNet : public Net {
 public:
  static constexpr size_t kMaxAnswerBytes = 1 << 20;

  explicit WebNet(NetTimeouts timeouts = {}) : timeouts_(timeouts) {}
  std::unique_ptr<Connection> Open(const std::string& host, int port) override;
  void LimitTime(int millis) override { allowance_->Limit(millis); }

 private:
  NetTimeouts timeouts_;
  std::shared_ptr<web::RunAllowance> allowance_ = std::make_shared<web::RunAllowance>();
};

// Our own mixer under Web Audio. The page's audio worklet asks for sound
// ahead of what it plays (mixer_worklet.js); the page answers from the main
// thread with Mix, between two of the game's waits, so the mixer is never
// entered twice at once. Until the first Mix (and when there is no sound at
// all) the mixer is moved on by the clock instead, as the desktop does
// without a sound device, so clips still end on time.
class WebMixer : public Mixer {
 public:
  static constexpr int kRate = 44100;

  explicit WebMixer(Clock& clock) : clock_(clock), core_(kRate) {}

  SoundId Load(std::span<const uint8_t> ogg, bool looping) override;
  ChannelId Play(SoundId sound) override;
  void PlayOn(ChannelId channel, SoundId sound) override;
  ChannelId NewChannel() override;
  void Stop(ChannelId channel) override;
  bool IsPlaying(ChannelId channel) override;
  void SetVolume(ChannelId channel, float volume) override;
  void SetRate(ChannelId channel, float rate) override;

  // From the page: `frames` mono 16-bit samples at kRate, in a buffer kept
  // until the next call. From the first call on, only Mix moves the sound on.
  const int16_t* Mix(int frames);

 private:
  void CatchUp();

  Clock& clock_;
  MixerCore core_;
  bool device_ = false;  // Mix has been called
  bool started_ = false;
  uint32_t last_ = 0;   // Millis() at the last CatchUp
  int64_t owed_ = 0;    // milliseconds x rate not yet turned into frames
  std::vector<int16_t> out_;
};

// Tells the page that the program has ended with `status`; the page says so
// and offers to start again.
void ShowEnded(int status);

}  // namespace cylindrix
