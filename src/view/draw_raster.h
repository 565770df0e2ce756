// The draw dialect's rasteriser: the anti-aliased coverage buffer (nonzero
// fills at 32 sub-scanlines, convex shapes accumulated edge by edge), stroke
// geometry with caps and dashes, and the aliased primitives (set pixel,
// thick Bresenham lines, span fills, ellipses, image copies). Internal to
// src/view; draw.cpp reads the dialect and drives these.
//
// Every primitive cuts its work to the target area (image and clip) before
// its pixel loop, so the cost is bounded by the pixels it can change, never
// by the size of the shape: a circle of radius 2e9 or a line 1e11 long costs
// what their visible part costs. Coordinates arrive as doubles (anti-aliased)
// or as int64 saturated to +-2^61 (aliased), so no arithmetic overflows.
#pragma once
#include <cstdint>
#include <vector>
#include "view/surface.h"

namespace nv::raster {

struct Pt {
  double x, y;
};

// Aliased coordinates are kept within +-2^61: every sum and product of the
// Bresenham and span arithmetic then fits 128 bits. Points whose rounded
// value fits that range are drawn exactly.
constexpr int64_t kCoordLimit = int64_t(1) << 61;
// Rounds half away from zero and saturates to +-kCoordLimit (NaN gives 0).
int64_t round_sat(double v);
// Truncates toward zero and saturates to +-kCoordLimit (NaN gives 0).
int64_t trunc_sat(double v);

// ---- anti-aliased coverage ----------------------------------------------

struct Blend4;   // four pixels blended at once (draw_raster.cpp)

// A coverage buffer over the target area. Coverage of several shapes adds
// up until it is composed. Storage is one float per pixel of the surface
// (plus a spill column), kept zero between compositions: composing clears
// exactly the cells that were touched, so a shape costs its own rows only.
class Coverage {
 public:
  // Points the buffer at the area (cut to the surface). False when the
  // buffer cannot be allocated; the shape is then not drawn.
  bool begin(const Surface& s, PixRect area);
  // A convex polygon (winding 0 or +-1 everywhere); either orientation.
  void add_convex(const Pt* p, int n);
  // Any polygon, nonzero rule: a sample whose winding is not 0 counts once.
  void add_nonzero(const Pt* p, int n);
  // Composes every touched cell with coverage min(c, 1) * scale onto the
  // surface in colour col, and, when `clear` is set, empties the buffer.
  void compose(const Surface& s, Rgb col, float scale = 1.0f, bool clear = true);
  // One convex polygon composed straight onto the surface in colour col,
  // without the area-sized buffer: the pixels of add_convex followed by
  // compose, within one step per channel (rows crossed by two sides only
  // are computed in closed form). The buffer must hold nothing when it is
  // called.
  void paint_convex(const Surface& s, const Pt* p, int n, Rgb col);
  void clear();
  // The distance from p to the area's farthest corner, plus 2: a shape part
  // farther than this from p lies wholly outside the area.
  double reach(Pt p) const;

 private:
  // An edge's samples k0 <= k < k1 inside the area's rows, the x of the
  // first one, the step from one sample to the next and the weight of each.
  struct EdgeRun {
    int64_t k0, k1;
    double xfirst, dxs, inv;
    float u;
  };
  static float convex_sign(const Pt* p, int n);
  bool edge_setup(double xa, double ya, double xb, double yb, float sign, EdgeRun& e) const;
  // Adds the samples k .. kend - 1 (all in one row) to row buffer r and
  // widens [lo, hi] to the cells touched.
  void edge_row(const EdgeRun& e, int64_t k, int64_t kend, float* r, int& lo, int& hi) const;
  void edge(double xa, double ya, double xb, double yb, float sign);
  int64_t two_edge_rows(const Surface& s, int64_t row, int64_t last, const EdgeRun& a, const EdgeRun& b,
                        Rgb col) const;
#if defined(__SSE2__)
  template <bool GA, bool GB>
  int64_t two_edge_rows_as(const Surface& s, int64_t row, int64_t last, const EdgeRun& a, const EdgeRun& b,
                           Rgb col) const;
  __attribute__((target("avx2"))) int64_t two_edge_rows8(const Surface& s, int64_t row, int64_t last,
                                                         const EdgeRun& a, const EdgeRun& b, Rgb col) const;
  template <bool GA, bool GB>
  __attribute__((target("avx2"))) int64_t two_edge_rows8_as(const Surface& s, int64_t row, int64_t last,
                                                            const EdgeRun& a, const EdgeRun& b, Rgb col) const;
#endif
  void compose_row(const Surface& s, int row, int lo, int hi, float* r, Rgb col, PackedRgb packed,
                   float scale, bool clear_after) const;
  void add_d(int row, double x, float u);   // adds u * max(0, min(1, m + 1 - x)) to cells m
  void touch(int row, int lo, int hi) {
    if (lo < rmin_[row]) rmin_[row] = lo;
    if (hi > rmax_[row]) rmax_[row] = hi;
    if (row < ymin_) ymin_ = row;
    if (row > ymax_) ymax_ = row;
  }
  std::vector<float> acc_;
  std::vector<float> row_;   // paint_convex's one row, zero between rows
  std::vector<int> rmin_, rmax_;
  int w_ = 0, h_ = 0, stride_ = 0;
  PixRect area_;
  int ymin_ = 0, ymax_ = -1;
};

// Whether the processor has AVX2. Rows of paint_convex crossed by two
// sides only are then done eight cells at a time instead of four, unless
// N2_NO_AVX2 is set in the environment; both give the same bytes.
bool avx2_available();
// Turns the eight-cell rows on or off (on only where AVX2 is there), so
// that tests check both; false when `on` cannot be had.
bool set_wide_rows(bool on);

// ---- strokes --------------------------------------------------------------

enum Cap { CapButt = 0, CapSquare = 1, CapRound = 2 };

// One segment of width w into cv: a quadrilateral, extended by w / 2 at both
// ends for square caps, with discs (48-gons) at both ends for round caps; a
// segment shorter than 1e-9 is a disc (round) or an axis-aligned square.
void stroke_segment(Coverage& cv, Pt a, Pt b, double w, int cap);
// The convex outline stroke_segment adds for butt and square caps (the
// square for a segment shorter than 1e-9). False for round caps and for a
// width below 0.01.
bool segment_quad(const Coverage& cv, Pt a, Pt b, double w, int cap, Pt q[4]);

// A dash walker over a polyline: lengths are walked in order, alternating
// between the pen buffer (even dashes) and the second buffer (odd dashes),
// carrying the rest of a dash over to the next segment. Segment parts that
// cannot reach the area are skipped by advancing the phase arithmetically.
struct Dasher {
  std::vector<double> len;   // the lengths, each at least 1e-6
  int period = 0;            // dashes in one cycle (even)
  double cycle = 0;          // their total length
  double pen_share = 0;      // the even dashes' part of the cycle
  int dash = 0;              // current dash number, modulo period
  double left = 0;           // length left in the current dash
  explicit Dasher(const std::vector<double>& lengths);
  // True when a cycle is shorter than 1/32 pixel: the stroke is then
  // rasterised once and its coverage shared in proportion (see draw.cpp).
  bool fine() const { return cycle < 1.0 / 32; }
  void segment(Coverage& pen, Coverage& second, Pt a, Pt b, double w, PixRect area);

 private:
  void advance(double t);
};

// ---- aliased primitives ---------------------------------------------------

// Pixels of r (cut to s) set to c, opaque.
inline void fill_span_rect(const Surface& s, PixRect r, Rgb c) { fill_rect(s, r, c); }
// Sets one pixel when it lies in `area` (already cut to s).
void set_pixel(const Surface& s, PixRect area, int64_t x, int64_t y, Rgb c);
// Every pixel of the Bresenham walk from (x0, y0) to (x1, y1) widened to the
// square from x - h to x + h and y - h to y + h, h = max(w, 1) / 2; only the
// part inside `area` is visited.
void thick_line(const Surface& s, PixRect area, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                int64_t w, Rgb c);
// Span fill of the quadrilateral (xs[i], ys[i]), rows cut to the area.
void span_fill4(const Surface& s, PixRect area, const int64_t* xs, const int64_t* ys, Rgb c);
// The aliased ellipse: filled rows in `fillc` when `fill` is set, then the
// outline in `pen`.
void aliased_ellipse(const Surface& s, PixRect area, int64_t cx, int64_t cy, int64_t rx, int64_t ry,
                     bool fill, Rgb fillc, Rgb pen);
// Copies src (sw x sh pixels in image! order) to (x, y) at size w x h,
// nearest source pixel, written opaque; only the part inside `area`.
void copy_image(const Surface& s, PixRect area, const uint8_t* src, int64_t sw, int64_t sh, int64_t x,
                int64_t y, int64_t w, int64_t h);

}  // namespace nv::raster
