// The effect pipeline, the emboss filter, the crop offset and the HSV
// conversions. Pixel loops are integer-only, read rows through clamped row
// pointers (edges repeated) and touch each byte a constant number of times.
#include "view/effects.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "core/series.h"
#include "core/symbols.h"

namespace nv {

namespace {

enum class Fx { None, Flip, Rotate, Invert, Blur, Sharpen, Luma, Multiply, Grayscale, Key, Colorize };

struct FxWords {
  Sym flip, rotate, invert, blur, sharpen, luma, multiply, grayscale, key, colorize, crop;
  FxWords()
      : flip(canon(intern("flip"))), rotate(canon(intern("rotate"))), invert(canon(intern("invert"))),
        blur(canon(intern("blur"))), sharpen(canon(intern("sharpen"))), luma(canon(intern("luma"))),
        multiply(canon(intern("multiply"))), grayscale(canon(intern("grayscale"))), key(canon(intern("key"))),
        colorize(canon(intern("colorize"))), crop(canon(intern("crop"))) {}
};
const FxWords& fx_words() {
  static const FxWords w;
  return w;
}

Fx fx_of(const Value& v) {
  if (v.type != TypeId::Word) return Fx::None;
  const FxWords& w = fx_words();
  Sym c = canon(v.word.sym);
  if (c == w.flip) return Fx::Flip;
  if (c == w.rotate) return Fx::Rotate;
  if (c == w.invert) return Fx::Invert;
  if (c == w.blur) return Fx::Blur;
  if (c == w.sharpen) return Fx::Sharpen;
  if (c == w.luma) return Fx::Luma;
  if (c == w.multiply) return Fx::Multiply;
  if (c == w.grayscale) return Fx::Grayscale;
  if (c == w.key) return Fx::Key;
  if (c == w.colorize) return Fx::Colorize;
  return Fx::None;
}

// A decimal truncated toward zero and saturated to the int64 range (NaN: 0).
int64_t trunc_sat(double d) {
  if (!(d == d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return int64_t(d);
}

// An integer, or a decimal truncated; anything else: `fallback`.
int64_t number_or(const Value& v, int64_t fallback) {
  if (v.type == TypeId::Integer) return v.i;
  if (v.type == TypeId::Decimal) return trunc_sat(v.d);
  return fallback;
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- whole-pixel moves -------------------------------------------------------

void flip_x(PixelBuf& b) {
  uint32_t* p = reinterpret_cast<uint32_t*>(b.bytes.data());
  for (int64_t y = 0; y < b.height; y++) std::reverse(p + y * b.width, p + (y + 1) * b.width);
}

void flip_y(PixelBuf& b) {
  size_t row = size_t(b.width) * 4;
  for (int64_t y = 0, z = b.height - 1; y < z; y++, z--)
    std::swap_ranges(b.bytes.begin() + y * row, b.bytes.begin() + (y + 1) * row, b.bytes.begin() + z * row);
}

// q quarter turns clockwise: a quarter turn sends (x, y) to (height - 1 - y, x).
void rotate_quarters(PixelBuf& b, int q) {
  if (q == 0) return;
  if (q == 2) {   // a half turn reverses the pixel order
    uint32_t* p = reinterpret_cast<uint32_t*>(b.bytes.data());
    std::reverse(p, p + b.width * b.height);
    return;
  }
  int64_t w = b.width, h = b.height;
  std::vector<uint8_t> out(b.bytes.size());
  const uint32_t* s = reinterpret_cast<const uint32_t*>(b.bytes.data());
  uint32_t* d = reinterpret_cast<uint32_t*>(out.data());
  // The new image is h wide and w high.
  if (q == 1) {   // (x, y) -> (h - 1 - y, x)
    for (int64_t y = 0; y < h; y++)
      for (int64_t x = 0; x < w; x++) d[x * h + (h - 1 - y)] = s[y * w + x];
  } else {        // three quarter turns: (x, y) -> (y, w - 1 - x)
    for (int64_t y = 0; y < h; y++)
      for (int64_t x = 0; x < w; x++) d[(w - 1 - x) * h + y] = s[y * w + x];
  }
  b.bytes.swap(out);
  b.width = h;
  b.height = w;
}

// ---- per-channel maps ----------------------------------------------------------

template <class F>
void map_rgb(PixelBuf& b, F f) {
  uint8_t* p = b.bytes.data();
  uint8_t* end = p + b.bytes.size();
  for (; p < end; p += 4) f(p);
}

// A 256-entry table per channel, applied to red, green and blue.
void apply_tables(PixelBuf& b, const uint8_t (&t)[3][256]) {
  map_rgb(b, [&](uint8_t* p) {
    p[0] = t[0][p[0]];
    p[1] = t[1][p[1]];
    p[2] = t[2][p[2]];
  });
}

// ---- 3x3 filters, edges repeated ---------------------------------------------

// Calls f(out, above, here, below, c, l, r) for every pixel, with rows of
// the image as it was and the byte offsets of the pixel and of its clamped
// left and right neighbours; f writes red, green and blue, the
// transparency is copied. The result replaces the image.
template <class F>
void convolve(PixelBuf& b, F f) {
  int64_t w = b.width, h = b.height;
  std::vector<uint8_t> out(b.bytes.size());
  const uint8_t* src = b.bytes.data();
  size_t row = size_t(w) * 4;
  for (int64_t y = 0; y < h; y++) {
    const uint8_t* up = src + size_t(y > 0 ? y - 1 : 0) * row;
    const uint8_t* mid = src + size_t(y) * row;
    const uint8_t* dn = src + size_t(y + 1 < h ? y + 1 : y) * row;
    uint8_t* o = out.data() + size_t(y) * row;
    for (int64_t x = 0; x < w; x++) {
      size_t c = size_t(x) * 4;
      size_t l = x > 0 ? c - 4 : c;
      size_t r = x + 1 < w ? c + 4 : c;
      f(o + c, up, mid, dn, c, l, r);
      o[c + 3] = mid[c + 3];
    }
  }
  b.bytes.swap(out);
}

void blur(PixelBuf& b) {
  convolve(b, [](uint8_t* o, const uint8_t* u, const uint8_t* m, const uint8_t* d, size_t c, size_t l, size_t r) {
    for (int k = 0; k < 3; k++) {
      unsigned s = unsigned(u[c + k]) + m[l + k] + m[c + k] + m[r + k] + d[c + k];
      o[k] = uint8_t(s / 5);
    }
  });
}

void sharpen(PixelBuf& b) {
  convolve(b, [](uint8_t* o, const uint8_t* u, const uint8_t* m, const uint8_t* d, size_t c, size_t l, size_t r) {
    for (int k = 0; k < 3; k++) {
      int s = 8 * int(m[c + k]) - u[c + k] - m[l + k] - m[r + k] - d[c + k];
      o[k] = s <= 0 ? 0 : clamp255(s >> 2);   // truncation toward zero; negatives clamp to 0
    }
  });
}

void emboss_buf(PixelBuf& b) {
  convolve(b, [](uint8_t* o, const uint8_t* u, const uint8_t* m, const uint8_t* d, size_t c, size_t l, size_t r) {
    for (int k = 0; k < 3; k++) {
      int s = 127 - u[l + k] - u[c + k] - m[l + k] + m[r + k] + d[c + k] + d[r + k];
      o[k] = clamp255(s);
    }
  });
}

}  // namespace

// ---- the pipeline ----------------------------------------------------------------

bool effect_has_pipeline(const Value& effect) {
  if (effect.type != TypeId::Block) return false;
  const Value* v = value_at(effect);
  for (int64_t i = 0, n = remaining(effect); i < n; i++)
    if (fx_of(v[i]) != Fx::None) return true;
  return false;
}

bool apply_effects(const uint8_t* src, int64_t w, int64_t h, const Value& effect, PixelBuf& out) {
  if (!effect_has_pipeline(effect) || !src || w <= 0 || h <= 0) return false;
  PixelBuf b;
  try {
    b.bytes.assign(src, src + size_t(w) * size_t(h) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  b.width = w;
  b.height = h;
  const Value* v = value_at(effect);
  int64_t n = remaining(effect);
  for (int64_t i = 0; i < n; i++) {
    Fx fx = fx_of(v[i]);
    const Value* next = i + 1 < n ? &v[i + 1] : nullptr;
    switch (fx) {
      case Fx::None: break;
      case Fx::Flip:
        if (next && next->type == TypeId::Pair) {
          if (next->pair.x != 0) flip_x(b);
          if (next->pair.y != 0) flip_y(b);
          i++;
        } else {
          flip_x(b);
        }
        break;
      case Fx::Rotate: {
        if (!next) break;
        i++;
        // The angle reduced modulo 360 in double: a decimal of any size is
        // truncated without leaving the int64 range.
        double a = 0;
        if (next->type == TypeId::Integer) a = double(next->i % 360);
        else if (next->type == TypeId::Decimal && std::isfinite(next->d)) a = std::fmod(std::trunc(next->d), 360.0);
        int64_t deg = int64_t(a);
        int q = int((((deg % 360) + 360) % 360 + 45) / 90) % 4;
        rotate_quarters(b, q);
        break;
      }
      case Fx::Invert:
        map_rgb(b, [](uint8_t* p) {
          p[0] = uint8_t(255 - p[0]);
          p[1] = uint8_t(255 - p[1]);
          p[2] = uint8_t(255 - p[2]);
        });
        break;
      case Fx::Blur: blur(b); break;
      case Fx::Sharpen: sharpen(b); break;
      case Fx::Luma: {
        int64_t amount = next ? number_or(*next, 0) : 0;
        if (next) i++;
        // Any amount beyond +-255 gives the same pixels as +-255.
        int d = int(std::clamp<int64_t>(amount, -255, 255));
        if (d == 0) break;
        uint8_t t[3][256];
        for (int c = 0; c < 256; c++) t[0][c] = t[1][c] = t[2][c] = clamp255(c + d);
        apply_tables(b, t);
        break;
      }
      case Fx::Multiply: {
        if (!next) break;
        i++;
        if (next->type != TypeId::Tuple) break;
        uint8_t t[3][256];
        for (int k = 0; k < 3; k++) {
          unsigned f = next->bytes[k];
          for (unsigned c = 0; c < 256; c++) t[k][c] = c * f > 32767 ? 255 : uint8_t(c * f / 128);
        }
        apply_tables(b, t);
        break;
      }
      case Fx::Grayscale:
        map_rgb(b, [](uint8_t* p) {
          uint8_t g = uint8_t((30u * p[0] + 59u * p[1] + 11u * p[2]) / 100);
          p[0] = p[1] = p[2] = g;
        });
        break;
      case Fx::Key: {
        if (!next || next->type != TypeId::Tuple) break;   // not consumed: the walk goes on at it
        i++;
        uint8_t r = next->bytes[0], g = next->bytes[1], bl = next->bytes[2];
        map_rgb(b, [&](uint8_t* p) {
          if (p[0] == r && p[1] == g && p[2] == bl) p[3] = 255;
        });
        break;
      }
      case Fx::Colorize: {
        if (!next || next->type != TypeId::Tuple) break;
        i++;
        const Value& col = *next;
        int64_t amount = 128;
        if (i + 1 < n) {
          amount = number_or(v[i + 1], 128);
          i++;
        }
        unsigned a = unsigned(std::clamp<int64_t>(amount, 0, 255));
        uint8_t t[3][256];
        for (int k = 0; k < 3; k++)
          for (unsigned c = 0; c < 256; c++) t[k][c] = uint8_t((col.bytes[k] * a + c * (255 - a)) / 255);
        apply_tables(b, t);
        break;
      }
    }
  }
  out = std::move(b);
  return true;
}

bool crop_offset(const Value& effect, int64_t& x, int64_t& y) {
  if (effect.type != TypeId::Block) return false;
  Sym crop = fx_words().crop;
  const Value* v = value_at(effect);
  for (int64_t i = 0, n = remaining(effect); i + 1 < n; i++) {
    if (v[i].type == TypeId::Word && canon(v[i].word.sym) == crop && v[i + 1].type == TypeId::Pair) {
      x = v[i + 1].pair.x;
      y = v[i + 1].pair.y;
      return true;
    }
  }
  return false;
}

void emboss_pixels(uint8_t* px, int64_t w, int64_t h) {
  if (!px || w <= 0 || h <= 0) return;
  PixelBuf b;
  b.width = w;
  b.height = h;
  b.bytes.assign(px, px + size_t(w) * size_t(h) * 4);
  emboss_buf(b);
  std::memcpy(px, b.bytes.data(), b.bytes.size());
}

// ---- colour spaces ---------------------------------------------------------------

Value rgb_to_hsv(const Value& rgb) {
  if (rgb.type != TypeId::Tuple) return rgb;
  double r = rgb.bytes[0] / 255.0, g = rgb.bytes[1] / 255.0, b = rgb.bytes[2] / 255.0;
  double v = std::max({r, g, b}), m = std::min({r, g, b}), d = v - m;
  double s = v == 0 ? 0 : d / v;
  double hue = 0;
  if (d != 0) {
    if (v == r) hue = 60 * (g - b) / d;
    else if (v == g) hue = 60 * ((b - r) / d + 2);
    else hue = 60 * ((r - g) / d + 4);
    if (hue < 0) hue += 360;
    if (hue == 0) hue = 360;   // only a computed hue: grey keeps 0
  }
  return make_tuple4(uint8_t(hue * 255 / 360), uint8_t(s * 255 + 0.0001), uint8_t(v * 255 + 0.0001), 255);
}

Value hsv_to_rgb(const Value& hsv) {
  if (hsv.type != TypeId::Tuple) return hsv;
  double H = hsv.bytes[0] * 360.0 / 255.0, V = hsv.bytes[2] / 255.0;
  double K = V * hsv.bytes[1] / 255.0;
  double X = K * (1 - std::fabs(std::fmod(H / 60, 2.0) - 1));
  double m = V - K;
  double r, g, b;
  if (H < 60) r = K, g = X, b = 0;
  else if (H < 120) r = X, g = K, b = 0;
  else if (H < 180) r = 0, g = K, b = X;
  else if (H < 240) r = 0, g = X, b = K;
  else if (H < 300) r = X, g = 0, b = K;
  else r = K, g = 0, b = X;
  auto byte = [m](double c) { return uint8_t(std::clamp((c + m) * 255 + 0.5, 0.0, 255.0)); };
  return make_tuple4(byte(r), byte(g), byte(b), 255);
}

}  // namespace nv
