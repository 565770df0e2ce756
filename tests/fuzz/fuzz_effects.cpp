// Fuzz target: faces rendered to images and the text-layout questions. The
// bytes are read as a program that builds a face (size, colour, image,
// effect block with pipeline words, crop, emboss, gradient and a draw block,
// edge, text string or block, font, para, a pane of such faces that may list
// the face itself) with small and huge numbers and values of every kind the
// readers see; the face is rendered with to image!'s renderer and measured
// with size-text, caret-to-offset, offset-to-caret and textinfo. Nothing may
// crash, overrun or hit undefined behaviour.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "core/context.h"
#include "core/gc.h"
#include "core/series.h"
#include "core/symbols.h"
#include "media/image.h"
#include "fuzz_input.h"
#include "view/render_face.h"
#include "view/text_layout.h"

namespace {

const char* const kWords[] = {"flip", "rotate", "invert", "blur", "sharpen", "luma", "multiply", "grayscale",
                              "key", "colorize", "crop", "emboss", "gradient", "draw", "fit", "tile", "other"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

struct Input : fuzz::ByteReader {
  // Mostly small numbers, sometimes huge ones.
  int64_t num() {
    uint8_t k = byte();
    if (k < 200) return int64_t(int8_t(byte()));
    if (k < 240) return int64_t(int16_t(byte() << 8 | byte()));
    return i64();
  }
  double dec() {
    switch (byte() % 5) {
      case 0: return 1e300;
      case 1: return -1e300;
      case 2: return 9.3e18;
      default: return double(int8_t(byte())) / 3.0;
    }
  }
};

nv::Value small_image(Input& in) { return fuzz::small_image(in, 12); }

nv::Value any_value(Input& in) {
  uint8_t op = in.byte();
  switch (op % 9) {
    case 0: return nv::make_pair(in.num(), in.num());
    case 1: return nv::make_integer(in.num());
    case 2: return nv::make_decimal(in.dec());
    case 3: {
      uint8_t b[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
      return nv::make_tuple(b, 3 + (op >> 7));
    }
    case 4: {
      static const char* const kTexts[] = {"", "!", "ab cd\tef\ngh  ij", "\x01\xff~ \t\t", "a\n\nb"};
      return nv::make_string(kTexts[in.byte() % 5]);
    }
    case 5: return small_image(in);
    case 6: return nv::make_logic(op & 16);
    case 7: return nv::make_word(nv::TypeId::Word, kWords[in.byte() % kWordCount]);
    default: return nv::make_none();
  }
}

nv::Value effect_block(Input& in) {
  nv::Value blk = nv::make_block(16);
  int count = 1 + in.byte() % 24;
  for (int k = 0; k < count && in.n; k++) {
    uint8_t op = in.byte();
    nv::Value v;
    if (op % 3 == 0) v = nv::make_word(nv::TypeId::Word, kWords[in.byte() % kWordCount]);
    else if (op % 17 == 1) v = nv::make_block(1);   // an empty draw block
    else v = any_value(in);
    nv::series_append_value(blk.ser.s, v);
  }
  return blk;
}

void set(nv::Context* c, const char* name, const nv::Value& v) { nv::ctx_append(c, nv::intern(name), v); }

nv::Value sub_object(Input& in, std::initializer_list<const char*> names) {
  nv::Value o = nv::make_object(nv::ctx_new(nullptr));
  for (const char* n : names)
    if (in.byte() & 1) set(o.obj, n, any_value(in));
  return o;
}

nv::Value make_face(Input& in, int depth, nv::Value self) {
  nv::Value f = nv::make_object(nv::ctx_new(nullptr));
  nv::Context* c = f.obj;
  uint8_t k = in.byte();
  // Mostly small faces; sometimes a size from the input. Sizes between
  // 256x256 and the image cap only slow the fuzzer down; larger ones render
  // as none at once and stay.
  nv::Value size = k < 220 ? nv::make_pair(1 + in.byte() % 40, 1 + in.byte() % 40) : any_value(in);
  if (size.type == nv::TypeId::Pair) {
    int64_t x = std::max<int64_t>(size.pair.x, 1), y = std::max<int64_t>(size.pair.y, 1);
    if (__int128(x) * y > 65536 && nv::image_size_ok(x, y)) size = nv::make_pair(x % 256, y % 256);
  }
  set(c, "size", size);
  set(c, "offset", nv::make_pair(in.num() % 50, in.num() % 50));
  if (in.byte() & 1) set(c, "color", any_value(in));
  if (in.byte() & 1) set(c, "image", small_image(in));
  if (in.byte() & 1) set(c, "effect", effect_block(in));
  if (in.byte() & 1) set(c, "edge", sub_object(in, {"color", "size"}));
  if (in.byte() & 1) set(c, "text", any_value(in));
  if (in.byte() & 1) set(c, "font", sub_object(in, {"size", "name", "color", "offset"}));
  if (in.byte() & 1) set(c, "para", sub_object(in, {"origin", "margin", "tabs", "wrap?"}));
  if (depth < 2 && (in.byte() & 1)) {
    nv::Value pane = nv::make_block(4);
    int n = in.byte() % 4;
    for (int i = 0; i < n; i++) {
      nv::Value sub = (in.byte() % 4 == 0 && self.type == nv::TypeId::Object) ? self : make_face(in, depth + 1, self);
      nv::series_append_value(pane.ser.s, sub);
    }
    set(c, "pane", pane);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    nv::symbols_init();
    // A word after `draw` is looked up in the current chain, then the root.
    nv::g_root = nv::g_current = nv::ctx_new(nullptr);
    nv::ctx_append(nv::g_root, nv::intern("flip"), nv::make_block(1));
    return true;
  }();
  (void)ready;
  Input in{{data, size}};
  nv::Value face = make_face(in, 0, nv::make_none());
  // Sometimes the face lists itself in its own pane too.
  if (in.byte() % 3 == 0) {
    nv::Value pane = nv::make_block(2);
    nv::series_append_value(pane.ser.s, face);
    nv::series_append_value(pane.ser.s, face);
    set(face.obj, "pane", pane);
  }
  nv::render_face(face);
  nv::size_text(face);
  nv::Value* t = nv::ctx_lookup(face.obj, nv::intern("text"));
  nv::Value pos = t && t->type == nv::TypeId::String ? nv::make_series(nv::TypeId::String, t->ser.s, in.num())
                                                       : nv::make_integer(in.num());
  nv::caret_to_offset(face, pos);
  nv::offset_to_caret(face, nv::make_pair(in.num(), in.num()));
  nv::Value info = nv::make_object(nv::ctx_new(nullptr));
  nv::textinfo(face, info, in.byte() & 1 ? pos : nv::make_integer(in.num()));
  nv::gc_collect();
  return 0;
}
