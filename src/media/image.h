// Image records: width x height pixels of four bytes (red, green, blue,
// transparency = 255 - alpha), row by row from the top-left corner, and the
// codecs that turn encoded image data into records and records into PNG.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "core/gc.h"
#include "core/value.h"

namespace nv {

// Largest pixel count an image may have (8192 x 8192, 256 MiB of pixels).
// The constructor raises "out-of-range" beyond it; the decoders refuse such
// images (a 30-byte header must not claim gigabytes) and answer none.
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
// Largest blank image the decoders make for data that did not decode but
// whose header names a size (2048 x 2048, 16 MiB of pixels).
constexpr int64_t kMaxFallbackPixels = int64_t(1) << 22;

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

// ---- codecs (media/codec.cpp) ---------------------------------------------------

// Decodes PNG, JPEG, GIF (first frame), BMP, PSD or TGA data into a new
// image! in `out`. When decoding fails but the data starts with a PNG, GIF,
// BMP or JPEG header naming a size (at most kMaxFallbackPixels), `out` is a
// blank (opaque black) image of that size. False, with `out` untouched, for
// anything else: a header declaring more pixels than its data can hold is
// refused before any pixel buffer is made. Never raises.
bool image_decode(std::string_view bytes, Value& out);
// Decoding alone, without the blank-image fallback.
bool image_decode_strict(std::string_view bytes, Value& out);
// The size a recognisable header names (the fallback's rule), or false.
bool image_sniff_size(std::string_view bytes, int64_t& w, int64_t& h);

// Encodes an image! (or a record) as a PNG file's bytes: 8-bit RGBA, one IDAT
// chunk deflated at level 6. False when the value holds no pixels.
bool image_encode_png(const Value& img, std::string& out);
bool image_encode_png(const ImageRec* img, std::string& out);

}  // namespace nv
