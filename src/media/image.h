// Image records: width x height pixels of four bytes (red, green, blue,
// transparency = 255 - alpha), row by row from the top-left corner.
#pragma once
#include <cstdint>
#include <vector>
#include "core/gc.h"

namespace nv {

// Largest pixel count an image may have; larger sizes raise "out-of-range".
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

struct ImageRec final : GcObject {
  int64_t width, height;
  std::vector<uint8_t> pixels;   // width * height * 4, zero-filled (opaque black)
  ImageRec(int64_t w, int64_t h);
  void trace(Marker&) override {}
  size_t extra_bytes() const override { return pixels.size(); }
};

// A width or height of 0 or less becomes 1; too large raises "out-of-range".
ImageRec* image_new(int64_t w, int64_t h);

}  // namespace nv
