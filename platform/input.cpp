#include "platform/input.h"

namespace cylindrix {

int Input::TakeButtonPresses(Button button) {
  State& s = buttons_[ButtonIndex(button)];
  int n = s.presses;
  s.presses = 0;
  return n;
}

void Input::DiscardButtonPresses(Button button) { buttons_[ButtonIndex(button)].presses = 0; }

bool Input::ButtonHeld(Button button) const { return buttons_[ButtonIndex(button)].held; }

int Input::TakeKeyPresses(KeyCode key) {
  if (!ValidKey(key)) return 0;
  int n = keys_[key].presses;
  keys_[key].presses = 0;
  read_[key] = true;
  return n;
}

bool Input::KeyHeld(KeyCode key) const {
  if (!ValidKey(key)) return false;
  read_[key] = true;
  return keys_[key].held;
}

uint16_t Input::NextChar() {
  chars_read_ = true;
  if (chars_.empty()) return 0;
  uint16_t c = chars_.front();
  chars_.pop_front();
  return c;
}

bool Input::TakeCloseRequest() {
  bool r = close_requested_;
  close_requested_ = false;
  return r;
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
  return lost;
}

}  // namespace cylindrix
