// The text width model (character widths from two tables, the monospace rule,
// the line height) and the layout questions asked of a face's text:
// size-text, caret-to-offset, offset-to-caret and textinfo. Pure integer
// arithmetic over the face's fields; no font is opened.
#pragma once
#include <cstdint>
#include <string_view>
#include "core/value.h"

namespace nv {

// A face's font as the width model sees it.
struct TextFont {
  int64_t size = 12;      // at least 1, at most kMaxFontSize
  bool mono = false;
  // Width of one character (its full width, no tracking).
  int64_t char_width(uint8_t c) const;
  // The line height.
  int64_t line_height() const;
  // Run measure: the first character's width plus, for each further one,
  // its width minus 2 (never below 0). Saturates instead of overflowing.
  int64_t run_width(std::string_view s) const;
};

// Far above any real size, far below any overflow of one width or line
// height (27 x size + 12 stays below 2^55).
constexpr int64_t kMaxFontSize = int64_t(1) << 50;

// Saturating 64-bit sum of non-negative widths.
inline int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// The font of a face value (font/size, font/name); 12 and proportional for
// anything that is not an object with those fields.
TextFont face_font(const Value& face);

// The four layout questions. `face` may be any value.
Value size_text(const Value& face);
Value caret_to_offset(const Value& face, const Value& pos);
Value offset_to_caret(const Value& face, const Value& point);
// Sets line-info's start, num-chars, offset and size (adding the fields when
// missing); answers none.
Value textinfo(const Value& face, const Value& line_info, const Value& line);

}  // namespace nv
