// Image codecs: decoding through stb_image (compiled here, limited to PNG,
// JPEG, GIF, BMP, PSD and TGA), the blank-image fallback for data whose
// header survives, and the PNG writer (zlib at level 6, one IDAT chunk).
//
// Decoded data is untrusted: the size the header claims is checked against
// the image cap *before* stb_image allocates anything for it, and a decoder
// failure is an ordinary `false`, never an error.
#include <zlib.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include "media/image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS (1 << 24)
// Damaged JPEG data can make the decoder use a Huffman table that no DHT
// segment filled (its decoder state is allocated, not cleared): stb_image's
// working memory is zeroed when allocated, so such a table reads the same
// way every time instead of depending on what the heap held before. The
// decoder's internal asserts (one of them reachable with such data) must not
// abort the interpreter: a damaged image fails to decode, its bounds checks
// stay.
#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(p, size) realloc(p, size)
#define STBI_FREE(p) free(p)
#define STBI_ASSERT(x) ((void)0)
// stb_image's PSD reader undoes the white matte of partly transparent
// pixels with a float-to-byte cast that overflows on hostile data, and its
// JPEG bit reader shifts by 32 once a damaged stream has run its bit count
// below zero (in both cases the value is garbage, nothing else happens); the
// sanitizer is told to let those checks go inside the decoder. GCC's
// undefined-behaviour sanitizer does not include the float check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("float-cast-overflow", "shift"))), apply_to = function)
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb_image.h>
#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace nv {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
unsigned le16(const uint8_t* p) { return unsigned(p[1]) << 8 | p[0]; }

// Frees stb_image's buffer on every way out.
struct StbPixels {
  unsigned char* p = nullptr;
  ~StbPixels() { stbi_image_free(p); }
};

Value image_value(ImageRec* r) {
  Value v = make_none();
  v.type = TypeId::Image;
  v.img = r;
  return v;
}

void put_be32(std::string& out, uint32_t n) {
  for (int s = 24; s >= 0; s -= 8) out += char(uint8_t(n >> s));
}

// One PNG chunk: length, type, data, and the CRC-32 of type and data.
void put_chunk(std::string& out, const char type[4], const uint8_t* data, size_t n) {
  put_be32(out, uint32_t(n));
  out.append(type, 4);
  if (n) out.append(reinterpret_cast<const char*>(data), n);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (n) crc = crc32(crc, data, uInt(n));
  put_be32(out, uint32_t(crc));
}

// The stb_image in use trusts a JPEG Huffman table's 16 code counts, whose
// sum may reach 4080, and writes that many entries into 257-entry arrays. A
// table is refused here before the decoder sees it: every FF C4 pair in the
// data is read as stb_image would read a DHT segment there (table by table,
// bytes past the end counting as 0), and data holding a table of more than
// 256 codes is not handed to the decoder at all. Checking every position,
// not only those a marker walk would reach, leaves no way round the check.
bool jpeg_tables_sane(const uint8_t* p, size_t n) {
  auto at = [&](size_t k) -> unsigned { return k < n ? p[k] : 0; };
  for (size_t k = 0; k + 1 < n; k++) {
    if (p[k] != 0xFF || p[k + 1] != 0xC4) continue;
    long left = long(at(k + 2) << 8 | at(k + 3)) - 2;
    size_t q = k + 4;
    while (left > 0) {
      unsigned codes = 0;
      for (int i = 1; i <= 16; i++) codes += at(q + size_t(i));
      if (codes > 256) return false;
      q += 17 + codes;
      left -= long(17 + codes);
    }
  }
  return true;
}

// Compressed data cannot unpack to more pixels than this many per byte (at
// one bit per pixel, deflate's best ratio is about 1032 bytes, 8256 pixels,
// per byte of PNG data; LZW and JPEG give less), plus a floor for tiny files.
constexpr int64_t kPixelsPerCompressedByte = 8256;
constexpr int64_t kPixelFloor = int64_t(1) << 16;

// False when the pixels a header declares cannot be in data of this length:
// uncompressed TGA, BMP and PSD need every pixel's bytes; run-length TGA and
// PSD at least one byte per 128 pixels (a packet and its value); any other
// format is held to the compressed ratio. Checked before stb_image makes its
// buffer, so a 21-byte header cannot cost seconds and half a gigabyte.
bool size_fits_data(const uint8_t* p, size_t n, int64_t w, int64_t h) {
  int64_t pixels = w * h, len = int64_t(n);
  auto le32s = [&](size_t k) { return k + 4 <= n ? int64_t(le32(p + k)) : -1; };
  auto be32s = [&](size_t k) { return k + 4 <= n ? int64_t(be32(p + k)) : -1; };
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
    int64_t offset = le32s(10), header = le32s(14), bits = -1, compression = 0;
    if (header == 12 && n >= 26) bits = le16(p + 24);
    else if (header >= 40 && n >= 34) bits = le16(p + 28), compression = le32s(30);
    if (bits > 0 && offset >= 0 && (compression == 0 || compression == 3 || compression == 6)) {
      int64_t row = (w * bits + 31) / 32 * 4;
      return offset + row * h <= len;
    }
  } else if (n >= 26 && std::memcmp(p, "8BPS", 4) == 0) {
    int64_t channels = be16(p + 12), depth = be16(p + 22);
    size_t k = 26;
    for (int section = 0; section < 3; section++) {
      int64_t skip = be32s(k);
      if (skip < 0 || skip > len) return false;
      k += 4 + size_t(skip);
    }
    if (k + 2 > n) return false;
    unsigned compression = be16(p + k);
    int64_t rest = len - int64_t(k) - 2;
    if (compression == 0) return pixels * channels * std::max<int64_t>(depth / 8, 1) <= rest;
    if (compression == 1) return pixels * channels <= rest * 128;
  } else if (n >= 18 && !(p[0] == 137 || p[0] == 0xFF || std::memcmp(p, "GIF8", 4) == 0)) {
    // TGA has no signature: what is left is read as its 18-byte header.
    int64_t bytes_pp = (p[16] + 7) / 8, type = p[2];
    int64_t colour_map = p[1] ? int64_t(le16(p + 5)) * ((p[7] + 7) / 8) : 0;
    int64_t body = len - 18 - p[0] - colour_map;
    if (type >= 1 && type <= 3) return pixels * std::max<int64_t>(bytes_pp, 1) <= body;
    if (type >= 9 && type <= 11) return pixels <= body * 128;
  }
  return pixels <= kPixelFloor + len * kPixelsPerCompressedByte;
}

}  // namespace

bool image_sniff_size(std::string_view bytes, int64_t& w, int64_t& h) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  if (n > 10 && std::memcmp(p, "GIF8", 4) == 0) {
    w = le16(p + 6); h = le16(p + 8);
    return true;
  }
  if (n >= 25 && p[0] == 137 && std::memcmp(p + 1, "PNG", 3) == 0) {
    w = be32(p + 16); h = be32(p + 20);
    return true;
  }
  if (n > 26 && p[0] == 'B' && p[1] == 'M') {
    w = int32_t(le32(p + 18));
    h = int32_t(le32(p + 22));
    if (h < 0) h = -h;   // a top-down bitmap
    return true;
  }
  if (n >= 2 && p[0] == 255 && p[1] == 216) {
    for (size_t k = 2; k + 9 < n;) {
      if (p[k] != 255) { k++; continue; }
      uint8_t m = p[k + 1];
      if (m >= 192 && m <= 195) {
        h = be16(p + k + 5); w = be16(p + k + 7);
        return true;
      }
      unsigned len = be16(p + k + 2);
      if (len < 2) return false;
      k += len + 2;
    }
  }
  return false;
}

bool image_decode_strict(std::string_view bytes, Value& out) {
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return false;
  const auto* p = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = int(bytes.size()), w = 0, h = 0, comp = 0;
  if (p[0] == 0xFF && !jpeg_tables_sane(p, bytes.size())) return false;
  if (!stbi_info_from_memory(p, len, &w, &h, &comp) || w < 1 || h < 1 || !image_size_ok(w, h) ||
      !size_fits_data(p, bytes.size(), w, h))
    return false;
  StbPixels px;
  px.p = stbi_load_from_memory(p, len, &w, &h, &comp, 4);
  if (!px.p || w < 1 || h < 1 || !image_size_ok(w, h)) return false;
  ImageRec* r = image_new(w, h);
  uint8_t* d = r->pixels.data();
  std::memcpy(d, px.p, r->pixels.size());
  for (size_t k = 0; k < r->pixels.size(); k += 4) {
    uint8_t alpha = d[k + 3];
    if (alpha == 0) d[k] = d[k + 1] = d[k + 2] = 0;
    d[k + 3] = uint8_t(255 - alpha);
  }
  out = image_value(r);
  return true;
}

bool image_decode(std::string_view bytes, Value& out) {
  if (image_decode_strict(bytes, out)) return true;
  int64_t w = 0, h = 0;
  if (!image_sniff_size(bytes, w, h) || !image_size_ok(w, h)) return false;
  // Data that did not decode is damaged or cut short: the blank image its
  // header names is held to a lower cap than a decoded one.
  if (w * h > kMaxFallbackPixels) return false;
  out = image_value(image_new(w, h));
  return true;
}

bool image_encode_png(const ImageRec* img, std::string& out) {
  out.clear();
  if (!img || img->width < 1 || img->height < 1 || img->width > INT32_MAX || img->height > INT32_MAX ||
      img->pixels.size() != size_t(img->width * img->height * 4))
    return false;
  size_t w = size_t(img->width), h = size_t(img->height), row = 1 + w * 4;
  std::string raw(row * h, '\0');
  const uint8_t* src = img->pixels.data();
  for (size_t y = 0; y < h; y++) {
    uint8_t* d = reinterpret_cast<uint8_t*>(raw.data()) + y * row;
    d[0] = 0;   // filter type None
    for (size_t x = 0; x < w; x++, src += 4) {
      d[1 + x * 4] = src[0];
      d[2 + x * 4] = src[1];
      d[3 + x * 4] = src[2];
      d[4 + x * 4] = uint8_t(255 - src[3]);
    }
  }
  uLongf zn = compressBound(uLong(raw.size()));
  std::string z(size_t(zn), '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 6) != Z_OK || zn > 0x7FFFFFFF)
    return false;
  static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  out.append(reinterpret_cast<const char*>(kSignature), 8);
  uint8_t ihdr[13];
  for (int k = 0; k < 4; k++) {
    ihdr[k] = uint8_t(uint32_t(w) >> (24 - 8 * k));
    ihdr[4 + k] = uint8_t(uint32_t(h) >> (24 - 8 * k));
  }
  ihdr[8] = 8;    // bit depth
  ihdr[9] = 6;    // colour type: truecolour with alpha
  ihdr[10] = 0;   // deflate
  ihdr[11] = 0;   // adaptive filtering
  ihdr[12] = 0;   // no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_chunk(out, "IDAT", reinterpret_cast<const uint8_t*>(z.data()), size_t(zn));
  put_chunk(out, "IEND", nullptr, 0);
  return true;
}

bool image_encode_png(const Value& img, std::string& out) {
  if (img.type != TypeId::Image) { out.clear(); return false; }
  return image_encode_png(img.img, out);
}

}  // namespace nv
