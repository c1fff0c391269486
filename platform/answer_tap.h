// answer_tap.h - a hook on every answer the game gets from Input and the
// clock, for recording a game and playing it back.
//
// With a tap set, each query passes its live answer through Answer and
// returns what comes back: a recorder keeps the answer and returns it, a
// player returns the recorded one instead. Flushes and discards answer
// nothing and are not seen.
#pragma once

#include <cstdint>

namespace cylindrix {

// What was asked. `arg` of Answer is the button index (0 left, 1 right) or
// the key code where the query takes one, else 0.
enum class Query : uint8_t {
  PointerX,
  PointerY,
  ButtonPresses,
  ButtonHeld,
  KeyPresses,
  KeyHeld,
  NextChar,
  CloseRequest,
  FocusLoss,
  Millis,
};
inline constexpr int kQueryKinds = 10;

class AnswerTap {
 public:
  virtual ~AnswerTap() = default;
  virtual uint32_t Answer(Query query, int arg, uint32_t live) = 0;
};

}  // namespace cylindrix
