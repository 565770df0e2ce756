// The draw dialect's rasteriser (see draw_raster.h): coverage accumulation,
// stroke and dash geometry, and the aliased primitives, each cut to the
// target area before its pixel loop.
#include "view/draw_raster.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace nv::raster {

using i128 = __int128;

int64_t round_sat(double v) {
  if (!(v == v)) return 0;
  v = std::round(v);
  if (v >= double(kCoordLimit)) return kCoordLimit;
  if (v <= -double(kCoordLimit)) return -kCoordLimit;
  return int64_t(v);
}

int64_t trunc_sat(double v) {
  if (!(v == v)) return 0;
  if (v >= double(kCoordLimit)) return kCoordLimit;
  if (v <= -double(kCoordLimit)) return -kCoordLimit;
  return int64_t(v);
}

// ceil(q) for 0 <= q < 2^31, without a library call.
inline int ceil_small(double q) {
  int i = int(q);
  return i < q ? i + 1 : i;
}

// ---- coverage ---------------------------------------------------------------
//
// Samples: pixel row m is sampled at y = m + (j + 0.5) / 32, j = 0..31; sample
// number k = 32 m + j. On a sample, a span [xl, xr) adds to cell c the length
// of [xl, xr) within [c, c + 1), divided by 32. With D(x, c) = the part of
// [c, c + 1) right of x, that is (D(xl, c) - D(xr, c)) / 32, so every crossing
// contributes on its own: D(x, .) is 1 - frac(x) at floor(x), 1 further right,
// which the buffer stores as differences (1 - f at floor(x), f at floor(x) + 1)
// summed along the row when composing. For a convex polygon the crossings of
// one sample pair up as entering and leaving edges, so edges are added one by
// one; consecutive samples of an edge in the same cell are added as one group
// (their x form an arithmetic sequence), so a steep edge costs a few
// operations per row, not 32.

bool Coverage::begin(const Surface& s, PixRect area) {
  area_ = intersect(area, s.bounds());
  if (s.width != w_ || s.height != h_) {
    try {
      std::vector<float>().swap(acc_);
      w_ = s.width;
      h_ = s.height;
      stride_ = w_ + 2;
      acc_.assign(size_t(stride_) * size_t(h_), 0.0f);
      rmin_.assign(size_t(h_), INT_MAX);
      rmax_.assign(size_t(h_), -1);
    } catch (const std::bad_alloc&) {
      w_ = h_ = stride_ = 0;
      acc_.clear();
      rmin_.clear();
      rmax_.clear();
      return false;
    }
    ymin_ = INT_MAX;
    ymax_ = -1;
  }
  return !area_.empty();
}

double Coverage::reach(Pt p) const {
  double dx = std::max(std::fabs(p.x - area_.x0), std::fabs(p.x - area_.x1));
  double dy = std::max(std::fabs(p.y - area_.y0), std::fabs(p.y - area_.y1));
  return std::hypot(dx, dy) + 2;
}

void Coverage::add_d(int row, double x, float u) {
  float* r = &acc_[size_t(row) * size_t(stride_)];
  if (!(x > area_.x0)) {
    r[area_.x0] += u;
    touch(row, area_.x0, area_.x0);
    return;
  }
  if (x >= area_.x1) {   // nothing to add, but the row's sum runs to the area's edge
    touch(row, area_.x1, area_.x1);
    return;
  }
  int cell = int(x);
  double f = x - cell;
  r[cell] += u * float(1.0 - f);
  r[cell + 1] += u * float(f);
  touch(row, cell, cell + 1);
}

void Coverage::edge(double xa, double ya, double xb, double yb, float sign) {
  if (!(ya != yb)) return;
  if (ya > yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
    sign = -sign;
  }
  double klo = std::max(std::ceil(ya * 32 - 0.5), double(area_.y0) * 32);
  double khi = std::min(std::ceil(yb * 32 - 0.5), double(area_.y1) * 32);
  if (!(klo < khi)) return;
  const int64_t k0 = int64_t(klo), k1 = int64_t(khi);
  const double ddx = xb - xa, ddy = yb - ya;
  double dxs = ddx / ddy / 32;   // x step from one sample to the next
  if (!std::isfinite(dxs)) dxs = ddx > 0 ? 1e300 : ddx < 0 ? -1e300 : 0;
  const double inv = dxs != 0 ? 1.0 / std::fabs(dxs) : 0;
  // The first sample's x in extended precision (an edge whose ends lie 1e18
  // away still crosses the image where it should); later rows step from it.
  const double xfirst = double(xa + (((long double)(k0) + 0.5L) / 32 - ya) * ((long double)ddx / ddy));
  const float u = sign / 32.0f;
  const int X0 = area_.x0, X1 = area_.x1;
  for (int64_t k = k0; k < k1;) {
    const int row = int(k >> 5);
    const int64_t kend = std::min<int64_t>(k1, (int64_t(row) + 1) * 32);
    int n = int(kend - k);
    double x = xfirst + double(k - k0) * dxs;
    k = kend;
    float* r = &acc_[size_t(row) * size_t(stride_)];
    const double xl = x + (n - 1) * dxs;
    if (x >= X0 && x < X1 && xl >= X0 && xl < X1) {
      // The row's samples all lie inside the area; they are added a cell at
      // a time (a steep edge's samples fall in one or two cells).
      int cell = int(x), last = int(xl);
      if (cell == last) {
        double sf = n * (x - cell) + dxs * (double(n) * (n - 1) / 2);
        sf = std::clamp(sf, 0.0, double(n));
        r[cell] += u * float(n - sf);
        r[cell + 1] += u * float(sf);
        touch(row, cell, cell + 1);
        continue;
      }
      const int step = dxs > 0 ? 1 : 0;   // the cell boundary crossed next: cell + 1, or cell
      const int first = cell;
      while (n > 0) {
        double f = x - cell;
        double q = (step ? (cell + 1 - x) : f) * inv;
        int c = n;
        if (q < n) c = step ? std::max(1, ceil_small(q)) : std::max(1, int(q) + 1);
        double sf = c * f + dxs * (double(c) * (c - 1) / 2);
        sf = std::clamp(sf, 0.0, double(c));
        r[cell] += u * float(c - sf);
        r[cell + 1] += u * float(sf);
        x += c * dxs;
        n -= c;
        if (n) cell = std::clamp(int(x), std::min(cell, last), std::max(cell, last));
      }
      touch(row, std::min(first, last), std::max(first, last) + 1);
      continue;
    }
    int lo = INT_MAX, hi = -1;
    while (n > 0) {
      int c = n;
      if (!(x >= X0)) {   // left of the area: every cell gets the full sample
        if (dxs > 0) {
          double q = (X0 - x) * inv;
          if (q < n) c = std::max(1, ceil_small(q));
        }
        r[X0] += u * float(c);
        lo = std::min(lo, X0);
        hi = std::max(hi, X0);
      } else if (x >= X1) {   // right of the area: nothing, but the sum runs to the edge
        if (dxs < 0) {
          double q = (x - X1) * inv + 1;
          if (q < n) c = std::max(1, int(q));
        }
        lo = std::min(lo, X1);
        hi = std::max(hi, X1);
      } else {
        int cell = int(x);
        double f = x - cell;
        if (dxs > 0) {
          double q = (cell + 1 - x) * inv;
          if (q < n) c = std::max(1, ceil_small(q));
        } else if (dxs < 0) {
          double q = f * inv + 1;
          if (q < n) c = std::max(1, int(q));
        }
        double sf = c * f + dxs * (double(c) * (c - 1) / 2);
        sf = std::clamp(sf, 0.0, double(c));
        r[cell] += u * float(c - sf);
        r[cell + 1] += u * float(sf);
        lo = std::min(lo, cell);
        hi = std::max(hi, cell + 1);
      }
      x += c * dxs;
      n -= c;
    }
    if (hi >= 0) touch(row, lo, hi);
  }
}

void Coverage::add_convex(const Pt* p, int n) {
  if (n < 3 || area_.empty() || acc_.empty()) return;
  double area2 = 0;
  for (int i = 0; i < n; i++) {
    const Pt& a = p[i];
    const Pt& b = p[i + 1 == n ? 0 : i + 1];
    area2 += a.x * b.y - b.x * a.y;
  }
  // A downward edge is a right-hand edge of a polygon of positive area (y
  // grows downward): entering crossings must count +1.
  float sign = area2 > 0 ? -1.0f : 1.0f;
  for (int i = 0; i < n; i++) {
    const Pt& a = p[i];
    const Pt& b = p[i + 1 == n ? 0 : i + 1];
    edge(a.x, a.y, b.x, b.y, sign);
  }
}

void Coverage::add_nonzero(const Pt* p, int n) {
  if (n < 3 || area_.empty() || acc_.empty()) return;
  struct Edge {
    double xa, ya;
    long double slope;
    int dir;
    int64_t k0, k1;
  };
  std::vector<Edge> edges;
  edges.reserve(size_t(n));
  for (int i = 0; i < n; i++) {
    Pt a = p[i], b = p[i + 1 == n ? 0 : i + 1];
    if (!(a.y != b.y)) continue;
    int dir = 1;
    if (a.y > b.y) {
      std::swap(a, b);
      dir = -1;
    }
    double klo = std::max(std::ceil(a.y * 32 - 0.5), double(area_.y0) * 32);
    double khi = std::min(std::ceil(b.y * 32 - 0.5), double(area_.y1) * 32);
    if (!(klo < khi)) continue;
    edges.push_back({a.x, a.y, (long double)(b.x - a.x) / (b.y - a.y), dir, int64_t(klo), int64_t(khi)});
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.k0 < r.k0; });
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> xs;
  const float u = 1.0f / 32;
  size_t next = 0;
  int64_t k = edges[0].k0;
  while (true) {
    if (active.empty()) {
      if (next == edges.size()) break;
      k = std::max(k, edges[next].k0);
    }
    while (next < edges.size() && edges[next].k0 <= k) active.push_back(&edges[next++]);
    std::erase_if(active, [k](const Edge* e) { return e->k1 <= k; });
    if (active.empty()) continue;
    const int row = int(k >> 5);
    const double ys = (double(k) + 0.5) / 32;
    xs.clear();
    for (const Edge* e : active) {
      double x = double(e->xa + ((long double)ys - e->ya) * e->slope);
      if (!std::isfinite(x)) x = e->slope > 0 ? 1e300 : -1e300;
      xs.push_back({x, e->dir});
    }
    std::sort(xs.begin(), xs.end());
    int wind = 0;
    double start = 0;
    for (auto [x, d] : xs) {
      int before = wind;
      wind += d;
      if (before == 0 && wind != 0) {
        start = x;
      } else if (before != 0 && wind == 0) {
        add_d(row, start, u);
        add_d(row, x, -u);
      }
    }
    k++;
  }
}

void Coverage::compose(const Surface& s, Rgb col, float scale, bool clear_after) {
  if (acc_.empty()) return;
  const PackedRgb packed = pack_rgb16(col);
  for (int row = ymin_; row <= ymax_; row++) {
    int lo = rmin_[size_t(row)], hi = rmax_[size_t(row)];
    if (lo > hi) continue;
    float* r = &acc_[size_t(row) * size_t(stride_)];
    uint8_t* p = s.at(lo, row);
    float sum = 0;
    const int last = std::min(hi, area_.x1 - 1);
    for (int x = lo; x <= last; x++, p += 4) {
      sum += r[x];
      if (clear_after) r[x] = 0;
      float g = (sum > 1.0f ? 1.0f : sum) * scale;
      // Below 1/1024 a blend cannot move any byte past a rounding boundary.
      if (g < 1.0f / 1024) continue;
      if (g >= 1.0f)
        put_pixel(p, col);
      else
        blend_packed16(p, packed, uint32_t(g * 65536.0f + 0.5f));
    }
    if (clear_after) {
      for (int x = std::max(lo, last + 1); x <= hi; x++) r[x] = 0;
      rmin_[size_t(row)] = INT_MAX;
      rmax_[size_t(row)] = -1;
    }
  }
  if (clear_after) {
    ymin_ = INT_MAX;
    ymax_ = -1;
  }
}

void Coverage::clear() {
  for (int row = ymin_; row <= ymax_; row++) {
    int lo = rmin_[size_t(row)], hi = rmax_[size_t(row)];
    if (lo <= hi) std::fill(&acc_[size_t(row) * size_t(stride_) + size_t(lo)],
                            &acc_[size_t(row) * size_t(stride_) + size_t(hi) + 1], 0.0f);
    rmin_[size_t(row)] = INT_MAX;
    rmax_[size_t(row)] = -1;
  }
  ymin_ = INT_MAX;
  ymax_ = -1;
}

// ---- strokes ----------------------------------------------------------------

namespace {

struct Disc48 {
  double c[48], s[48];
  Disc48() {
    for (int k = 0; k < 48; k++) {
      c[k] = std::cos(2 * M_PI * k / 48);
      s[k] = std::sin(2 * M_PI * k / 48);
    }
  }
};
const Disc48 kDisc;

void add_disc(Coverage& cv, Pt c, double r) {
  Pt p[48];
  for (int k = 0; k < 48; k++) p[k] = {c.x + r * kDisc.c[k], c.y + r * kDisc.s[k]};
  cv.add_convex(p, 48);
}

void add_square(Coverage& cv, Pt c, double h) {
  Pt p[4] = {{c.x - h, c.y - h}, {c.x + h, c.y - h}, {c.x + h, c.y + h}, {c.x - h, c.y + h}};
  cv.add_convex(p, 4);
}

}  // namespace

void stroke_segment(Coverage& cv, Pt a, Pt b, double w, int cap) {
  if (!(w >= 0.01)) return;
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::hypot(dx, dy);
  // A half-width beyond the area's reach changes no pixel inside it: the
  // sides (and cap ends, and disc edges) stay outside. Clamping it keeps the
  // corners near the area, where doubles are precise.
  const double h = std::min(w / 2, std::max(cv.reach(a), cv.reach(b)) * 1.01 + 1);
  if (!(len >= 1e-9)) {
    if (cap == CapRound)
      add_disc(cv, a, h);
    else
      add_square(cv, a, h);
    return;
  }
  double ux = dx / len, uy = dy / len;
  Pt a2 = a, b2 = b;
  if (cap == CapSquare) {
    a2 = {a.x - ux * h, a.y - uy * h};
    b2 = {b.x + ux * h, b.y + uy * h};
  }
  double nx = -uy * h, ny = ux * h;
  Pt q[4] = {{a2.x + nx, a2.y + ny}, {b2.x + nx, b2.y + ny}, {b2.x - nx, b2.y - ny}, {a2.x - nx, a2.y - ny}};
  cv.add_convex(q, 4);
  if (cap == CapRound) {
    add_disc(cv, a, h);
    add_disc(cv, b, h);
  }
}

Dasher::Dasher(const std::vector<double>& lengths) {
  for (double l : lengths) len.push_back(l > 0 ? l : 1e-6);
  if (len.empty()) len.push_back(1e-6);
  int n = int(len.size());
  period = n % 2 == 0 ? n : 2 * n;
  double even = 0;
  for (int d = 0; d < period; d++) {
    cycle += len[size_t(d % n)];
    if (d % 2 == 0) even += len[size_t(d % n)];
  }
  pen_share = even / cycle;
  left = len[0];
}

// Moves the walk t further along without drawing.
void Dasher::advance(double t) {
  if (!(t > 0)) return;
  const int n = int(len.size());
  if (t < left) {
    left -= t;
    return;
  }
  t -= left;
  dash = (dash + 1) % period;
  if (t >= cycle) t = std::fmod(t, cycle);
  for (int guard = 0; guard <= 2 * period; guard++) {
    double l = len[size_t(dash % n)];
    if (t < l) {
      left = l - t;
      return;
    }
    t -= l;
    dash = (dash + 1) % period;
  }
  left = len[size_t(dash % n)];
}

void Dasher::segment(Coverage& pen, Coverage& second, Pt a, Pt b, double w, PixRect area) {
  const int n = int(len.size());
  double dx = b.x - a.x, dy = b.y - a.y, L = std::hypot(dx, dy);
  if (!(L > 0) || !std::isfinite(L)) return;
  double ux = dx / L, uy = dy / L;
  // The part of the segment whose dash pieces can touch the area: their
  // extent along the segment must meet the area's projection on it, and
  // their centre line must pass within w / 2 of the area.
  double s0 = 0, s1 = L;
  {
    double pmin = HUGE_VAL, pmax = -HUGE_VAL;
    for (int cx : {area.x0, area.x1})
      for (int cy : {area.y0, area.y1}) {
        double pr = (cx - a.x) * ux + (cy - a.y) * uy;
        pmin = std::min(pmin, pr);
        pmax = std::max(pmax, pr);
      }
    s0 = std::max(s0, pmin - 1);
    s1 = std::min(s1, pmax + 1);
    double m = w / 2 + 2;
    double lo[2] = {area.x0 - m, area.y0 - m}, hi[2] = {area.x1 + m, area.y1 + m};
    double org[2] = {a.x, a.y}, dir[2] = {ux, uy};
    for (int ax = 0; ax < 2; ax++) {
      if (dir[ax] == 0) {
        if (org[ax] < lo[ax] || org[ax] > hi[ax]) s1 = -1;
        continue;
      }
      double t0 = (lo[ax] - org[ax]) / dir[ax], t1 = (hi[ax] - org[ax]) / dir[ax];
      if (t0 > t1) std::swap(t0, t1);
      s0 = std::max(s0, t0);
      s1 = std::min(s1, t1);
    }
  }
  if (!(s0 < s1)) {
    advance(L);
    return;
  }
  advance(s0);
  double s = s0;
  while (s < s1) {
    double e = std::min(s + left, L);
    if (e - s >= 1e-9) {
      Pt pa{a.x + ux * s, a.y + uy * s}, pb{a.x + ux * e, a.y + uy * e};
      stroke_segment(dash % 2 == 0 ? pen : second, pa, pb, w, CapButt);
    }
    if (s + left >= L) {
      left -= L - s;
      s = L;
      break;
    }
    s += left;
    dash = (dash + 1) % period;
    left = len[size_t(dash % n)];
  }
  if (s < L) advance(L - s);
}

// ---- aliased primitives -------------------------------------------------------

namespace {

// The column [y0, y1] of x (inclusive, cut to area) set to c.
void fill_column(const Surface& s, PixRect area, int x, i128 y0, i128 y1, Rgb c) {
  y0 = std::max<i128>(y0, area.y0);
  y1 = std::min<i128>(y1, area.y1 - 1);
  for (int y = int(y0); y <= int(y1) && y0 <= y1; y++) put_pixel(s.at(x, y), c);
}
void fill_row(const Surface& s, PixRect area, int y, i128 x0, i128 x1, Rgb c) {
  x0 = std::max<i128>(x0, area.x0);
  x1 = std::min<i128>(x1, area.x1 - 1);
  if (x0 > x1) return;
  fill_rect(s, {int(x0), y, int(x1) + 1, y + 1}, c);
}

}  // namespace

void set_pixel(const Surface& s, PixRect area, int64_t x, int64_t y, Rgb c) {
  if (x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1) put_pixel(s.at(int(x), int(y)), c);
}

// The Bresenham walk (err = dx - dy, step x when 2 err >= -dy, step y when
// 2 err <= dx) advances the major axis on every step, and after i steps has
// advanced the minor axis floor((2 minor i + major) / (2 major)) times. A
// pixel is set when some step lies within h of it on both axes; for a column
// (x-major lines) those steps form one range of i, over which the minor
// coordinate moves by 0 or 1 per step, so the column's pixels are one run
// from the range's first y - h to its last y + h. Visiting only the columns
// (or rows) inside the area sets exactly the pixels the walk would.
void thick_line(const Surface& s, PixRect area, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                int64_t w, Rgb c) {
  area = intersect(area, s.bounds());
  if (area.empty()) return;
  const i128 h = std::max<int64_t>(w, 1) / 2;
  const bool xmajor = (x1 > x0 ? x1 - x0 : x0 - x1) >= (y1 > y0 ? y1 - y0 : y0 - y1);
  // Work in (major, minor) coordinates.
  const i128 M0 = xmajor ? x0 : y0, M1 = xmajor ? x1 : y1;
  const i128 m0 = xmajor ? y0 : x0, m1 = xmajor ? y1 : x1;
  const i128 a = M1 > M0 ? M1 - M0 : M0 - M1, b = m1 > m0 ? m1 - m0 : m0 - m1;
  const int sM = M0 < M1 ? 1 : -1, sm = m0 < m1 ? 1 : -1;
  const int lo = xmajor ? area.x0 : area.y0, hi = xmajor ? area.x1 : area.y1;
  i128 c0 = std::max<i128>(std::min(M0, M1) - h, lo), c1 = std::min<i128>(std::max(M0, M1) + h, hi - 1);
  for (i128 X = c0; X <= c1; X++) {
    i128 ilo, ihi;
    if (sM > 0) {
      ilo = X - h - M0;
      ihi = X + h - M0;
    } else {
      ilo = M0 - X - h;
      ihi = M0 - X + h;
    }
    ilo = std::max<i128>(ilo, 0);
    ihi = std::min<i128>(ihi, a);
    if (ilo > ihi) continue;
    i128 ja = a ? (2 * b * ilo + a) / (2 * a) : 0, jb = a ? (2 * b * ihi + a) / (2 * a) : 0;
    i128 ya = m0 + sm * ja, yb = m0 + sm * jb;
    i128 r0 = std::min(ya, yb) - h, r1 = std::max(ya, yb) + h;
    if (xmajor)
      fill_column(s, area, int(X), r0, r1, c);
    else
      fill_row(s, area, int(X), r0, r1, c);
  }
}

void span_fill4(const Surface& s, PixRect area, const int64_t* xs, const int64_t* ys, Rgb c) {
  area = intersect(area, s.bounds());
  if (area.empty()) return;
  int64_t ymin = *std::min_element(ys, ys + 4), ymax = *std::max_element(ys, ys + 4);
  int64_t r0 = std::max<int64_t>(ymin, area.y0), r1 = std::min<int64_t>(ymax, area.y1 - 1);
  for (int64_t y = r0; y <= r1; y++) {
    int64_t cross[4];
    int n = 0;
    for (int i = 0; i < 4; i++) {
      int j = (i + 1) & 3;
      int64_t ya = ys[i], yb = ys[j];
      if ((y >= ya && y < yb) || (y >= yb && y < ya)) {
        double x = double(xs[i]) + double(y - ya) / double(yb - ya) * double(xs[j] - xs[i]);
        cross[n++] = round_sat(x);
      }
    }
    for (int i = 1; i < n; i++)   // at most four crossings
      for (int j = i; j > 0 && cross[j - 1] > cross[j]; j--) std::swap(cross[j - 1], cross[j]);
    for (int i = 0; i + 1 < n; i += 2) fill_row(s, area, int(y), cross[i], cross[i + 1], c);
  }
}

void aliased_ellipse(const Surface& s, PixRect area, int64_t cx, int64_t cy, int64_t rx, int64_t ry,
                     bool fill, Rgb fillc, Rgb pen) {
  area = intersect(area, s.bounds());
  if (area.empty()) return;
  rx = std::max<int64_t>(rx, 0);
  ry = std::max<int64_t>(ry, 0);
  const i128 mlo = std::max<i128>(-i128(ry), i128(area.y0) - cy);
  const i128 mhi = std::min<i128>(ry, i128(area.y1) - 1 - cy);
  auto half = [&](i128 m) -> i128 {
    if (ry == 0) return 0;
    double t = double(m) / double(ry);
    double v = 1.0 - t * t;
    return i128(trunc_sat(double(rx) * std::sqrt(v > 0 ? v : 0)));
  };
  if (fill)
    for (i128 m = mlo; m <= mhi; m++) {
      i128 k = half(m);
      fill_row(s, area, int(cy + m), cx - k, cx + k, fillc);
    }
  for (i128 m = mlo; m <= mhi; m++) {
    i128 k = half(m);
    int y = int(cy + m);
    if (cx - k >= area.x0 && cx - k < area.x1) put_pixel(s.at(int(cx - k), y), pen);
    if (cx + k >= area.x0 && cx + k < area.x1) put_pixel(s.at(int(cx + k), y), pen);
    if (m == -i128(ry) || m == i128(ry)) fill_row(s, area, y, i128(cx) - rx, i128(cx) + rx, pen);
  }
}

void copy_image(const Surface& s, PixRect area, const uint8_t* src, int64_t sw, int64_t sh, int64_t x,
                int64_t y, int64_t w, int64_t h) {
  area = intersect(area, s.bounds());
  if (area.empty() || sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  i128 c0 = std::max<i128>(x, area.x0), c1 = std::min<i128>(i128(x) + w, area.x1);
  i128 r0 = std::max<i128>(y, area.y0), r1 = std::min<i128>(i128(y) + h, area.y1);
  if (c0 >= c1 || r0 >= r1) return;
  // The nearest source pixel of destination column x + d is the one under
  // the centre of d: floor((d + 1/2) sw / w).
  std::vector<int64_t> col(size_t(c1 - c0));
  for (i128 X = c0; X < c1; X++) col[size_t(X - c0)] = int64_t((2 * (X - x) + 1) * sw / (2 * i128(w)));
  for (i128 Y = r0; Y < r1; Y++) {
    int64_t sy = int64_t((2 * (Y - y) + 1) * sh / (2 * i128(h)));
    const uint8_t* srow = src + sy * sw * 4;
    uint8_t* p = s.at(int(c0), int(Y));
    for (size_t i = 0; i < col.size(); i++, p += 4) {
      const uint8_t* q = srow + col[i] * 4;
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
      p[3] = 0;
    }
  }
}

}  // namespace nv::raster
