// Software rendering of a face tree into an image!. Each face is painted
// into its own buffer in layers (colour, gradient, image, draw block, edge,
// text) and then its pane's faces are rendered the same way and composed on
// top at their offsets. Every loop is cut to the target first; sizes come
// from pairs of any magnitude, so offsets are clipped in 128-bit arithmetic.
#include "view/render_face.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/stack.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "media/image.h"
#include "view/bitmap_font.h"
#include "view/face_text.h"
#include "view/fonts.h"
#include "view/draw.h"
#include "view/effects.h"
#include "view/face_fields.h"

namespace nv {

namespace {

// One to-image walk. A face that its tree reaches more than once at the same
// depth (a pane that lists a face several times, or holds its own face)
// renders the same pixels each time as long as no script code runs, so its
// first rendering is kept and composed again: a face listed eight times in
// its own pane costs one rendering per depth instead of 8^depth. Any call of
// an iterated pane forgets what was kept, since script code may change the
// tree.
struct Walk {
  int64_t visited = 0;        // faces rendered or composed again so far
  int64_t pixels = 0;         // pixels of sub-faces rendered or composed again so far
  uint64_t script_calls = 0;  // iterated-pane calls so far
  bool canvas = false;        // painting a window canvas: sub-faces with visible? false are skipped
  bool top_text = true;       // a canvas paints its own face's text (not sliders and progress bars)
  std::unordered_map<uint64_t, uint8_t> reached;   // (face, depth) -> times reached, at most 2
  struct Kept {
    int64_t w, h;
    std::unique_ptr<uint8_t[]> px;
  };
  std::unordered_map<uint64_t, Kept> kept;
  static uint64_t key(const Value& face, int depth) {
    return uint64_t(uintptr_t(face.obj)) << 4 | uint64_t(depth);
  }
};

// Counts how often the walk reaches each (face, depth) through panes that
// are blocks or objects (iterated panes are not called here); each pair is
// explored once, so the count is linear in the distinct pairs.
void note_reached(const Value& face, int depth, Walk& walk) {
  if (face.type != TypeId::Object || int64_t(walk.reached.size()) >= kRenderFaceCap) return;
  uint8_t& n = walk.reached[Walk::key(face, depth)];
  if (n++ > 0) {
    n = 2;
    return;
  }
  if (depth >= kRenderDepth) return;
  Value pane = face_get(face, face_syms().pane);
  if (pane.type == TypeId::Object) {
    note_reached(pane, depth + 1, walk);
  } else if (pane.type == TypeId::Block) {
    for (int64_t i = 0, k = remaining(pane); i < k; i++) note_reached(*value_at(pane, i), depth + 1, walk);
  }
}

void fill_transparent(const Surface& s) {
  for (int y = 0; y < s.height; y++) {
    uint8_t* p = s.row(y);
    for (int x = 0; x < s.width; x++, p += 4) {
      p[0] = p[1] = p[2] = 0;
      p[3] = 255;
    }
  }
}

// The size a face renders at: its size pair (an axis of 0 or less takes the
// image's size when it has one), 1x1 without a pair, each axis at least 1.
void render_size(const Value& face, int64_t& w, int64_t& h) {
  const FaceSyms& fs = face_syms();
  w = h = 1;
  if (!get_pair(face_get(face, fs.size), w, h)) {
    w = h = 1;
    return;
  }
  Value img = face_get(face, fs.image);
  if ((w <= 0 || h <= 0) && img.type == TypeId::Image) {
    w = img.img->width;
    h = img.img->height;
  }
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
}

// Source over of `src` (sw x sh) placed at (dx, dy) of `dst` at its own size.
void compose_at(const Surface& dst, const uint8_t* src, int64_t sw, int64_t sh, int64_t dx, int64_t dy) {
  __int128 x0 = std::max<__int128>(dx, 0), y0 = std::max<__int128>(dy, 0);
  __int128 x1 = std::min<__int128>(__int128(dx) + sw, dst.width), y1 = std::min<__int128>(__int128(dy) + sh, dst.height);
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = int64_t(y0); y < int64_t(y1); y++) {
    const uint8_t* s = src + (size_t(y - dy) * size_t(sw) + size_t(int64_t(x0) - dx)) * 4;
    uint8_t* d = dst.at(int(x0), int(y));
    for (int64_t x = int64_t(x0); x < int64_t(x1); x++, s += 4, d += 4) blend_over(d, s);
  }
}

// Source over of `src` stretched to the whole of `dst`, each destination
// pixel sampling the source pixel under its centre.
void compose_stretched(const Surface& dst, const uint8_t* src, int64_t sw, int64_t sh) {
  std::vector<int64_t> col(size_t(dst.width));
  for (int x = 0; x < dst.width; x++) col[size_t(x)] = (int64_t(2 * x + 1) * sw) / (2 * int64_t(dst.width));
  for (int y = 0; y < dst.height; y++) {
    int64_t sy = (int64_t(2 * y + 1) * sh) / (2 * int64_t(dst.height));
    const uint8_t* srow = src + size_t(sy) * size_t(sw) * 4;
    uint8_t* d = dst.row(y);
    for (int x = 0; x < dst.width; x++, d += 4) blend_over(d, srow + size_t(col[size_t(x)]) * 4);
  }
}

// The `gradient` option of an effect block: the word, an optional pair
// (skipped), then two tuples.
bool find_gradient(const Value& effect, Rgb& c1, Rgb& c2) {
  if (effect.type != TypeId::Block) return false;
  Sym g = canon(face_syms().gradient);
  const Value* v = value_at(effect);
  for (int64_t i = 0, n = remaining(effect); i < n; i++) {
    if (v[i].type != TypeId::Word || canon(v[i].word.sym) != g) continue;
    int64_t k = i + 1;
    if (k < n && v[k].type == TypeId::Pair) k++;
    if (k + 1 < n && read_color(v[k], c1) && read_color(v[k + 1], c2)) return true;
  }
  return false;
}

bool has_word(const Value& effect, Sym name) {
  if (effect.type != TypeId::Block) return false;
  Sym c = canon(name);
  const Value* v = value_at(effect);
  for (int64_t i = 0, n = remaining(effect); i < n; i++)
    if (v[i].type == TypeId::Word && canon(v[i].word.sym) == c) return true;
  return false;
}

// Rows r = 0 .. h-1 mixed by t = r 255 / (h - 1), opaque.
void paint_gradient(const Surface& s, Rgb c1, Rgb c2) {
  for (int y = 0; y < s.height; y++) {
    uint32_t t = s.height > 1 ? uint32_t(int64_t(y) * 255 / (s.height - 1)) : 0;
    Rgb c{uint8_t((c1.r * (255 - t) + c2.r * t) / 255), uint8_t((c1.g * (255 - t) + c2.g * t) / 255),
          uint8_t((c1.b * (255 - t) + c2.b * t) / 255)};
    fill_rect(s, {0, y, s.width, y + 1}, c);
  }
}

// The image layer: effects applied to a copy, drawn onto a fresh transparent
// layer of the face's size (at the negated crop offset at its own size, or
// stretched), then composed onto the face.
void paint_image(const Surface& s, const Value& img, const Value& effect) {
  ImageRec* rec = img.img;
  Surface src = surface_of(rec);
  if (src.empty()) return;
  const uint8_t* px = src.pixels;
  int64_t iw = rec->width, ih = rec->height;
  PixelBuf embossed, effected;
  if (has_word(effect, face_syms().emboss)) {
    embossed.width = iw;
    embossed.height = ih;
    embossed.bytes.assign(px, px + size_t(iw) * size_t(ih) * 4);
    emboss_pixels(embossed.bytes.data(), iw, ih);
    px = embossed.bytes.data();
  }
  if (apply_effects(px, iw, ih, effect, effected)) {
    px = effected.bytes.data();
    iw = effected.width;
    ih = effected.height;
  }
  std::vector<uint8_t> layer(size_t(s.width) * size_t(s.height) * 4);
  Surface ls{layer.data(), s.width, s.height, int64_t(s.width) * 4};
  fill_transparent(ls);
  int64_t cx, cy;
  if (crop_offset(effect, cx, cy)) compose_at(ls, px, iw, ih, sat64(-__int128(cx)), sat64(-__int128(cy)));
  else compose_stretched(ls, px, iw, ih);
  compose_at(s, layer.data(), s.width, s.height, 0, 0);
}

// The draw block of an effect: `draw` followed by a block, or by a word
// whose value is one; or an effect object whose `draw` field is a block.
bool find_draw_block(const Value& effect, Value& blk) {
  Sym d = face_syms().draw;
  if (effect.type == TypeId::Object) {
    blk = face_get(effect, d);
    return blk.type == TypeId::Block;
  }
  if (effect.type != TypeId::Block) return false;
  Sym dc = canon(d);
  const Value* v = value_at(effect);
  for (int64_t i = 0, n = remaining(effect); i + 1 < n; i++) {
    if (v[i].type != TypeId::Word || canon(v[i].word.sym) != dc) continue;
    const Value& x = v[i + 1];
    if (x.type == TypeId::Block) {
      blk = x;
      return true;
    }
    if (x.type == TypeId::Word || x.type == TypeId::GetWord || x.type == TypeId::LitWord) {
      Value* p = lookup_word(x);
      if (!p && g_root) p = ctx_lookup(g_root, x.word.sym);
      if (p && p->type == TypeId::Block) {
        blk = *p;
        return true;
      }
    }
  }
  return false;
}

void paint_edge(const Surface& s, const Value& face) {
  const FaceSyms& fs = face_syms();
  Value edge = face_get(face, fs.edge);
  Rgb c;
  int64_t ex, ey;
  if (edge.type != TypeId::Object || !read_color(face_get(edge, fs.color), c) ||
      !get_pair(face_get(edge, fs.size), ex, ey) || (ex <= 0 && ey <= 0))
    return;
  fill_rect(s, {0, 0, s.width, 1}, c);
  fill_rect(s, {0, s.height - 1, s.width, s.height}, c);
  fill_rect(s, {0, 0, 1, s.height}, c);
  fill_rect(s, {s.width - 1, 0, s.width, s.height}, c);
}

// One line of bitmap text centred horizontally at row y.
void centred_line(const Surface& s, std::string_view line, int64_t y, int scale, Rgb c) {
  __int128 x = (__int128(s.width) - __int128(6) * scale * __int128(line.size())) / 2;
  if (x < 0) x = 0;
  bitmap_text(s, int64_t(x), y, line, scale, c);
}

void paint_text(const Surface& s, const Value& face) {
  const FaceSyms& fs = face_syms();
  Value text = face_get(face, fs.text);
  if (text.type != TypeId::String && text.type != TypeId::Block) return;
  Value font = face_get(face, fs.font);
  Value size = face_get(font, fs.size);
  int64_t n = -1;
  if (size.type == TypeId::Integer) n = size.i;
  else if (size.type == TypeId::Decimal && size.d == size.d) n = size.d >= 1e18 ? INT64_MAX : size.d <= -1e18 ? -1 : int64_t(size.d);
  int scale = n < 5 ? 1 : int(std::min<int64_t>(n >= 100 ? 8 : (n + 4) / 9, 8));
  Rgb c = color_of(face_get(font, fs.color));
  int64_t y = std::max<int64_t>((int64_t(s.height) - 8 * scale) / 2, 0);
  if (text.type == TypeId::String) {
    centred_line(s, text_of(text), y, scale, c);
    return;
  }
  const Value* v = value_at(text);
  for (int64_t i = 0, k = remaining(text); i < k && y < s.height; i++) {
    if (v[i].type != TypeId::String) continue;
    centred_line(s, text_of(v[i]), y, scale, c);
    y += 9 * scale;
  }
}

// `pane face n` for an iterated pane, under an error frame: the error is
// reported on one line and ends the iteration.
bool call_pane(const Value& fn, const Value& face, int64_t n, Value& out) {
  StackMark mark;
  CurrentContext cc(g_current);
  Pending saved = g_pending;
  int slots_n = std::max(fn.fn->nslots, 0);
  Value* cell = stack_push(2 + std::max(slots_n, 2));
  cell[0] = fn;
  Value* slots = cell + 2;
  slots[0] = face;
  slots[1] = make_integer(n);
  try {
    call_value(cell[1], cell[0], slots, slots_n);
    g_pending = saved;
    out = cell[1];
    return true;
  } catch (ScriptError&) {
    g_error.flag = false;
    g_pending = saved;
    std::string line = "** Vora event error: ";
    line += g_error.id ? *g_error.id : "?";
    line += " ";
    line += g_error.arg1 ? *g_error.arg1 : "";
    write_diagnostic(line + "\n");
    return false;
  }
}

void render_onto(const Value& face, const Surface& s, int depth, Walk& walk);

// Renders a sub-face into a buffer of its own size and composes it at its
// offset. Faces too large for an image are skipped.
void render_sub(const Surface& s, const Value& sub, int depth, Walk& walk) {
  if (sub.type != TypeId::Object || walk.visited >= kRenderFaceCap) return;
  if (walk.canvas) {
    Value vis = face_get(sub, face_syms().visible);
    if (vis.type == TypeId::Logic && vis.i == 0) return;
  }
  Rooted keep(sub);   // an iterated pane's answer is referred to by nothing else
  int64_t w, h;
  render_size(sub, w, h);
  if (!image_size_ok(w, h)) return;
  int64_t ox = 0, oy = 0;
  get_pair(face_get(sub, face_syms().offset), ox, oy);
  // Nothing of it can show: only the walk's count changes.
  if (__int128(ox) >= s.width || __int128(oy) >= s.height || __int128(ox) + w <= 0 || __int128(oy) + h <= 0) {
    walk.visited++;
    return;
  }
  uint64_t key = Walk::key(sub, depth);
  auto kept = walk.kept.find(key);
  if (kept != walk.kept.end()) {
    if (walk.pixels + w * h > kRenderPixelCap) return;
    walk.pixels += w * h;
    walk.visited++;
    compose_at(s, kept->second.px.get(), kept->second.w, kept->second.h, ox, oy);
    return;
  }
  if (walk.pixels + w * h > kRenderPixelCap) return;
  walk.pixels += w * h;
  // Not cleared first: render_onto writes every pixel.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
  if (!buf) return;
  Surface bs{buf.get(), int(w), int(h), w * 4};
  uint64_t calls = walk.script_calls;
  {
    TextOriginShift shift(ox, oy);
    render_onto(sub, bs, depth, walk);
  }
  compose_at(s, buf.get(), w, h, ox, oy);
  auto r = walk.reached.find(key);
  if (walk.script_calls == calls && r != walk.reached.end() && r->second > 1)
    walk.kept[key] = Walk::Kept{w, h, std::move(buf)};
}

void render_onto(const Value& face, const Surface& s, int depth, Walk& walk) {
  walk.visited++;
  const FaceSyms& fs = face_syms();
  Value effect = face_get(face, fs.effect);
  Rgb c;
  if (read_color(face_get(face, fs.color), c)) fill_rect(s, s.bounds(), c);
  else fill_transparent(s);
  Rgb g1, g2;
  if (find_gradient(effect, g1, g2)) paint_gradient(s, g1, g2);
  Value img = face_get(face, fs.image);
  if (img.type == TypeId::Image) paint_image(s, img, effect);
  Value blk;
  if (find_draw_block(effect, blk)) draw_block(s, blk);
  paint_edge(s, face);
  // Window canvases show text in the face's font, laid out as canvas text;
  // `to image!` draws it with the bitmap font.
  if (!walk.canvas) paint_text(s, face);
  else if (depth > 0 || walk.top_text) paint_canvas_text(s, face, s.width, s.height);
  if (depth >= kRenderDepth) return;
  Rooted pane(face_get(face, fs.pane));
  if (pane.v.type == TypeId::Object) {
    render_sub(s, pane.v, depth + 1, walk);
  } else if (pane.v.type == TypeId::Block) {
    for (int64_t i = 0; i < remaining(pane.v) && walk.visited < kRenderFaceCap; i++)
      render_sub(s, *value_at(pane.v, i), depth + 1, walk);
  } else if (pane.v.type == TypeId::Function || pane.v.type == TypeId::Native) {
    for (int64_t n = 1; n <= 600 && walk.visited < kRenderFaceCap; n++) {
      Value sub;
      walk.script_calls++;
      walk.kept.clear();
      bool ok = call_pane(pane.v, face, n, sub);
      if (!ok || sub.type != TypeId::Object) break;
      render_sub(s, sub, depth + 1, walk);
    }
  }
}

}  // namespace

Value render_face(const Value& face) {
  if (face.type != TypeId::Object) return make_none();
  int64_t w, h;
  render_size(face, w, h);
  if (!image_size_ok(w, h)) return make_none();
  Rooted img(make_image(w, h));
  Walk walk;
  note_reached(face, 0, walk);
  render_onto(face, surface_of(img.v.img), 0, walk);
  return img.v;
}

void render_face_over(const Value& face, int64_t w, int64_t h, const Surface& target, int64_t x, int64_t y,
                      bool with_text) {
  if (face.type != TypeId::Object || w < 1 || h < 1 || !image_size_ok(w, h) || target.empty()) return;
  if (__int128(x) >= target.width || __int128(y) >= target.height || __int128(x) + w <= 0 || __int128(y) + h <= 0)
    return;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
  if (!buf) return;
  Surface bs{buf.get(), int(w), int(h), w * 4};
  Walk walk;
  walk.canvas = true;
  walk.top_text = with_text;
  note_reached(face, 0, walk);
  {
    TextOriginShift shift(x, y);
    render_onto(face, bs, 0, walk);
  }
  compose_at(target, buf.get(), w, h, x, y);
}

}  // namespace nv
