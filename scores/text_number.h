// text_number.h - reading an integer out of a text, the one way the game
// does it everywhere (score fields, the server's answers).
//
// Leading white space (blank, tab, line breaks) is skipped, then an optional
// "+" or "-"; then decimal digits up to the first character that is not one,
// or, after "$", hexadecimal digits (either case), or, after "%", binary
// digits. No digits give 0; whatever follows the digits is ignored.
//
// A value beyond the 32-bit range saturates: it becomes 2147483647, or
// -2147483648 when negative, in every base. A huge score text read from
// anywhere therefore stays huge and never turns negative.
#pragma once

#include <cstdint>
#include <string_view>

namespace cylindrix {

int32_t TextToInteger(std::string_view text);

}  // namespace cylindrix
