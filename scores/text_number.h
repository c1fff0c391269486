// text_number.h - reading an integer out of a text, the one way the game
// does it everywhere (score fields, the server's answers), and the one way
// it writes a number into a fixed-width field.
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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cylindrix {

int32_t TextToInteger(std::string_view text);

// Fixed-width number fields (the score field, the score line, the rank on
// the title) are filled on the left with "0": the text with "0" put in front
// to make at least `width` characters. A longer text is left as it is.
std::string ZeroPadded(std::string_view text, size_t width);
// The value's plain decimal text, "-" and all, padded the same way.
std::string ZeroPadded(int32_t value, size_t width);

}  // namespace cylindrix
