// font.h - the built-in 8 x 16 bitmap font, compiled in as data.
//
// Glyphs for the character codes 32-127, one byte a row from the top, bit 7
// the leftmost pixel. Code 127 is blank. The ink of every glyph, capitals and
// descenders included, stands in rows 4-12, so lines of text 10 pixels apart
// keep a blank row between them. The glyphs are drawn in tools/make_font,
// which writes the table at build time.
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
