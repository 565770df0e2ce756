// The built-in 8 x 8 bitmap font for the codes 32..126: glyph rows and the
// text drawer used by the draw dialect's `text` and by faces rendered to
// images. At scale s each font pixel is an s x s block, a character advances
// 6 s pixels and a line feed moves 9 s pixels down, back to the first column.
#pragma once
#include <cstdint>
#include <string_view>
#include "view/surface.h"

namespace nv {

constexpr int kGlyphAdvance = 6;   // columns per character (glyphs use at most 6)
constexpr int kGlyphHeight = 8;    // rows per glyph
constexpr int kGlyphLine = 9;      // rows from one line to the next

// The eight rows of a glyph, top first, the most significant bit leftmost;
// null for codes outside 32..126.
const uint8_t* bitmap_glyph(uint8_t code);

// Draws `text` with its top-left corner at (x, y): set bits become opaque
// pixels of `color`, inside `clip` (cut to s) only. Codes outside 32..126
// other than line feed advance without drawing. Scale is limited to 1..8.
void bitmap_text(const Surface& s, int64_t x, int64_t y, std::string_view text, int scale,
                 Rgb color, PixRect clip);
inline void bitmap_text(const Surface& s, int64_t x, int64_t y, std::string_view text, int scale,
                        Rgb color) {
  bitmap_text(s, x, y, text, scale, color, s.bounds());
}

// The size a text takes: the longest line's characters times 6 s, and the
// line count times 9 s (8 s for one line); 0x0 for an empty text.
struct BitmapExtent {
  int64_t width = 0, height = 0;
};
BitmapExtent bitmap_text_extent(std::string_view text, int scale);

}  // namespace nv
