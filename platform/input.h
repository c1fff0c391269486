// input.h - polled input: the pointer, mouse buttons, keys, typed characters
// and window-close requests.
//
// The backends feed events in through the On* calls (the SDL backend while it
// presents a frame or sleeps, the headless one from a test's script); the game
// reads them only through the queries. Nothing reacts between two queries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/answer_tap.h"

namespace cylindrix {

enum class Button { Left, Right };

// Keys are named by virtual-key code: letters by their upper-case ASCII code.
using KeyCode = int;
namespace Key {
inline constexpr KeyCode Backspace = 8;
inline constexpr KeyCode Return = 13;
inline constexpr KeyCode Escape = 27;
inline constexpr KeyCode Space = 32;
constexpr KeyCode Letter(char upper) { return upper; }
}  // namespace Key

class Input {
 public:
  static constexpr int kKeyCount = 256;
  static constexpr int kCharQueueSize = 256;  // typed characters beyond this are dropped

  // --- Queries, for the game ---
  int PointerX() const { return Tapped(Query::PointerX, 0, pointer_x_); }
  int PointerY() const { return Tapped(Query::PointerY, 0, pointer_y_); }
  // Presses since the button or key was last queried or flushed; resets the
  // count. Key repeat does not count.
  int TakeButtonPresses(Button button);
  // The same without the count, where pending presses are thrown away.
  void DiscardButtonPresses(Button button);
  bool ButtonHeld(Button button) const;
  int TakeKeyPresses(KeyCode key);
  bool KeyHeld(KeyCode key) const;
  // Next typed character code, or 0 when the queue is empty.
  uint16_t NextChar();
  // Whether the window was asked to close since the last query; resets it.
  // Flushing does not clear it.
  bool TakeCloseRequest();
  // Whether the window lost the input focus or was minimised since the last
  // query; resets it. Flushing does not clear it.
  bool TakeFocusLoss();
  // The same without the answer, where a loss that came meanwhile is of no
  // interest.
  void DiscardFocusLoss() { focus_lost_ = false; }
  // Clears the held state and pending presses of every key, and the typed characters.
  void FlushKeys();
  // Clears the held state and pending presses of both buttons.
  void FlushMouse();

  // Every answer above passes `tap` from now on (see answer_tap.h); null
  // for none. The tap is not owned.
  void SetTap(AnswerTap* tap) { tap_ = tap; }

  // --- Events, from a backend ---
  void OnPointer(int x, int y);
  void OnButton(Button button, bool down);
  void OnKey(KeyCode key, bool down, bool repeat = false);
  void OnChar(uint16_t code);
  void OnClose();
  // Losing or regaining the input focus flushes both.
  void OnFocusChange();
  // The focus lost or the window minimised: flushes as OnFocusChange, and
  // is kept for TakeFocusLoss.
  void OnFocusLoss();

  // --- What the game reads, for a backend that shows keys on screen ---
  // Whether the game asked about `key` (its presses or whether it is held)
  // since the last DiscardReads: the key does something on the screen it is
  // on. The same for typed characters (the name entry).
  bool KeyRead(KeyCode key) const { return ValidKey(key) && read_[key]; }
  bool CharsRead() const { return chars_read_; }
  void DiscardReads();

 private:
  struct State {
    bool held = false;
    int presses = 0;
  };
  static int ButtonIndex(Button b) { return b == Button::Left ? 0 : 1; }
  static bool ValidKey(KeyCode key) { return key >= 0 && key < kKeyCount; }
  int Tapped(Query query, int arg, int live) const {
    return tap_ ? static_cast<int>(tap_->Answer(query, arg, static_cast<uint32_t>(live))) : live;
  }

  int pointer_x_ = 0, pointer_y_ = 0;
  std::array<State, 2> buttons_{};
  std::array<State, kKeyCount> keys_{};
  std::deque<uint16_t> chars_;
  bool close_requested_ = false;
  bool focus_lost_ = false;
  // Asked about since DiscardReads, by key; flushing keeps it. A query that
  // only looks (KeyHeld) counts too.
  mutable std::array<bool, kKeyCount> read_{};
  bool chars_read_ = false;
  AnswerTap* tap_ = nullptr;
};

}  // namespace cylindrix
