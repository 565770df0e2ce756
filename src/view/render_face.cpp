// Software rendering of a face tree into an image!. Each face is painted
// into its own buffer in layers (colour, gradient, image, draw block, edge,
// text) and then its pane's faces are rendered the same way and composed on
// top at their offsets. Every loop is cut to the target first; sizes come
// from pairs of any magnitude, so offsets are clipped in 128-bit arithmetic.
#include "view/render_face.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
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
#include "syntax/mold.h"
#include "view/bitmap_font.h"
#include "view/face_text.h"
#include "view/fonts.h"
#include "view/draw.h"
#include "view/draw_raster.h"
#include "view/effects.h"
#include "view/face_fields.h"
#include "view/view_trace.h"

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

// An image's pixels after emboss (when asked) and the effect pipeline; the
// image's own pixels when neither changes anything.
struct EffectedImage {
  const uint8_t* px = nullptr;
  int64_t w = 0, h = 0;
  PixelBuf embossed, effected;

  bool make(const Value& img, const Value& effect, bool emboss) {
    Surface src = surface_of(img.img);
    if (src.empty()) return false;
    px = src.pixels;
    w = img.img->width;
    h = img.img->height;
    if (emboss) {
      embossed.width = w;
      embossed.height = h;
      embossed.bytes.assign(px, px + size_t(w) * size_t(h) * 4);
      emboss_pixels(embossed.bytes.data(), w, h);
      px = embossed.bytes.data();
    }
    if (apply_effects(px, w, h, effect, effected)) {
      px = effected.bytes.data();
      w = effected.width;
      h = effected.height;
    }
    return true;
  }
};

// The image layer: effects applied to a copy, drawn onto a fresh transparent
// layer of the face's size (at the negated crop offset at its own size, or
// stretched), then composed onto the face.
void paint_image(const Surface& s, const Value& img, const Value& effect) {
  EffectedImage e;
  if (!e.make(img, effect, has_word(effect, face_syms().emboss))) return;
  const uint8_t* px = e.px;
  int64_t iw = e.w, ih = e.h;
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

// One line of bitmap text centred horizontally in a box of width w whose
// left edge is at x0, top at row y.
void centred_line(const Surface& s, PixRect clip, int64_t x0, int64_t w, std::string_view line, int64_t y,
                  int scale, Rgb c) {
  __int128 x = (__int128(w) - __int128(6) * scale * __int128(line.size())) / 2;
  if (x < 0) x = 0;
  bitmap_text(s, sat64(x0 + x), y, line, scale, c, clip);
}

// The face's text in the bitmap font, centred in the w x h box whose
// top-left corner is (x0, y0) of s, drawn inside clip only.
void paint_text(const Surface& s, PixRect clip, int64_t x0, int64_t y0, int64_t w, int64_t h, const Value& face) {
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
  int64_t y = sat64(__int128(y0) + std::max<int64_t>((h - 8 * scale) / 2, 0));
  if (text.type == TypeId::String) {
    centred_line(s, clip, x0, w, text_of(text), y, scale, c);
    return;
  }
  const Value* v = value_at(text);
  for (int64_t i = 0, k = remaining(text); i < k && __int128(y) < __int128(y0) + h; i++) {
    if (v[i].type != TypeId::String) continue;
    centred_line(s, clip, x0, w, text_of(v[i]), y, scale, c);
    y = sat64(__int128(y) + 9 * scale);
  }
}
void paint_text(const Surface& s, const Value& face) { paint_text(s, s.bounds(), 0, 0, s.width, s.height, face); }

// Calls a face's handler (an iterated pane, a redraw) with the arguments
// it declares, under an error frame: an error is reported on one line and
// the call counts as failed.
bool call_handler(const Value& fn, std::initializer_list<Value> args, Value& out) {
  if (fn.type != TypeId::Function && fn.type != TypeId::Native) return false;
  StackMark mark;
  CurrentContext cc(g_current);
  Pending saved = g_pending;
  int slots_n = std::max(fn.fn->nslots, 0);
  Value* cell = stack_push(2 + std::max<int64_t>(slots_n, int64_t(args.size())));
  cell[0] = fn;
  Value* slots = cell + 2;
  int k = 0;
  for (const Value& a : args) slots[k++] = a;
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

// `pane face n` for an iterated pane.
bool call_pane(const Value& fn, const Value& face, int64_t n, Value& out) {
  return call_handler(fn, {face, make_integer(n)}, out);
}

void render_onto(const Value& face, const Surface& s, int depth, Walk& walk);

// Renders a sub-face into a buffer of its own size and composes it at its
// offset. Faces too large for an image are skipped.
void render_sub(const Surface& s, const Value& sub, int depth, Walk& walk) {
  if (sub.type != TypeId::Object || walk.visited >= kRenderFaceCap) return;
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
  render_onto(sub, bs, depth, walk);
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
  paint_text(s, face);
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

// ---- window canvases ---------------------------------------------------------
//
// A canvas paints straight into the window's buffer: each face is a Place,
// the part of the buffer it may touch (its clip) and where its top-left
// corner falls. Layers, in order: colour, gradient, arrow, draw block, edge
// (one pixel, inset by one), image, text, then the faces of its pane one
// inside the other while the paint depth is below kCanvasDepth. Each
// sub-face is clipped to its own rectangle and to its parent's.

struct Place {
  Surface s;          // the whole window buffer
  PixRect clip;       // what this face may touch, cut to s
  int64_t ox, oy;     // the face's top-left corner in s
};

// The face rectangle (x0, y0)-(x1, y1) in s, cut to the clip.
PixRect place_rect(const Place& p, __int128 x0, __int128 y0, __int128 x1, __int128 y1) {
  auto cut = [](__int128 v, int lo, int hi) { return int(std::clamp<__int128>(v, lo, hi)); };
  return {cut(p.ox + x0, p.clip.x0, p.clip.x1), cut(p.oy + y0, p.clip.y0, p.clip.y1),
          cut(p.ox + x1, p.clip.x0, p.clip.x1), cut(p.oy + y1, p.clip.y0, p.clip.y1)};
}

void place_fill(const Place& p, __int128 x0, __int128 y0, __int128 x1, __int128 y1, Rgb c) {
  PixRect r = place_rect(p, x0, y0, x1, y1);
  if (!r.empty()) fill_rect(p.s, r, c);
}

// Source over of src (sw x sh) at face point (x, y) at its own size.
void place_blend(const Place& p, const uint8_t* src, int64_t sw, int64_t sh, int64_t x, int64_t y) {
  Surface view = sub_surface(p.s, p.clip);
  if (view.empty()) return;
  compose_at(view, src, sw, sh, sat64(__int128(p.ox) + x - p.clip.x0), sat64(__int128(p.oy) + y - p.clip.y0));
}

// Source over of src stretched to the face rectangle (0, 0)-(w, h), each
// pixel sampling the source pixel under its centre.
void place_blend_stretched(const Place& p, const uint8_t* src, int64_t sw, int64_t sh, int64_t w, int64_t h) {
  PixRect r = place_rect(p, 0, 0, w, h);
  if (r.empty() || w <= 0 || h <= 0) return;
  for (int y = r.y0; y < r.y1; y++) {
    __int128 fy = __int128(y) - p.oy;
    int64_t sy = int64_t((2 * fy + 1) * sh / (2 * __int128(h)));
    const uint8_t* srow = src + size_t(sy) * size_t(sw) * 4;
    uint8_t* d = p.s.at(r.x0, y);
    for (int x = r.x0; x < r.x1; x++, d += 4) {
      __int128 fx = __int128(x) - p.ox;
      blend_over(d, srow + size_t((2 * fx + 1) * sw / (2 * __int128(w))) * 4);
    }
  }
}

// The options a canvas reads from its effect block.
struct CanvasOptions {
  bool fit = false, tile = false, emboss = false;
  bool gradient = false, arrow = false;
  Rgb g1, g2, arrow_color;
  double arrow_size = 0.7, arrow_angle = 0;
};

bool number_of(const Value& v, double& out) {
  if (v.type == TypeId::Integer) out = double(v.i);
  else if (v.type == TypeId::Decimal) out = v.d;
  else return false;
  return true;
}

CanvasOptions canvas_options(const Value& effect) {
  CanvasOptions o;
  if (effect.type != TypeId::Block) return o;
  const Value* v = value_at(effect);
  int64_t n = remaining(effect);
  auto is = [](const Value& x, const char* w) {
    return x.type == TypeId::Word && canon(x.word.sym) == canon(intern(w));
  };
  for (int64_t i = 0; i < n; i++) {
    const Value& e = v[i];
    if (e.type != TypeId::Word) continue;
    if (is(e, "fit")) {
      o.fit = true;
    } else if (is(e, "tile") || is(e, "tile-view")) {
      o.tile = true;
    } else if (is(e, "emboss")) {
      o.emboss = true;
    } else if (is(e, "colorize")) {
      i++;
    } else if (is(e, "gradient")) {
      int64_t k = i + 1;
      if (k < n && v[k].type == TypeId::Pair) k++;
      Rgb a, b;
      if (k + 1 < n && read_color(v[k], a) && read_color(v[k + 1], b)) {
        o.gradient = true;
        o.g1 = a;
        o.g2 = b;
      }
    } else if (is(e, "arrow")) {
      o.arrow = true;
      o.arrow_color = Rgb{0, 0, 0};
      int64_t k = i + 1;
      if (k < n && read_color(v[k], o.arrow_color)) k++;
      double x;
      if (k < n && number_of(v[k], x)) {
        o.arrow_size = x > 1 ? x / 100 : x;
        k++;
      }
      if (k + 1 < n && is(v[k], "rotate") && number_of(v[k + 1], x)) o.arrow_angle = x;
    }
  }
  return o;
}

// Rounds half away from zero, saturated to +-2^40 (far outside any canvas).
int64_t round_coord(double v) {
  if (!(v == v)) return 0;
  v = std::clamp(v, -1099511627776.0, 1099511627776.0);
  return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

// An aliased polygon, filled (pixels whose centres lie inside, alternate
// rule) and outlined with a one-pixel pen, both in c; points in s.
void aliased_polygon(const Surface& s, PixRect clip, const int64_t* xs, const int64_t* ys, int n, Rgb c) {
  int64_t lo = ys[0], hi = ys[0];
  for (int i = 1; i < n; i++) lo = std::min(lo, ys[i]), hi = std::max(hi, ys[i]);
  int y0 = int(std::max<int64_t>(lo, clip.y0)), y1 = int(std::min<int64_t>(hi, clip.y1 - 1));
  std::vector<double> cross;
  for (int y = y0; y <= y1; y++) {
    double cy = y + 0.5;
    cross.clear();
    for (int i = 0; i < n; i++) {
      int j = (i + 1) % n;
      double ya = double(ys[i]), yb = double(ys[j]);
      if ((ya <= cy && yb > cy) || (yb <= cy && ya > cy))
        cross.push_back(double(xs[i]) + (cy - ya) * double(xs[j] - xs[i]) / (yb - ya));
    }
    std::sort(cross.begin(), cross.end());
    for (size_t k = 0; k + 1 < cross.size(); k += 2) {
      int64_t a = int64_t(std::ceil(cross[k] - 0.5)), b = int64_t(std::ceil(cross[k + 1] - 0.5));
      PixRect r = intersect({int(std::clamp<int64_t>(a, clip.x0, clip.x1)), y,
                             int(std::clamp<int64_t>(b, clip.x0, clip.x1)), y + 1}, clip);
      if (!r.empty()) fill_rect(s, r, c);
    }
  }
  for (int i = 0; i < n; i++) {
    int j = (i + 1) % n;
    raster::thick_line(s, clip, xs[i], ys[i], xs[j], ys[j], 1, c);
  }
}

// The arrow option: seven points around the centre in units of
// s = min(w, h) * size / 2, pointing up, turned by the angle.
void paint_arrow(const Place& p, int64_t w, int64_t h, const CanvasOptions& o) {
  static const double kPts[7][2] = {{-0.2, 0.9}, {0.2, 0.9},  {0.2, -0.15}, {0.5, -0.15},
                                    {0, -0.9},   {-0.5, -0.15}, {-0.2, -0.15}};
  double unit = double(std::min(w, h)) * o.arrow_size / 2;
  double a = std::fmod(o.arrow_angle, 360.0) * 3.14159265358979323846 / 180.0;
  double ca = std::cos(a), sa = std::sin(a), cx = double(w) / 2, cy = double(h) / 2;
  int64_t xs[7], ys[7];
  for (int i = 0; i < 7; i++) {
    double x = kPts[i][0] * unit, y = kPts[i][1] * unit;
    xs[i] = round_coord(cx + x * ca - y * sa) + p.ox;
    ys[i] = round_coord(cy + x * sa + y * ca) + p.oy;
  }
  aliased_polygon(p.s, p.clip, xs, ys, 7, o.arrow_color);
}

// The image layer of a canvas: emboss, the effect pipeline, then cropped,
// fitted, centred, stretched or tiled.
void canvas_image(const Place& p, int64_t w, int64_t h, const Value& img, const Value& effect,
                  const CanvasOptions& o) {
  EffectedImage e;
  if (!e.make(img, effect, o.emboss)) return;
  const uint8_t* px = e.px;
  int64_t iw = e.w, ih = e.h;
  int64_t cx, cy;
  if (crop_offset(effect, cx, cy)) {
    place_blend(p, px, iw, ih, sat64(-__int128(cx)), sat64(-__int128(cy)));
  } else if (o.tile) {
    // Only the tiles that meet the clip.
    PixRect r = place_rect(p, 0, 0, w, h);
    if (r.empty()) return;
    int64_t fx0 = r.x0 - p.ox, fy0 = r.y0 - p.oy, fx1 = r.x1 - p.ox, fy1 = r.y1 - p.oy;
    for (int64_t y = fy0 / ih * ih; y < fy1 && y < h; y += ih)
      for (int64_t x = fx0 / iw * iw; x < fx1 && x < w; x += iw) place_blend(p, px, iw, ih, x, y);
  } else if (!o.fit && (iw > w || ih > h)) {
    place_blend(p, px, iw, ih, (w - iw) / 2, (h - ih) / 2);
  } else {
    place_blend_stretched(p, px, iw, ih, w, h);
  }
}

struct CanvasWalk {
  int64_t visited = 0;
};

void paint_canvas_face(const Place& p, const Value& face, int64_t w, int64_t h, bool text_kind, int depth,
                       CanvasWalk& walk);

// A sub-face S of the face painted at p (whose size is pw x ph).
void paint_sub_face(const Place& p, int64_t pw, int64_t ph, const Value& sub, int depth, CanvasWalk& walk) {
  const FaceSyms& fs = face_syms();
  if (view_debug()) {
    Value t = face_get(sub, fs.text);
    std::string text = is_text(t.type) ? std::string(text_of(t)) : "?";
    Value sz = face_get(sub, fs.size), off = face_get(sub, fs.offset);
    view_trace("[child-draw] depth=%d text=%s pane=%d size=%s off=%s\n", depth, text.c_str(),
               int(face_get(sub, fs.pane).type), sz.type == TypeId::Pair ? mold_text(sz).c_str() : "?",
               off.type == TypeId::Pair ? mold_text(off).c_str() : "?");
  }
  if (sub.type != TypeId::Object || walk.visited >= kRenderFaceCap) return;
  Value vis = face_get(sub, fs.visible);
  if (vis.type == TypeId::Logic && vis.i == 0) return;
  int64_t w, h, ox = 0, oy = 0;
  if (!get_pair(face_get(sub, fs.size), w, h) || w <= 0 || h <= 0) return;
  get_pair(face_get(sub, fs.offset), ox, oy);
  if (ox >= pw || oy >= ph) return;
  Rooted keep(sub);
  Value feel = face_get(sub, intern("feel"));
  Value redraw = face_get(feel, intern("redraw"));
  if (redraw.type == TypeId::Function || redraw.type == TypeId::Native) {
    Value out;
    call_handler(redraw, {sub, make_word(TypeId::Word, intern("draw")), make_integer(0)}, out);
    // The handler may have changed the face: read it again.
    if (!get_pair(face_get(sub, fs.size), w, h) || w <= 0 || h <= 0) return;
    ox = oy = 0;
    get_pair(face_get(sub, fs.offset), ox, oy);
  }
  Place q = p;
  q.ox = sat64(__int128(p.ox) + ox);
  q.oy = sat64(__int128(p.oy) + oy);
  q.clip = place_rect(p, ox, oy, __int128(ox) + w, __int128(oy) + h);
  if (q.clip.empty()) {
    walk.visited++;
    return;
  }
  paint_canvas_face(q, sub, w, h, true, depth, walk);
}

void paint_canvas_face(const Place& p, const Value& face, int64_t w, int64_t h, bool text_kind, int depth,
                       CanvasWalk& walk) {
  walk.visited++;
  const FaceSyms& fs = face_syms();
  Rooted effect(face_get(face, fs.effect));
  CanvasOptions o = canvas_options(effect.v);
  Rgb c;
  if (read_color(face_get(face, fs.color), c)) place_fill(p, 0, 0, w, h, c);
  if (o.gradient) {
    PixRect r = place_rect(p, 0, 0, w, h);
    for (int y = r.y0; y < r.y1; y++) {
      int64_t row = y - p.oy;
      uint32_t t = h > 1 ? uint32_t(std::clamp<__int128>(__int128(row) * 255 / (h - 1), 0, 255)) : 0;
      Rgb g{uint8_t((o.g1.r * (255 - t) + o.g2.r * t) / 255), uint8_t((o.g1.g * (255 - t) + o.g2.g * t) / 255),
            uint8_t((o.g1.b * (255 - t) + o.g2.b * t) / 255)};
      fill_rect(p.s, {r.x0, y, r.x1, y + 1}, g);
    }
  }
  if (o.arrow) paint_arrow(p, w, h, o);
  Value blk;
  if (find_draw_block(effect.v, blk) && image_size_ok(w, h) && !place_rect(p, 0, 0, w, h).empty()) {
    // The draw block runs on an image of the face's size, blended on.
    Rooted keep(blk);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
    if (buf) {
      Surface ds{buf.get(), int(w), int(h), w * 4};
      fill_transparent(ds);
      draw_block(ds, blk);
      place_blend(p, buf.get(), w, h, 0, 0);
    }
  }
  Value edge = face_get(face, fs.edge);
  int64_t ex, ey;
  if (edge.type == TypeId::Object && get_pair(face_get(edge, fs.size), ex, ey) && (ex > 0 || ey > 0)) {
    Rgb ec = color_of(face_get(edge, fs.color), Rgb{110, 120, 130});
    // The outline of (1, 1)-(w - 1, h - 1): its last row and column are w - 2, h - 2.
    if (w >= 3 && h >= 3) {
      place_fill(p, 1, 1, w - 1, 2, ec);
      place_fill(p, 1, h - 2, w - 1, h - 1, ec);
      place_fill(p, 1, 1, 2, h - 1, ec);
      place_fill(p, w - 2, 1, w - 1, h - 1, ec);
    }
  }
  Value img = face_get(face, fs.image);
  if (img.type == TypeId::Image) canvas_image(p, w, h, img, effect.v, o);
  // Canvas text in the face's font (to image! keeps the bitmap font).
  if (text_kind) paint_canvas_text(p.s, p.clip, p.ox, p.oy, face, w, h);
  if (depth >= kCanvasDepth) return;
  Rooted pane(face_get(face, fs.pane));
  if (pane.v.type == TypeId::Object) {
    paint_sub_face(p, w, h, pane.v, depth + 1, walk);
  } else if (pane.v.type == TypeId::Block) {
    for (int64_t i = 0; i < remaining(pane.v) && walk.visited < kRenderFaceCap; i++)
      paint_sub_face(p, w, h, *value_at(pane.v, i), depth + 1, walk);
  } else if (pane.v.type == TypeId::Function || pane.v.type == TypeId::Native) {
    for (int64_t n = 1; n <= 600 && walk.visited < kRenderFaceCap; n++) {
      Rooted sub(make_none());
      bool ok = call_pane(pane.v, face, n, sub.v);
      if (view_debug()) {
        Value t = face_get(sub.v, fs.text);
        Value sz = face_get(sub.v, fs.size), off = face_get(sub.v, fs.offset);
        view_trace("[pane-draw] id=%d ok=%d type=%d text=%s size=%s off=%s\n", int(n), int(ok), int(sub.v.type),
                   is_text(t.type) ? std::string(text_of(t)).c_str() : "?",
                   sz.type == TypeId::Pair ? mold_text(sz).c_str() : "?",
                   off.type == TypeId::Pair ? mold_text(off).c_str() : "?");
      }
      if (!ok || sub.v.type != TypeId::Object) break;
      paint_sub_face(p, w, h, sub.v, depth + 1, walk);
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


}  // namespace nv

namespace nv {

void paint_canvas(const Value& face, bool text_kind, int64_t w, int64_t h, const Surface& target, int64_t x,
                  int64_t y) {
  if (face.type != TypeId::Object || w < 1 || h < 1 || target.empty()) return;
  Place p{target, {}, x, y};
  p.clip = target.bounds();
  p.clip = place_rect(p, 0, 0, w, h);
  if (p.clip.empty()) return;
  CanvasWalk walk;
  paint_canvas_face(p, face, w, h, text_kind, 0, walk);
}

void paint_button(const Surface& s, PixRect r, const Value& face, bool pressed, bool disabled) {
  PixRect full = r;   // the text is centred in the whole button, even when cut
  r = intersect(r, s.bounds());
  if (r.empty()) return;
  const FaceSyms& fs = face_syms();
  Rgb fc = color_of(face_get(face, fs.color), Rgb{212, 208, 200});
  Rgb frame{110, 120, 130}, hi{218, 221, 223}, lo{55, 60, 65};
  Value edge = face_get(face, fs.edge);
  if (read_color(face_get(edge, fs.color), frame)) {
    hi = {uint8_t((frame.r + 765) / 4), uint8_t((frame.g + 765) / 4), uint8_t((frame.b + 765) / 4)};
    lo = {uint8_t(frame.r / 2), uint8_t(frame.g / 2), uint8_t(frame.b / 2)};
  }
  Rgb tc = color_of(face_get(face_get(face, fs.font), fs.color));
  if (disabled) {
    fc = {uint8_t(2 * fc.r / 3), uint8_t(2 * fc.g / 3), uint8_t(2 * fc.b / 3)};
    tc = {120, 120, 120};
  } else if (pressed) {
    fc = {uint8_t(3 * fc.r / 4), uint8_t(3 * fc.g / 4), uint8_t(3 * fc.b / 4)};
  }
  fill_rect(s, r, fc);
  // The outer ring in the frame colour.
  fill_rect(s, {r.x0, r.y0, r.x1, r.y0 + 1}, frame);
  fill_rect(s, {r.x0, r.y1 - 1, r.x1, r.y1}, frame);
  fill_rect(s, {r.x0, r.y0, r.x0 + 1, r.y1}, frame);
  fill_rect(s, {r.x1 - 1, r.y0, r.x1, r.y1}, frame);
  // The inner ring: top and left lit, bottom and right in shadow.
  PixRect in{r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
  if (!in.empty()) {
    fill_rect(s, {in.x0, in.y1 - 1, in.x1, in.y1}, lo);
    fill_rect(s, {in.x1 - 1, in.y0, in.x1, in.y1}, lo);
    fill_rect(s, {in.x0, in.y0, in.x1 - 1, in.y0 + 1}, hi);
    fill_rect(s, {in.x0, in.y0, in.x0 + 1, in.y1 - 1}, hi);
  }
  paint_button_text(s, full, face, tc);
}

}  // namespace nv
