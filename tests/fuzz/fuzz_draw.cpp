// Fuzz target: random draw blocks on small images. The bytes are read as a
// program that builds a block of command words, keywords and arguments of
// every datatype the dialect reads (small and huge pairs and numbers, tuples,
// strings, images, blocks, none), with a stroke-width and transform mix that
// reaches far outside the image. The block runs on an image of up to 64x64,
// sometimes a sub-view of a larger one; nothing may crash, overrun, hit
// undefined behaviour or write outside the view.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "core/gc.h"
#include "core/series.h"
#include "core/symbols.h"
#include "media/image.h"
#include "fuzz_input.h"
#include "view/draw.h"
#include "view/surface.h"

namespace {

const char* const kWords[] = {
    "pen", "fill-pen", "line-width", "color", "flood", "emboss", "line", "box", "polygon", "circle",
    "ellipse", "triangle", "curve", "spline", "image", "gradient", "text", "font", "translate", "scale",
    "rotate", "skew", "clip", "push", "pop", "reset", "anti-alias", "line-cap", "line-join",
    "line-pattern", "arc", "none", "off", "closed", "round", "square", "center", "size", "unknown"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

struct Input : fuzz::ByteReader {
  // Mostly small coordinates, sometimes huge ones.
  int64_t coord() {
    uint8_t k = byte();
    if (k < 200) return int64_t(int8_t(byte())) - 10 + (k & 63);
    if (k < 240) return int64_t(int16_t(byte() << 8 | byte()));
    return i64();
  }
  double dec() {
    switch (byte() % 6) {
      case 0: return 0.5;
      case 1: return 1e300;
      case 2: return -1e300;
      case 3: return 1e-300;
      case 4: return double(int8_t(byte())) / 7.0;
      default: {
        double d;
        int64_t v = i64();
        std::memcpy(&d, &v, sizeof d);
        return d == d ? d : 0.0;   // the language has no NaN decimals
      }
    }
  }
};

nv::Value small_image(Input& in) { return fuzz::small_image(in, 6); }

nv::Value build_block(Input& in, int depth) {
  nv::Value blk = nv::make_block(16);
  int count = 0;
  while (in.n && count++ < 64) {
    uint8_t op = in.byte();
    nv::Value v;
    switch (op % 12) {
      case 0: case 1: case 2: case 3:
        v = nv::make_word(nv::TypeId::Word, kWords[in.byte() % kWordCount]);
        break;
      case 4: case 5: v = nv::make_pair(in.coord(), in.coord()); break;
      case 6: v = nv::make_integer(in.coord()); break;
      case 7: v = nv::make_decimal(in.dec()); break;
      case 8: {
        uint8_t b[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        v = nv::make_tuple(b, 3 + (op >> 7));
        break;
      }
      case 9: {
        static const char* const kTexts[] = {"", "!", "Hi there\nline 2", "\x01\xff~ "};
        v = nv::make_string(kTexts[in.byte() % 4]);
        break;
      }
      case 10: v = (op & 16) ? small_image(in) : nv::make_none(); break;
      default:
        if (depth < 2) v = build_block(in, depth + 1);
        else v = nv::make_logic(op & 1);
        break;
    }
    nv::series_append_value(blk.ser.s, v);
  }
  return blk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    nv::symbols_init();
    return true;
  }();
  (void)ready;
  Input in{{data, size}};
  int w = 1 + in.byte() % 64, h = 1 + in.byte() % 64;
  bool sub = in.byte() & 1;
  // A sub-view sits inside a larger image with a border that must not change.
  nv::Value img = nv::make_image(sub ? w + 4 : w, sub ? h + 4 : h);
  std::memset(img.img->pixels.data(), 0x5A, img.img->pixels.size());
  nv::Surface s = nv::surface_of(img.img);
  if (sub) s = nv::sub_surface(s, {2, 2, 2 + w, 2 + h});
  nv::Value block = build_block(in, 0);
  nv::draw_block(s, block);
  if (sub) {
    nv::Surface all = nv::surface_of(img.img);
    for (int y = 0; y < all.height; y++)
      for (int x = 0; x < all.width; x++)
        if ((x < 2 || y < 2 || x >= 2 + w || y >= 2 + h) && all.at(x, y)[0] != 0x5A) __builtin_trap();
  }
  nv::gc_collect();
  return 0;
}
