/*
 * Keeps per-key and per-button held state with press counts, a bounded queue of typed characters,
 * and the close and focus-loss flags. Backends write them through the On* events, and the game
 * consumes them through the queries. Every answer goes through Tapped, which returns the live
 * value unless an AnswerTap is set.
 */
#include "platform/input.h"

namespace cylindrix {

int Input::TakeButtonPresses(Button button) {
  State& s = buttons_[ButtonIndex(button)];
  int n = s.presses;
  s.presses = 0;
  // The count is cleared before the tap is asked, so it is consumed even when the tap answers
  // otherwise.
  return Tapped(Query::ButtonPresses, ButtonIndex(button), n);
}

void Input::DiscardButtonPresses(Button button) { buttons_[ButtonIndex(button)].presses = 0; }

bool Input::ButtonHeld(Button button) const {
  const int b = ButtonIndex(button);
  return Tapped(Query::ButtonHeld, b, buttons_[b].held) != 0;
}

int Input::TakeKeyPresses(KeyCode key) {
  // An out-of-range key answers 0 without reaching the tap or being marked read.
  if (!ValidKey(key)) return 0;
  int n = keys_[key].presses;
  keys_[key].presses = 0;
  read_[key] = true;
  return Tapped(Query::KeyPresses, key, n);
}

bool Input::KeyHeld(KeyCode key) const {
  if (!ValidKey(key)) return false;
  read_[key] = true;
  return Tapped(Query::KeyHeld, key, keys_[key].held) != 0;
}

uint16_t Input::NextChar() {
  chars_read_ = true;
  uint16_t c = 0;
  if (!chars_.empty()) {
    c = chars_.front();
    chars_.pop_front();
  }
  return static_cast<uint16_t>(Tapped(Query::NextChar, 0, c));
}

bool Input::TakeCloseRequest() {
  bool r = close_requested_;
  close_requested_ = false;
  return Tapped(Query::CloseRequest, 0, r) != 0;
}

void Input::FlushKeys() {
  keys_.fill(State{});
  chars_.clear();
}

void Input::FlushMouse() { buttons_.fill(State{}); }

void Input::OnPointer(int x, int y) {
  pointer_x_ = x;
  pointer_y_ = y;
}

void Input::OnButton(Button button, bool down) {
  State& s = buttons_[ButtonIndex(button)];
  // Only a change from up to down counts, so a second down event while held adds nothing.
  if (down && !s.held) s.presses++;
  s.held = down;
}

void Input::OnKey(KeyCode key, bool down, bool repeat) {
  if (!ValidKey(key)) return;
  State& s = keys_[key];
  if (down && !repeat && !s.held) s.presses++;
  s.held = down;
}

void Input::OnChar(uint16_t code) {
  // Code 0 would read as an empty queue, so it is dropped; once 256 characters wait, newer ones
  // are dropped.
  if (code == 0 || chars_.size() >= kCharQueueSize) return;
  chars_.push_back(code);
}

void Input::OnClose() { close_requested_ = true; }

void Input::OnFocusChange() {
  FlushKeys();
  FlushMouse();
}

void Input::OnFocusLoss() {
  OnFocusChange();
  focus_lost_ = true;
}

void Input::DiscardReads() {
  read_.fill(false);
  chars_read_ = false;
}

bool Input::TakeFocusLoss() {
  const bool lost = focus_lost_;
  focus_lost_ = false;
  return Tapped(Query::FocusLoss, 0, lost) != 0;
}

}  // namespace cylindrix
