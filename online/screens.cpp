#include "online/screens.h"

#include <cstdint>

#include "game/program.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace cylindrix {

namespace {

constexpr uint32_t kNoticeMillis = 1000;
constexpr uint32_t kFailureMillis = 2000;

// Shows the back buffer (paced to 30 frames per second) and clears it for
// whatever is drawn next.
void ShowFrame(Program& p) {
  PacedFlip(p);
  p.canvas.Clear();
}

}  // namespace

void DrawWaitTexts(Canvas& canvas) {
  canvas.Clear();
  canvas.TextCentred("online scoreboard", 100);
  canvas.TextCentred("synchronisation", 150);
  canvas.TextCentred("please wait a moment...", 250);
}

void WaitScreen(Program& p) {
  DrawWaitTexts(p.canvas);
  ShowFrame(p);
}

ExchangeResult RetryPrompt(Program& p) {
  Input& input = p.platform.input;
  for (;;) {
    p.canvas.Clear();
    p.canvas.TextCentred("error: offline or server down...", 250);
    p.canvas.TextCentred("Retry? Y/N", 350);
    ShowFrame(p);
    // Both keys are queried every pass, so a Y and an N hit before the same
    // pass are both consumed and the N wins.
    const bool retry = input.TakeKeyPresses(Key::Letter('Y')) > 0;
    const bool give_up = input.TakeKeyPresses(Key::Letter('N')) > 0;
    if (give_up) return ExchangeResult::GivenUp;
    if (retry) return ExchangeResult::Retry;
  }
}

void PostResultNotice(Program& p, std::string_view result_code) {
  DrawWaitTexts(p.canvas);
  if (result_code == "6") p.canvas.TextCentred("Challenge was not met !!", 300);
  if (result_code == "9") p.canvas.TextCentred("WHAT THE FUCK!?", 300);
  ShowFrame(p);
  p.platform.clock.Sleep(kNoticeMillis);
}

void FailureScreen(Program& p) {
  DrawWaitTexts(p.canvas);
  p.canvas.TextCentred("----- failed -----", 400);
  ShowFrame(p);
  p.platform.clock.Sleep(kFailureMillis);
}

}  // namespace cylindrix
