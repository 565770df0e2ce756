// Image effects: the pipeline a face's `effect` block applies to its image
// (flip, rotate, invert, blur, sharpen, luma, multiply, grayscale, key,
// colorize), the emboss filter, the crop offset, and the colour-space
// conversions behind rgb-to-hsv and hsv-to-rgb. Everything works on plain
// pixel buffers in image! byte order (red, green, blue, transparency).
#pragma once
#include <cstdint>
#include <vector>
#include "core/value.h"

namespace nv {

// A pixel buffer that owns its bytes: width x height pixels of four bytes.
struct PixelBuf {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  bool empty() const { return width <= 0 || height <= 0 || bytes.empty(); }
};

// True when the block (from its position) holds one of the pipeline words.
bool effect_has_pipeline(const Value& effect);

// Runs the pipeline of `effect` over a copy of the w x h pixels at `src`.
// False (out untouched) when the block holds no pipeline word or the copy
// cannot be made; the caller then uses the unchanged image.
bool apply_effects(const uint8_t* src, int64_t w, int64_t h, const Value& effect, PixelBuf& out);

// The pair after the first `crop` that is directly followed by one.
bool crop_offset(const Value& effect, int64_t& x, int64_t& y);

// The emboss filter, in place (127 + the 3x3 kernel (-1 -1 0)(-1 0 1)(0 1 1)
// over a copy, edges repeated). Transparency is kept.
void emboss_pixels(uint8_t* px, int64_t w, int64_t h);

// Three-byte tuples; any other value is answered unchanged.
Value rgb_to_hsv(const Value& rgb);
Value hsv_to_rgb(const Value& hsv);

}  // namespace nv
