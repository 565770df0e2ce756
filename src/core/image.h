// Image records: width x height pixels of four bytes (red, green, blue,
// transparency = 255 - alpha), row by row from the top-left corner. The
// record behind image! values; the codecs are in media/.
#pragma once
#include <cstdint>
#include <vector>
#include "core/gc.h"
#include "core/value.h"

namespace nv {

// Largest pixel count an image may have (8192 x 8192, 256 MiB of pixels).
// The constructor raises "out-of-range" beyond it; the decoders refuse such
// images (a 30-byte header must not claim gigabytes) and answer none.
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

struct ImageRec final : GcObject {
  int64_t width, height;
  std::vector<uint8_t> pixels;   // width * height * 4, zero-filled (opaque black)
  ImageRec(int64_t w, int64_t h);
  void trace(Marker&) override {}
  size_t extra_bytes() const override { return pixels.size(); }
};

// True when an image of w x h (after raising sizes below 1 to 1) is allowed.
bool image_size_ok(int64_t w, int64_t h);
// A width or height of 0 or less becomes 1; too large raises "out-of-range".
ImageRec* image_new(int64_t w, int64_t h);

}  // namespace nv
