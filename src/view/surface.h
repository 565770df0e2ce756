// Pixel views for Vora's software rendering: a Surface is a window onto a
// buffer of 32-bit pixels in image! byte order (red, green, blue,
// transparency; transparency 0 is opaque, 255 fully transparent), plus the
// colour type, colour reading from tuples and the blend rules every painter
// shares. Nothing here knows about windows; everything works on image!
// records and plain buffers alike.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "core/value.h"
#include "media/image.h"

namespace nv {

// An opaque colour (a tuple's first three bytes).
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// A rectangle of pixels: x0, y0 inclusive, x1, y1 exclusive.
struct PixRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

inline PixRect intersect(PixRect a, PixRect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A view of width x height pixels; `stride` is the distance in bytes from one
// row to the next (width * 4 for a whole image, more for a sub-view). Axes
// of an image! never exceed 2^26, so they fit an int.
struct Surface {
  uint8_t* pixels = nullptr;   // byte 0 of pixel (0, 0)
  int width = 0, height = 0;
  int64_t stride = 0;

  bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
  PixRect bounds() const { return {0, 0, width, height}; }
  uint8_t* row(int y) const { return pixels + int64_t(y) * stride; }
  uint8_t* at(int x, int y) const { return row(y) + int64_t(x) * 4; }
  bool contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// The whole image as a surface; an empty surface for null or a record
// without pixels.
inline Surface surface_of(ImageRec* img) {
  Surface s;
  if (!img || img->width <= 0 || img->height <= 0 ||
      img->pixels.size() < size_t(img->width * img->height * 4))
    return s;
  s.pixels = img->pixels.data();
  s.width = int(img->width);
  s.height = int(img->height);
  s.stride = img->width * 4;
  return s;
}

// A view of the part of `s` inside r (cut to s); pixel (0, 0) of the result
// is pixel (max(r.x0, 0), max(r.y0, 0)) of s. Empty when nothing is left.
inline Surface sub_surface(const Surface& s, PixRect r) {
  r = intersect(r, s.bounds());
  if (r.empty() || s.empty()) return Surface{};
  Surface v = s;
  v.pixels = s.at(r.x0, r.y0);
  v.width = r.x1 - r.x0;
  v.height = r.y1 - r.y0;
  return v;
}

// ---- colours -------------------------------------------------------------

// True (with `out` set to its first three bytes) when v is a tuple.
inline bool read_color(const Value& v, Rgb& out) {
  if (v.type != TypeId::Tuple) return false;
  out = {v.bytes[0], v.bytes[1], v.bytes[2]};   // unused tuple bytes are 0
  return true;
}
// A tuple's colour, or `fallback` for any other value.
inline Rgb color_of(const Value& v, Rgb fallback = {}) {
  Rgb c = fallback;
  read_color(v, c);
  return c;
}

// ---- pixel rules ---------------------------------------------------------

// round(x / 255) for 0 <= x <= 255 * 255, without a division.
inline uint32_t div255_round(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Writes c, opaque.
inline void put_pixel(uint8_t* p, Rgb c) {
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 0;
}

// Coverage blend with g in (0, 1] (callers clamp above 1 and skip g <= 0):
// every channel becomes (1 - g) old + g new and the transparency
// (1 - g) old, each rounded to the nearest integer (halves away from zero).
inline void blend_coverage(uint8_t* p, Rgb c, float g) {
  float k = 1.0f - g;
  p[0] = uint8_t(int(k * p[0] + g * c.r + 0.5f));
  p[1] = uint8_t(int(k * p[1] + g * c.g + 0.5f));
  p[2] = uint8_t(int(k * p[2] + g * c.b + 0.5f));
  p[3] = uint8_t(int(k * p[3] + 0.5f));
}

// The same rule with a 16-bit coverage a (65536 = full), in integers: within
// 0.002 of the exact value before rounding, so it rounds as the float rule
// does except at exact halves of that width.
inline void blend_coverage16(uint8_t* p, Rgb c, uint32_t a) {
  uint32_t k = 65536 - a;
  p[0] = uint8_t((k * p[0] + a * c.r + 32768) >> 16);
  p[1] = uint8_t((k * p[1] + a * c.g + 32768) >> 16);
  p[2] = uint8_t((k * p[2] + a * c.b + 32768) >> 16);
  p[3] = uint8_t((k * p[3] + 32768) >> 16);
}

// blend_coverage16 for many pixels of one colour: the colour packed once by
// pack_rgb16, and red with blue, green with transparency computed two at a
// time in 32-bit lanes of a 64-bit word. Gives exactly blend_coverage16.
struct PackedRgb {
  uint64_t rb, g;
};
inline PackedRgb pack_rgb16(Rgb c) { return {c.r | uint64_t(c.b) << 32, c.g}; }
inline void blend_packed16(uint8_t* p, PackedRgb c, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  uint64_t rb = (v & 0xFFu) | uint64_t((v >> 16) & 0xFFu) << 32;
  uint64_t gt = ((v >> 8) & 0xFFu) | uint64_t(v >> 24) << 32;
  const uint64_t k = 65536 - a, half = 0x0000800000008000ull;
  rb = (rb * k + c.rb * a + half) >> 16;
  gt = (gt * k + c.g * a + half) >> 16;
  v = uint32_t(rb & 0xFF) | uint32_t(gt & 0xFF) << 8 | uint32_t((rb >> 32) & 0xFF) << 16 |
      uint32_t((gt >> 32) & 0xFF) << 24;
  std::memcpy(p, &v, 4);
}

// The same rule with an 8-bit coverage a (255 = full), exact in integers:
// for glyph masks and other 8-bit coverage.
inline void blend_coverage8(uint8_t* p, Rgb c, uint32_t a) {
  uint32_t k = 255 - a;
  p[0] = uint8_t(div255_round(k * p[0] + a * c.r));
  p[1] = uint8_t(div255_round(k * p[1] + a * c.g));
  p[2] = uint8_t(div255_round(k * p[2] + a * c.b));
  p[3] = uint8_t(div255_round(k * p[3]));
}

// Source over for image composition: with a = 1 - source transparency / 255,
// every byte, transparency included, becomes a s + (1 - a) d, rounded
// (halves away from zero). A fully transparent source pixel changes nothing.
inline void blend_over(uint8_t* d, const uint8_t* s) {
  uint32_t a = 255u - s[3];
  if (a == 0) return;
  if (a == 255) {
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 0;
    return;
  }
  uint32_t k = 255 - a;
  for (int i = 0; i < 4; i++) d[i] = uint8_t(div255_round(a * s[i] + k * d[i]));
}

// Fills the pixels of r (cut to s) with c, opaque.
inline void fill_rect(const Surface& s, PixRect r, Rgb c) {
  r = intersect(r, s.bounds());
  if (r.empty()) return;
  uint32_t v = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;   // T = 0
  for (int y = r.y0; y < r.y1; y++) {
    uint8_t* p = s.at(r.x0, y);
    for (int x = r.x0; x < r.x1; x++, p += 4) std::copy_n(reinterpret_cast<const uint8_t*>(&v), 4, p);
  }
}

}  // namespace nv
