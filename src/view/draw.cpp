// The draw dialect: the draw state, the reader of command blocks, every
// command word, the curve builders, and the native `draw` (group
// natives_draw, its rows at the end of this file). The pixel work itself is
// in draw_raster.cpp.
//
// The state starts fresh on every run. Transforms replace each other (a
// `translate` after a `translate` keeps only the second); the clip is not
// transformed. Anti-aliased shapes map a point and add 0.5 on both axes, so
// integer coordinates fall on pixel centres; aliased ones round the mapped
// point to whole pixels (halves away from zero).
#include "view/draw.h"
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "media/image.h"
#include "view/bitmap_font.h"
#include "view/draw_raster.h"
#include "view/effects.h"

namespace nv {

using raster::Pt;

namespace {

// ---- words the dialect knows ------------------------------------------------

#define NV_DRAW_WORDS(X)                                                                            \
  X(pen, "pen") X(fill_pen, "fill-pen") X(line_width, "line-width") X(color, "color")             \
  X(flood, "flood") X(emboss, "emboss") X(line, "line") X(box, "box") X(polygon, "polygon")       \
  X(circle, "circle") X(ellipse, "ellipse") X(triangle, "triangle") X(curve, "curve")             \
  X(spline, "spline") X(image, "image") X(gradient, "gradient") X(text, "text") X(font, "font")   \
  X(translate, "translate") X(scale, "scale") X(rotate, "rotate") X(skew, "skew") X(clip, "clip") \
  X(push, "push") X(pop, "pop") X(reset, "reset") X(anti_alias, "anti-alias")                     \
  X(line_cap, "line-cap") X(line_join, "line-join") X(line_pattern, "line-pattern") X(arc, "arc")
// Argument words that commands test for; they match only in canonical form, as is_key compares.
#define NV_DRAW_KEYWORDS(X)                                                                          \
  X(none, "none") X(off, "off") X(false_, "false") X(closed, "closed") X(round, "round")           \
  X(square, "square") X(projecting, "projecting") X(center, "center") X(right, "right")            \
  X(middle, "middle") X(top, "top") X(bottom, "bottom") X(left, "left") X(size, "size")

// One value per word, in list order, so a value indexes Words::cmd; C_unknown stands for any other
// value.
enum Cmd {
#define NV_E(id, text) C_##id,
  NV_DRAW_WORDS(NV_E)
#undef NV_E
  C_count_,
  C_unknown = -1
};
enum Key {
#define NV_E(id, text) K_##id,
  NV_DRAW_KEYWORDS(NV_E)
#undef NV_E
  K_count_
};

// The dialect's words, interned once and kept canonical, so command_of and is_key can compare
// symbols directly.
struct Words {
  Sym cmd[C_count_];
  Sym key[K_count_];
  Words() {
    int i = 0;
#define NV_S(id, text) cmd[i++] = canon(intern(text));
    NV_DRAW_WORDS(NV_S)
#undef NV_S
    i = 0;
#define NV_S(id, text) key[i++] = canon(intern(text));
    NV_DRAW_KEYWORDS(NV_S)
#undef NV_S
  }
};
const Words& words() {
  // Built on first use, then shared by every run.
  static const Words w;
  return w;
}

// A linear scan of the command list; anything but a word is no command.
Cmd command_of(const Value& v) {
  if (v.type != TypeId::Word) return C_unknown;
  Sym c = canon(v.word.sym);
  const Words& w = words();
  for (int i = 0; i < C_count_; i++)
    if (w.cmd[i] == c) return Cmd(i);
  return C_unknown;
}
bool is_key(const Value& v, Key k) { return v.type == TypeId::Word && canon(v.word.sym) == words().key[k]; }
// `none` as a value or as the word.
bool is_none_arg(const Value& v) { return v.type == TypeId::None || is_key(v, K_none); }

// ---- numbers ------------------------------------------------------------------

// A decimal truncated to a whole number, saturated.
int64_t trunc_i64(double d) {
  // NaN gives 0 (only NaN is unequal to itself).
  if (!(d == d)) return 0;
  // Beyond about ±9.2e18 the result saturates instead of overflowing the cast.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return int64_t(d);
}
int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  // On overflow the sum sticks to the side of b's sign.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// ---- the draw state -------------------------------------------------------------

struct Transform {
  // Translation, scale per axis, and the rotation's cosine and sine.
  double tx = 0, ty = 0, sx = 1, sy = 1;
  double deg = 0, c = 1, s = 0;   // angle in whole degrees, reduced to [0, 360)
  void set_angle(double d) {
    // fmod keeps the sign, so a negative angle is shifted into [0, 360): -90 becomes 270, with c =
    // 0 and s = -1.
    d = std::fmod(d, 360.0);
    if (d < 0) d += 360;
    deg = d;
    // Quarter turns are exact.
    if (d == 0) { c = 1; s = 0; }
    else if (d == 90) { c = 0; s = 1; }
    else if (d == 180) { c = -1; s = 0; }
    else if (d == 270) { c = 0; s = -1; }
    else { c = std::cos(d * M_PI / 180); s = std::sin(d * M_PI / 180); }
  }
  Pt map(double x, double y) const {
    // Scale first, then rotate, then translate: at 90 degrees with sx = 2, (1, 0) becomes (0, 2)
    // plus the translation.
    double X = x * sx, Y = y * sy;
    return {c * X - s * Y + tx, s * X + c * Y + ty};
  }
};

struct Clip {
  bool on = false;
  // Both corners inclusive; area() adds one to the far corner.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // inclusive
};

// push and pop keep only the transform and the clip; pens, widths, fonts and patterns are not
// restored.
struct Saved {
  Transform t;
  Clip clip;
};

// A push beyond this depth is ignored.
constexpr size_t kMaxSaved = 32;
// At most this many numbers are read for a line pattern.
constexpr size_t kMaxPattern = 8;

// The draw state for one run together with its reading cursor p over [p, end).
struct Drawer {
  const Surface& s;
  // A fresh run starts with a white pen on, fill off, width 1, font size 12, anti-aliasing on and
  // butt caps.
  Rgb pen{255, 255, 255};
  bool pen_on = true;
  Rgb pen2;
  bool has_pen2 = false;
  Rgb fill{255, 255, 255};
  bool fill_on = false;
  int64_t line_width = 1;
  int64_t font_size = 12;
  bool aa = true;
  int cap = raster::CapButt;
  std::vector<double> pattern;
  Transform xf;
  Clip clip;
  std::vector<Saved> saved;
  // Coverage buffers; the second only for a patterned stroke's second colour.
  raster::Coverage cov, cov2;

  const Value* p;
  const Value* end;

  Drawer(const Surface& surf, const Value* b, const Value* e) : s(surf), p(b), end(e) {}

  // The pixels drawing may change: the surface, cut to the clip when it is on.
  PixRect area() const {
    PixRect r = s.bounds();
    if (!clip.on) return r;
    // Values are clamped to one pixel beyond the surface before the cast to int.
    auto cut = [](int64_t v, int64_t lo, int64_t hi) { return int(std::clamp(v, lo, hi)); };
    // The inclusive far corner becomes exclusive: a clip from 10x10 to 19x19 gives {10, 10, 20,
    // 20}.
    PixRect c{cut(clip.x0, -1, r.x1 + 1), cut(clip.y0, -1, r.y1 + 1), cut(add_sat(clip.x1, 1), -1, r.x1 + 1),
              cut(add_sat(clip.y1, 1), -1, r.y1 + 1)};
    return intersect(r, c);
  }

  Pt aa_point(const Value& v) const {
    Pt q = xf.map(double(v.pair.x), double(v.pair.y));
    return {q.x + 0.5, q.y + 0.5};
  }
  void pixel_point(const Value& v, int64_t& x, int64_t& y) const {
    Pt q = xf.map(double(v.pair.x), double(v.pair.y));
    x = raster::round_sat(q.x);
    y = raster::round_sat(q.y);
  }

  // ---- reading --------------------------------------------------------------
  bool more() const { return p < end; }
  bool next_is(TypeId t) const { return p < end && p->type == t; }
  // Copies and advances only when the type matches; otherwise the cursor stays.
  bool take(TypeId t, Value& out) {
    if (!next_is(t)) return false;
    out = *p++;
    return true;
  }
  // An integer or a decimal, as a double.
  bool take_number(double& d) {
    if (p >= end) return false;
    if (p->type == TypeId::Integer) d = double(p->i);
    else if (p->type == TypeId::Decimal) d = p->d;
    else return false;
    p++;
    return true;
  }
  // An integer!, or a decimal! truncated.
  bool take_whole(int64_t& n) {
    if (p >= end) return false;
    if (p->type == TypeId::Integer) n = p->i;
    else if (p->type == TypeId::Decimal) n = trunc_i64(p->d);
    else return false;
    p++;
    return true;
  }
  // Consecutive pairs up to limit; the first value that is not a pair stays for run.
  std::vector<Value> take_pairs(size_t limit = SIZE_MAX) {
    std::vector<Value> v;
    while (v.size() < limit && next_is(TypeId::Pair)) v.push_back(*p++);
    return v;
  }

  // ---- composing ---------------------------------------------------------------

  void fill_shape(const std::vector<Pt>& pts, bool convex) {
    // Nothing is filled with the fill pen off or fewer than three points.
    if (!fill_on || pts.size() < 3) return;
    if (!cov.begin(s, area())) return;
    // Convex outlines are rasterised directly, others with the nonzero winding rule.
    if (convex)
      cov.add_convex(pts.data(), int(pts.size()));
    else
      cov.add_nonzero(pts.data(), int(pts.size()));
    cov.compose(s, fill);
  }

  // Strokes the point list (closed: with the segment back to the first
  // point). A line pattern is used only with a second pen colour.
  void stroke(const std::vector<Pt>& pts, bool closed, bool patterned, Rgb colour) {
    // Widths below 0.01, so 0 and negatives, draw nothing.
    if (pts.empty() || !(double(line_width) >= 0.01)) return;
    const double w = double(line_width);
    // One point is a single zero-length segment from it to itself; a closed list has one segment
    // per point, an open one a segment less.
    size_t nseg = pts.size() == 1 ? 1 : closed ? pts.size() : pts.size() - 1;
    auto seg = [&](size_t i, Pt& a, Pt& b) {
      a = pts[i];
      b = pts.size() == 1 ? pts[0] : pts[(i + 1) % pts.size()];
    };
    PixRect ar = area();
    // The patterned path needs a pattern, a second pen colour and a caller that allows it.
    if (patterned && has_pen2 && !pattern.empty()) {
      raster::Dasher d(pattern);
      if (!cov.begin(s, ar)) return;
      if (d.fine()) {
        // Dashes shorter than 1/32 pixel: every pixel sees many whole cycles,
        // so each buffer's coverage is the stroke's coverage times its share
        // of the cycle. Rasterised once, whatever the number of dashes.
        for (size_t i = 0; i < nseg; i++) {
          Pt a, b;
          seg(i, a, b);
          if (std::hypot(b.x - a.x, b.y - a.y) > 0) raster::stroke_segment(cov, a, b, w, raster::CapButt);
        }
        // The second colour goes down first at the share the pen does not take, then the pen at
        // its share.
        cov.compose(s, pen2, float(1.0 - d.pen_share), false);
        // With the pen off only the second colour shows and the first buffer is emptied.
        if (pen_on)
          cov.compose(s, pen, float(d.pen_share));
        else
          cov.clear();
        return;
      }
      // Without the second buffer nothing is drawn, and the first is emptied.
      if (!cov2.begin(s, ar)) {
        cov.clear();
        return;
      }
      for (size_t i = 0; i < nseg; i++) {
        Pt a, b;
        seg(i, a, b);
        // Every segment goes through the dasher with both buffers.
        d.segment(cov, cov2, a, b, w, ar);
      }
      // The second colour's dashes go down before the pen's.
      cov2.compose(s, pen2);
      if (pen_on)
        cov.compose(s, pen);
      else
        cov.clear();
      return;
    }
    // An unpatterned stroke needs the pen on.
    if (!pen_on || !cov.begin(s, ar)) return;
    if (nseg == 1) {
      // A single segment with butt or square caps is one convex outline,
      // composed row by row with no buffer (most `line` commands).
      Pt a, b, q[4];
      seg(0, a, b);
      // When no quad comes back, the segment takes the general path below.
      if (raster::segment_quad(cov, a, b, w, cap, q)) {
        cov.paint_convex(s, q, 4, colour);
        return;
      }
    }
    for (size_t i = 0; i < nseg; i++) {
      Pt a, b;
      seg(i, a, b);
      // All segments go into one buffer, composed once after the loop.
      raster::stroke_segment(cov, a, b, w, cap);
    }
    cov.compose(s, colour);
  }

  // ---- curves -------------------------------------------------------------------

  static Pt mid(Pt a, Pt b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
  // A quadratic Bézier with control c, at a for t = 0 and at b for t = 1.
  static Pt quad(Pt a, Pt c, Pt b, double t) {
    double u = 1 - t;
    return {u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y};
  }
  // A cubic Bézier in Bernstein form with controls b and c.
  static Pt cubic(Pt a, Pt b, Pt c, Pt d, double t) {
    double u = 1 - t;
    double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
    return {k0 * a.x + k1 * b.x + k2 * c.x + k3 * d.x, k0 * a.y + k1 * b.y + k2 * c.y + k3 * d.y};
  }
  // A uniform Catmull-Rom piece: at p1 for t = 0 and at p2 for t = 1.
  static Pt catmull(Pt p0, Pt p1, Pt p2, Pt p3, double t) {
    double t2 = t * t, t3 = t2 * t;
    auto f = [&](double a, double b, double c, double d) {
      return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * b - a - 3 * c + d) * t3);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)};
  }

  static std::vector<Pt> curve_points(const std::vector<Pt>& P, bool spline, bool closed) {
    std::vector<Pt> out;
    const size_t n = P.size();
    // Three points on an open curve are one quadratic with the middle point as control, sampled 25
    // times.
    if (!spline && !closed && n == 3) {
      for (int i = 0; i <= 24; i++) out.push_back(quad(P[0], P[1], P[2], i / 24.0));
      return out;
    }
    // Four points on an open curve are one cubic.
    if (!spline && !closed && n == 4) {
      for (int i = 0; i <= 24; i++) out.push_back(cubic(P[0], P[1], P[2], P[3], i / 24.0));
      return out;
    }
    if (spline) {
      // Closed curves wrap the indices; open ones add a mirrored point past each end, such as 2·P0
      // - P1 before the first.
      auto at = [&](int64_t i) -> Pt {
        if (closed) return P[size_t(((i % int64_t(n)) + int64_t(n)) % int64_t(n))];
        if (i < 0) return {2 * P[0].x - P[1].x, 2 * P[0].y - P[1].y};
        if (i >= int64_t(n)) return {2 * P[n - 1].x - P[n - 2].x, 2 * P[n - 1].y - P[n - 2].y};
        return P[size_t(i)];
      };
      // 24 samples a piece, and the end point is added once after the loop.
      int64_t segs = closed ? int64_t(n) : int64_t(n) - 1;
      for (int64_t s = 0; s < segs; s++)
        for (int i = 0; i < 24; i++) out.push_back(catmull(at(s - 1), at(s), at(s + 1), at(s + 2), i / 24.0));
      out.push_back(closed ? P[0] : P[n - 1]);
      return out;
    }
    // A chain of quadratic pieces, one per point, from the midpoint with its
    // predecessor to the midpoint with its successor.
    Pt last{};
    // Two open points give a straight line: P0 to their midpoint with control P0, then the
    // midpoint to P1 with control P1.
    for (size_t i = 0; i < n; i++) {
      Pt a, b;
      if (closed) {
        a = mid(P[(i + n - 1) % n], P[i]);
        b = mid(P[i], P[(i + 1) % n]);
      } else {
        a = i == 0 ? P[0] : mid(P[i - 1], P[i]);
        b = i + 1 == n ? P[n - 1] : mid(P[i], P[i + 1]);
      }
      for (int k = 0; k < 24; k++) out.push_back(quad(a, P[i], b, k / 24.0));
      last = b;
    }
    out.push_back(last);
    return out;
  }

  // ---- commands -------------------------------------------------------------------

  void cmd_pen() {
    // Each pen command drops the second colour.
    has_pen2 = false;
    if (next_is(TypeId::Tuple)) {
      read_color(*p++, pen);
      pen_on = true;
      if (next_is(TypeId::Tuple)) {
        read_color(*p++, pen2);
        has_pen2 = true;
      } else if (more() && is_none_arg(*p)) {
        p++;
      }
    } else if (is_none_arg(*p)) {
      p++;
      pen_on = false;
      pen = {255, 255, 255};
    } else {
      // Any other argument turns on a black pen and is left for run to read.
      pen_on = true;
      pen = {};
    }
  }

  void cmd_fill_pen() {
    // The same rules as cmd_pen, without a second colour.
    if (next_is(TypeId::Tuple)) {
      read_color(*p++, fill);
      fill_on = true;
    } else if (is_none_arg(*p)) {
      p++;
      fill_on = false;
    } else {
      fill_on = true;
      fill = {};
    }
  }

  void cmd_color() {
    Rgb c{};
    // A tuple colour, else black with the argument left unread; the whole drawable area is filled.
    if (next_is(TypeId::Tuple)) read_color(*p++, c);
    fill_rect(s, area(), c);
  }

  void cmd_emboss() {
    if (s.empty()) return;
    // Rows with no gap between them (4 bytes a pixel) are embossed in place.
    if (s.stride == int64_t(s.width) * 4) {
      emboss_pixels(s.pixels, s.width, s.height);
      return;
    }
    // Otherwise the rows are copied into a packed buffer, embossed there and copied back.
    std::vector<uint8_t> tmp(size_t(s.width) * size_t(s.height) * 4);
    for (int y = 0; y < s.height; y++) std::copy_n(s.row(y), size_t(s.width) * 4, &tmp[size_t(y) * s.width * 4]);
    emboss_pixels(tmp.data(), s.width, s.height);
    for (int y = 0; y < s.height; y++) std::copy_n(&tmp[size_t(y) * s.width * 4], size_t(s.width) * 4, s.row(y));
  }

  void cmd_line() {
    std::vector<Value> v = take_pairs();
    if (v.empty()) return;
    // Anti-aliased: the pairs are one polyline, and a line pattern may apply.
    if (aa) {
      std::vector<Pt> pts;
      for (const Value& q : v) pts.push_back(aa_point(q));
      stroke(pts, false, true, pen);
      return;
    }
    PixRect ar = area();
    // Aliased: each consecutive pair is a separate thick line, so a single pair draws nothing.
    for (size_t i = 0; i + 1 < v.size(); i++) {
      int64_t x0, y0, x1, y1;
      pixel_point(v[i], x0, y0);
      pixel_point(v[i + 1], x1, y1);
      raster::thick_line(s, ar, x0, y0, x1, y1, line_width, pen);
    }
  }

  void cmd_box() {
    // A missing second corner defaults to 0x0.
    Value a, b = make_pair(0, 0);
    if (!take(TypeId::Pair, a)) return;
    take(TypeId::Pair, b);
    // The four corners go through the transform one by one, so a rotated box becomes a
    // quadrilateral; boxes are always aliased.
    Value corners[4] = {make_pair(a.pair.x, a.pair.y), make_pair(b.pair.x, a.pair.y), make_pair(b.pair.x, b.pair.y),
                        make_pair(a.pair.x, b.pair.y)};
    int64_t xs[4], ys[4];
    for (int i = 0; i < 4; i++) pixel_point(corners[i], xs[i], ys[i]);
    PixRect ar = area();
    // Filled first, then outlined in the pen colour.
    if (fill_on) raster::span_fill4(s, ar, xs, ys, fill);
    for (int i = 0; i < 4; i++) {
      int j = (i + 1) & 3;
      raster::thick_line(s, ar, xs[i], ys[i], xs[j], ys[j], line_width, pen);
    }
  }

  // Filled, then outlined as a closed stroke in the pen colour.
  void closed_shape(const std::vector<Value>& v, bool convex) {
    std::vector<Pt> pts;
    for (const Value& q : v) pts.push_back(aa_point(q));
    fill_shape(pts, convex);
    stroke(pts, true, true, pen);
  }

  void cmd_polygon() {
    std::vector<Value> v = take_pairs();
    if (v.size() < 3) return;
    closed_shape(v, false);
  }

  void cmd_triangle() {
    // Exactly three pairs; any further pairs are skipped by run as values that are not commands.
    std::vector<Value> v = take_pairs(3);
    if (v.size() < 3) return;
    closed_shape(v, true);
  }

  // A radius: a pair, or a number for both axes (a decimal truncated).
  bool take_radius(double& rx, double& ry) {
    if (next_is(TypeId::Pair)) {
      rx = double(p->pair.x);
      ry = double(p->pair.y);
      p++;
      return true;
    }
    int64_t r;
    if (!take_whole(r)) return false;
    rx = ry = double(r);
    return true;
  }

  void cmd_circle() {
    // A missing centre defaults to 0x0.
    Value c = make_pair(0, 0);
    take(TypeId::Pair, c);
    double rx, ry;
    if (!take_radius(rx, ry)) return;
    // Radii take the scale's magnitude; rotation is not applied, so the ellipse stays
    // axis-aligned.
    rx *= std::fabs(xf.sx);
    ry *= std::fabs(xf.sy);
    if (!aa) {
      int64_t cx, cy;
      pixel_point(c, cx, cy);
      raster::aliased_ellipse(s, area(), cx, cy, std::max<int64_t>(0, raster::trunc_sat(rx)),
                              std::max<int64_t>(0, raster::trunc_sat(ry)), fill_on, fill, pen);
      return;
    }
    double big = 2 * std::max(std::fabs(rx), std::fabs(ry));
    // About one vertex per pixel of diameter, between 32 and 720: radius 50 gives 100.
    int n = big >= 720 ? 720 : std::max(32, int(big));
    Pt o = aa_point(c);
    std::vector<Pt> pts(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
      double a = 2 * M_PI * k / n;
      pts[size_t(k)] = {o.x + rx * std::cos(a), o.y + ry * std::sin(a)};
    }
    fill_shape(pts, true);
    // A filled circle is outlined in its fill colour, never with the line pattern.
    stroke(pts, true, false, fill_on ? fill : pen);
  }

  void cmd_curve(bool spline) {
    bool closed = false;
    // An optional closed word.
    if (more() && is_key(*p, K_closed)) {
      closed = true;
      p++;
    }
    // A leading integer is read past and has no effect.
    if (next_is(TypeId::Integer)) p++;
    std::vector<Value> v = take_pairs();
    if (v.size() < 2) return;
    std::vector<Pt> P;
    for (const Value& q : v) P.push_back(aa_point(q));
    std::vector<Pt> pts = curve_points(P, spline, closed);
    // A closed curve's samples already return to the start, so the stroke is left open.
    if (closed) fill_shape(pts, false);
    stroke(pts, false, true, pen);
  }

  void cmd_arc() {
    Value c = make_pair(0, 0);
    take(TypeId::Pair, c);
    double rx, ry;
    if (!take_radius(rx, ry)) return;
    double begin = 0, sweep = 0;
    // A missing begin or sweep angle is 0.
    if (!take_number(begin)) begin = 0;
    if (!take_number(sweep)) sweep = 0;
    bool closed = false;
    if (more() && is_key(*p, K_closed)) {
      closed = true;
      p++;
    }
    rx *= std::fabs(xf.sx);
    ry *= std::fabs(xf.sy);
    double half = std::fabs(sweep) / 2;
    // Half the sweep in degrees, between 8 and 720 pieces: a sweep of 90 gives 45 pieces and 46
    // points.
    int n = half >= 720 ? 720 : std::max(8, int(half));
    Pt o = aa_point(c);
    std::vector<Pt> pts;
    pts.reserve(size_t(n) + 2);
    for (int k = 0; k <= n; k++) {
      // Angles reduced in double before the trigonometry, so a begin angle of
      // 1e300 still gives a point on the ellipse.
      double a = std::fmod(begin + sweep * k / n, 360.0) * M_PI / 180;
      pts.push_back({o.x + rx * std::cos(a), o.y + ry * std::sin(a)});
    }
    // A closed arc adds the centre, making a pie; the fill runs even for an open arc.
    if (closed) pts.push_back(o);
    fill_shape(pts, false);
    stroke(pts, closed, true, pen);
  }

  void cmd_image() {
    Value img;
    if (!take(TypeId::Image, img)) return;
    Value pos = make_pair(0, 0), size = make_pair(0, 0);
    take(TypeId::Pair, pos);
    bool sized = take(TypeId::Pair, size);
    ImageRec* r = img.img;
    // An image whose buffer is too short for its size is not drawn.
    if (!r || r->width <= 0 || r->height <= 0 || r->pixels.size() < size_t(r->width * r->height * 4)) return;
    auto axis = [&](bool given, int64_t v, int64_t own, double k) {
      // A size given and nonzero is used as it is; otherwise the image's own size times the
      // scale's magnitude, or its own size when that is below 1: width 40 with sx 0.5 gives 20,
      // with sx 0 gives 40.
      if (given && v != 0) return v;
      int64_t d = raster::trunc_sat(double(own) * std::fabs(k));
      return d < 1 ? own : d;
    };
    int64_t w = axis(sized, size.pair.x, r->width, xf.sx), h = axis(sized, size.pair.y, r->height, xf.sy);
    int64_t x, y;
    pixel_point(pos, x, y);
    // Drawing an image onto itself reads from a copy.
    std::vector<uint8_t> copy;
    const uint8_t* src = r->pixels.data();
    // The source is copied when the target surface lies inside its buffer.
    if (src == s.pixels || (s.pixels >= src && s.pixels < src + r->pixels.size())) {
      copy = r->pixels;
      src = copy.data();
    }
    raster::copy_image(s, area(), src, r->width, r->height, x, y, w, h);
  }

  void cmd_gradient() {
    // A leading pair is skipped.
    if (next_is(TypeId::Pair)) p++;
    // The pen and fill colours serve as defaults.
    Rgb c1 = pen, c2 = fill;
    auto colour = [&](Rgb& out) {
      if (next_is(TypeId::Tuple)) {
        read_color(*p++, out);
        return true;
      }
      if (more() && is_none_arg(*p)) {   // a colour that is not a tuple counts as black
        p++;
        out = {};
        return true;
      }
      return false;
    };
    // A second colour is read only after a first; it falls back to the fill colour again.
    if (colour(c1)) {
      c2 = fill;
      colour(c2);
    }
    PixRect ar = area();
    if (ar.empty()) return;
    const int64_t hh = s.height;
    for (int y = ar.y0; y < ar.y1; y++) {
      // The blend runs over the whole surface height, not the clip: with height 256, row 255 gets
      // t = 255, the second colour.
      uint32_t t = hh > 1 ? uint32_t(int64_t(y) * 255 / (hh - 1)) : 0;
      Rgb c{uint8_t((c1.r * (255 - t) + c2.r * t) / 255), uint8_t((c1.g * (255 - t) + c2.g * t) / 255),
            uint8_t((c1.b * (255 - t) + c2.b * t) / 255)};
      fill_rect(s, {ar.x0, y, ar.x1, y + 1}, c);
    }
  }

  void cmd_text() {
    // Alignment words are read past and have no effect.
    while (more() && (is_key(*p, K_center) || is_key(*p, K_right) || is_key(*p, K_middle) || is_key(*p, K_top) ||
                      is_key(*p, K_bottom) || is_key(*p, K_left)))
      p++;
    Value pos = make_pair(0, 0), str;
    take(TypeId::Pair, pos);
    if (!take(TypeId::String, str)) return;
    // A block after the string is skipped.
    if (next_is(TypeId::Block)) p++;
    // Size 12 gives (12 + 4) / 9 = 1 and 14 gives 2; the 128-bit sum cannot overflow.
    double base = font_size < 5 ? 1.0 : double((__int128(font_size) + 4) / 9);
    double k = std::round(base * std::fabs(xf.sx));
    // The scale is rounded after taking the scale's x magnitude, then kept within 1 to 8.
    int scale = k >= 8 ? 8 : k <= 1 ? 1 : int(k);
    int64_t x, y;
    pixel_point(pos, x, y);
    // The fill colour when the fill pen is on, else the pen colour.
    bitmap_text(s, x, y, text_of(str), scale, fill_on ? fill : pen, area());
  }

  void cmd_font() {
    if (next_is(TypeId::Integer)) {
      font_size = p++->i;
    } else if (next_is(TypeId::Block)) {
      const Value& b = *p++;
      Series* sr = b.ser.s;
      const Sym size_sym = words().key[K_size];
      // In a block, the first size: set-word followed by an integer sets the size.
      for (int64_t i = clamped_index(b); i + 1 < sr->length; i++) {
        const Value& v = sr->values[i];
        if (v.type == TypeId::SetWord && canon(v.word.sym) == size_sym && sr->values[i + 1].type == TypeId::Integer) {
          font_size = sr->values[i + 1].i;
          break;
        }
      }
    } else if (next_is(TypeId::Word)) {
      Sym name = p++->word.sym;
      // A word is looked up from the current context; only an object with an integer size field
      // sets the size.
      Value* v = g_current ? ctx_chain_lookup(g_current, name) : nullptr;
      if (v && v->type == TypeId::Object) {
        Value* sz = ctx_lookup(v->obj, words().key[K_size]);
        if (sz && sz->type == TypeId::Integer) font_size = sz->i;
      }
    }
  }

  void cmd_scale() {
    // A pair sets both factors; a number sets them alike.
    if (next_is(TypeId::Pair)) {
      xf.sx = double(p->pair.x);
      xf.sy = double(p->pair.y);
      p++;
      return;
    }
    int64_t n;
    if (take_whole(n)) {
      xf.sx = xf.sy = double(n);
    } else {
      // Any other argument resets the scale to 1 and is left for run.
      xf.sx = xf.sy = 1;
    }
  }

  void cmd_rotate() {
    if (next_is(TypeId::Integer)) {
      // An integer angle is taken modulo 360 before the reduction.
      xf.set_angle(double(p++->i % 360));
    } else if (next_is(TypeId::Decimal)) {
      double d = p++->d;
      xf.set_angle(std::trunc(std::fmod(d, 360.0)));   // whole degrees; fmod keeps the integer part
    } else {
      // Any other argument resets the angle and is left unread.
      xf.set_angle(0);
    }
  }

  void cmd_clip() {
    // The clip is on even when no pair follows.
    clip.on = true;
    Value o;
    if (!take(TypeId::Pair, o)) return;
    clip.x0 = o.pair.x;
    clip.y0 = o.pair.y;
    Value sz;
    if (take(TypeId::Pair, sz)) {
      clip.x1 = add_sat(clip.x0, sz.pair.x);
      clip.y1 = add_sat(clip.y0, sz.pair.y);
    }
  }

  void cmd_line_pattern() {
    pattern.clear();
    // none clears the pattern.
    if (more() && is_none_arg(*p)) {
      p++;
      return;
    }
    // Negative lengths are read as 0.
    double d;
    while (pattern.size() < kMaxPattern && take_number(d)) pattern.push_back(d > 0 ? d : 0);
  }

  void run() {
    while (p < end) {
      Cmd c = command_of(*p++);
      // Anything that is not a command word is skipped, so stray arguments are ignored.
      if (c == C_unknown) continue;
      // These commands have no required argument and still run at the end of the block.
      bool needs_arg = c != C_flood && c != C_emboss && c != C_push && c != C_pop && c != C_reset && c != C_clip &&
                       c != C_line && c != C_polygon && c != C_triangle && c != C_curve && c != C_spline &&
                       c != C_gradient;
      if (needs_arg && p >= end) return;   // a command short of its argument at the end ends the run
      switch (c) {
        case C_pen: cmd_pen(); break;
        case C_fill_pen: cmd_fill_pen(); break;
        case C_line_width: {
          int64_t n;
          line_width = take_whole(n) ? n : 1;
          break;
        }
        case C_color: cmd_color(); break;
        case C_flood: fill_rect(s, area(), fill_on ? fill : pen); break;
        case C_emboss: cmd_emboss(); break;
        case C_line: cmd_line(); break;
        case C_box: cmd_box(); break;
        case C_polygon: cmd_polygon(); break;
        case C_circle:
        case C_ellipse: cmd_circle(); break;
        case C_triangle: cmd_triangle(); break;
        case C_curve: cmd_curve(false); break;
        case C_spline: cmd_curve(true); break;
        case C_image: cmd_image(); break;
        case C_gradient: cmd_gradient(); break;
        case C_text: cmd_text(); break;
        case C_font: cmd_font(); break;
        case C_translate:
          if (next_is(TypeId::Pair)) {
            xf.tx = double(p->pair.x);
            xf.ty = double(p->pair.y);
            p++;
          }
          break;
        case C_scale: cmd_scale(); break;
        case C_rotate: cmd_rotate(); break;
        // The value after skew is dropped unread.
        case C_skew: p++; break;
        case C_clip: cmd_clip(); break;
        case C_push:
          // Pushes past kMaxSaved and pops on an empty stack are ignored.
          if (saved.size() < kMaxSaved) saved.push_back({xf, clip});
          break;
        case C_pop:
          if (!saved.empty()) {
            xf = saved.back().t;
            clip = saved.back().clip;
            saved.pop_back();
          }
          break;
        // Pens, widths, the font size and the line pattern stay as they are.
        case C_reset:
          xf = Transform{};
          clip = Clip{};
          saved.clear();
          aa = true;
          cap = raster::CapButt;
          break;
        case C_anti_alias:
          if (next_is(TypeId::Word)) {
            // off, false or none turn anti-aliasing off; any other word turns it on.
            aa = !(is_key(*p, K_off) || is_key(*p, K_false_) || is_key(*p, K_none));
            p++;
          } else if (next_is(TypeId::Logic)) {
            aa = p++->flag;
          }
          break;
        case C_line_cap:
          if (next_is(TypeId::Word)) {
            // projecting is another name for square; any other word gives butt caps.
            cap = is_key(*p, K_round) ? raster::CapRound
                  : (is_key(*p, K_square) || is_key(*p, K_projecting)) ? raster::CapSquare
                                                                       : raster::CapButt;
            p++;
          }
          break;
        case C_line_join:
          // The join word is read past and has no effect.
          if (next_is(TypeId::Word)) p++;
          break;
        case C_line_pattern: cmd_line_pattern(); break;
        case C_arc: cmd_arc(); break;
        default: break;
      }
    }
  }
};

}  // namespace

void draw_block(const Surface& s, const Value& block) {
  // An empty surface or a value that is not block-like draws nothing.
  if (s.empty() || !is_block_like(block.type)) return;
  Series* sr = block.ser.s;
  // Reading starts at the block's own index, not at its head.
  const Value* b = sr->values + clamped_index(block);
  Drawer d(s, b, sr->values + sr->length);
  try {
    // Pixels drawn before a failed allocation stay.
    d.run();
  } catch (const std::bad_alloc&) {
    // A point list or buffer that cannot be allocated ends the drawing.
  }
}

// ---- the native ---------------------------------------------------------------------

// draw spec commands: on an image!, draws in place and answers it; on a
// pair!, draws on a new image of that size (opaque black) and answers it;
// anything else is answered unchanged.
static NV_NATIVE(draw_draw) {
  const Value& target = arg(args, nargs, 0);
  const Value& block = arg(args, nargs, 1);
  if (target.type == TypeId::Image) {
    // An image is drawn in place and is itself the answer.
    out = target;
  } else if (target.type == TypeId::Pair) {
    // An image beyond the size cap, or one that cannot be allocated, is not
    // made: nothing is drawn and the answer is none.
    int64_t w = std::max<int64_t>(1, target.pair.x), h = std::max<int64_t>(1, target.pair.y);
    if (!image_size_ok(w, h)) return;
    try {
      out = make_image(w, h);
    } catch (const std::bad_alloc&) {
      out = make_none();
      return;
    }
  } else {
    out = target;
    return;
  }
  // Only a block! is drawn; with any other second value the image comes back undrawn.
  if (block.type == TypeId::Block) draw_block(surface_of(out.img), block);
}

// The native's single row: its name, the spec of its two arguments and its function.
static const NativeRow rows[] = {
    {"draw", "spec commands", draw_draw},
};
extern const NativeGroup natives_draw = {rows, std::size(rows)};

}  // namespace nv
