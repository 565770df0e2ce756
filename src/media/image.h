// The image codecs: encoded image data into image records (core/image.h) and
// records into PNG.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "core/image.h"
#include "core/value.h"

namespace nv {

// Largest blank image the decoders make for data that did not decode but
// whose header names a size (2048 x 2048, 16 MiB of pixels).
constexpr int64_t kMaxFallbackPixels = int64_t(1) << 22;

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
