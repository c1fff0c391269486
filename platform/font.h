// font.h - the built-in 8 x 16 bitmap font, compiled in as data.
//
// Glyphs for the character codes 32-127, one byte a row from the top, bit 7
// the leftmost pixel. Code 127 is blank. The table is generated at build time
// by tools/make_font from a console font (licence in tools/FONT-LICENSE).
#pragma once

#include <cstdint>

namespace cylindrix {

inline constexpr int kFontFirstCode = 32;
inline constexpr int kFontLastCode = 127;
inline constexpr int kFontGlyphCount = kFontLastCode - kFontFirstCode + 1;
inline constexpr int kFontRows = 16;

// kFontGlyphs[code - kFontFirstCode][row]
extern const uint8_t kFontGlyphs[kFontGlyphCount][kFontRows];

}  // namespace cylindrix
