// The draw dialect's rasteriser (see draw_raster.h): coverage accumulation,
// stroke and dash geometry, and the aliased primitives, each cut to the
// target area before its pixel loop.
#include "view/draw_raster.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <new>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
      row_.assign(size_t(stride_), 0.0f);
      rmin_.assign(size_t(h_), INT_MAX);
      rmax_.assign(size_t(h_), -1);
    } catch (const std::bad_alloc&) {
      w_ = h_ = stride_ = 0;
      acc_.clear();
      row_.clear();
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

bool Coverage::edge_setup(double xa, double ya, double xb, double yb, float sign, EdgeRun& e) const {
  if (!(ya != yb)) return false;
  if (ya > yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
    sign = -sign;
  }
  double klo = std::max(std::ceil(ya * 32 - 0.5), double(area_.y0) * 32);
  double khi = std::min(std::ceil(yb * 32 - 0.5), double(area_.y1) * 32);
  if (!(klo < khi)) return false;
  e.k0 = int64_t(klo);
  e.k1 = int64_t(khi);
  const double ddx = xb - xa, ddy = yb - ya;
  e.dxs = ddx / ddy / 32;   // x step from one sample to the next
  if (!std::isfinite(e.dxs)) e.dxs = ddx > 0 ? 1e300 : ddx < 0 ? -1e300 : 0;
  e.inv = e.dxs != 0 ? 1.0 / std::fabs(e.dxs) : 0;
  // The first sample's x in extended precision (an edge whose ends lie 1e18
  // away still crosses the image where it should); later rows step from it.
  e.xfirst = double(xa + (((long double)(e.k0) + 0.5L) / 32 - ya) * ((long double)ddx / ddy));
  e.u = sign / 32.0f;
  return true;
}

void Coverage::edge_row(const EdgeRun& e, int64_t k, int64_t kend, float* r, int& lo, int& hi) const {
  const double dxs = e.dxs, inv = e.inv;
  const float u = e.u;
  const int X0 = area_.x0, X1 = area_.x1;
  int n = int(kend - k);
  double x = e.xfirst + double(k - e.k0) * dxs;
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
      lo = std::min(lo, cell);
      hi = std::max(hi, cell + 1);
      return;
    }
    // The samples of cell c are j in [jp, jn), found from the row's first
    // sample alone, so the cells do not wait on each other; their sum of
    // (x_j - c) is cnt (x - c) + dxs (jp + jn - 1) cnt / 2. Cell c takes
    // cnt - sum and its neighbour on the right takes sum; each cell is
    // written once, with what both of its sample groups give it.
    const int first = cell;
    const double dn = double(n);
    int jp = 0;
    if (dxs > 0) {
      float carry = 0;   // what the cell on the left gives this one
      for (int c = first; c < last; c++) {
        // Samples left of c + 1: ceil((c + 1 - x) / dxs).
        int jn = std::clamp(ceil_small(std::min((c + 1 - x) * inv, dn)), jp, n);
        int cnt = jn - jp;
        double sf = std::clamp(cnt * (x - c) + dxs * (double(jp + jn - 1) * cnt / 2), 0.0, double(cnt));
        r[c] += u * (float(cnt - sf) + carry);
        carry = float(sf);
        jp = jn;
      }
      int cnt = n - jp;
      double sf = std::clamp(cnt * (x - last) + dxs * (double(jp + n - 1) * cnt / 2), 0.0, double(cnt));
      r[last] += u * (float(cnt - sf) + carry);
      r[last + 1] += u * float(sf);
    } else {
      float pending = 0;   // what the cell on the right takes from its own samples
      for (int c = first; c > last; c--) {
        // Samples at or right of c: floor((x - c) / -dxs) + 1.
        int jn = std::clamp(int(std::min((x - c) * inv, dn)) + 1, jp, n);
        int cnt = jn - jp;
        double sf = std::clamp(cnt * (x - c) + dxs * (double(jp + jn - 1) * cnt / 2), 0.0, double(cnt));
        r[c + 1] += u * (pending + float(sf));
        pending = float(cnt - sf);
        jp = jn;
      }
      int cnt = n - jp;
      double sf = std::clamp(cnt * (x - last) + dxs * (double(jp + n - 1) * cnt / 2), 0.0, double(cnt));
      r[last + 1] += u * (pending + float(sf));
      r[last] += u * float(cnt - sf);
    }
    lo = std::min(lo, std::min(first, last));
    hi = std::max(hi, std::max(first, last) + 1);
    return;
  }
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
}

void Coverage::edge(double xa, double ya, double xb, double yb, float sign) {
  EdgeRun e;
  if (!edge_setup(xa, ya, xb, yb, sign, e)) return;
  for (int64_t k = e.k0; k < e.k1;) {
    const int row = int(k >> 5);
    const int64_t kend = std::min<int64_t>(e.k1, (int64_t(row) + 1) * 32);
    int lo = INT_MAX, hi = -1;
    edge_row(e, k, kend, &acc_[size_t(row) * size_t(stride_)], lo, hi);
    if (hi >= 0) touch(row, lo, hi);
    k = kend;
  }
}

// A downward edge is a right-hand edge of a polygon of positive area (y
// grows downward): entering crossings must count +1.
float Coverage::convex_sign(const Pt* p, int n) {
  double area2 = 0;
  for (int i = 0; i < n; i++) {
    const Pt& a = p[i];
    const Pt& b = p[i + 1 == n ? 0 : i + 1];
    area2 += a.x * b.y - b.x * a.y;
  }
  return area2 > 0 ? -1.0f : 1.0f;
}

void Coverage::add_convex(const Pt* p, int n) {
  if (n < 3 || area_.empty() || acc_.empty()) return;
  const float sign = convex_sign(p, n);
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
  // The crossings of the active edges, kept in order of (x, direction) from
  // one sample to the next. Edges cross each other rarely, so after the x
  // move on, an insertion sort has little to do; where it has much (edges
  // just added, many edges crossing at once), a full sort takes over. The
  // order is a total order on (x, direction), so the spans are the same
  // whichever sort gives it.
  struct Crossing {
    double x;
    int dir;
    const Edge* e;
  };
  auto before = [](const Crossing& l, const Crossing& r) { return l.x < r.x || (l.x == r.x && l.dir < r.dir); };
  std::vector<Crossing> xs;
  const float u = 1.0f / 32;
  size_t next = 0;
  int64_t k = edges[0].k0;
  while (true) {
    if (xs.empty()) {
      if (next == edges.size()) break;
      k = std::max(k, edges[next].k0);
    }
    while (next < edges.size() && edges[next].k0 <= k) {
      xs.push_back({0, edges[next].dir, &edges[next]});
      next++;
    }
    std::erase_if(xs, [k](const Crossing& c) { return c.e->k1 <= k; });
    if (xs.empty()) continue;
    const int row = int(k >> 5);
    const double ys = (double(k) + 0.5) / 32;
    for (Crossing& c : xs) {
      const Edge* e = c.e;
      double x = double(e->xa + ((long double)ys - e->ya) * e->slope);
      if (!std::isfinite(x)) x = e->slope > 0 ? 1e300 : -1e300;
      c.x = x;
    }
    size_t moves = 0;
    const size_t budget = 8 * xs.size();
    for (size_t i = 1; i < xs.size() && moves <= budget; i++) {
      if (!before(xs[i], xs[i - 1])) continue;
      const Crossing c = xs[i];
      size_t j = i;
      for (; j > 0 && before(c, xs[j - 1]); j--) xs[j] = xs[j - 1];
      xs[j] = c;
      moves += i - j;
    }
    if (moves > budget) std::sort(xs.begin(), xs.end(), before);
    int wind = 0;
    double start = 0;
    for (const Crossing& c : xs) {
      int was = wind;
      wind += c.dir;
      if (was == 0 && wind != 0) {
        start = c.x;
      } else if (was != 0 && wind == 0) {
        add_d(row, start, u);
        add_d(row, c.x, -u);
      }
    }
    k++;
  }
}

#if defined(__SSE2__)
// The blend of blend_packed16 for four pixels in a row, done in floats,
// which hold every product and sum of it exactly (old (65536 - a) + new a +
// 32768 < 2^24), so the bytes are the scalar rule's. g is each pixel's
// coverage, at most 1; below 1/1024 (and NaN) the pixel is left as it is.
struct Blend4 {
  __m128 least = _mm_set1_ps(1.0f / 1024), k65536 = _mm_set1_ps(65536.0f), half = _mm_set1_ps(0.5f);
  __m128 round = _mm_set1_ps(32768.0f), inv65536 = _mm_set1_ps(1.0f / 65536), newc;
  explicit Blend4(Rgb col) : newc(_mm_setr_ps(col.r, col.g, col.b, 0.0f)) {}

  void operator()(uint8_t* p, __m128 g) const {
    __m128 keep = _mm_cmpge_ps(g, least);
    if (_mm_movemask_ps(keep) == 0) return;
    __m128 av = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(g, k65536), half)));
    av = _mm_and_ps(av, keep);
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), blend(px, av));
  }
  // Four pixels (one per 32-bit lane) with coverage a * 65536 per lane.
  __m128i blend(__m128i px, __m128 av) const {
    const __m128i zero = _mm_setzero_si128();
    __m128 kv = _mm_sub_ps(k65536, av);
    __m128i w0 = _mm_unpacklo_epi8(px, zero), w1 = _mm_unpackhi_epi8(px, zero);
    __m128 o0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w0, zero)), o1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w0, zero));
    __m128 o2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w1, zero)), o3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w1, zero));
    __m128i q0 = lane(o0, _mm_shuffle_ps(kv, kv, 0x00), _mm_shuffle_ps(av, av, 0x00));
    __m128i q1 = lane(o1, _mm_shuffle_ps(kv, kv, 0x55), _mm_shuffle_ps(av, av, 0x55));
    __m128i q2 = lane(o2, _mm_shuffle_ps(kv, kv, 0xAA), _mm_shuffle_ps(av, av, 0xAA));
    __m128i q3 = lane(o3, _mm_shuffle_ps(kv, kv, 0xFF), _mm_shuffle_ps(av, av, 0xFF));
    return _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
  }
  __m128i lane(__m128 old, __m128 k, __m128 a) const {
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(old, k), _mm_mul_ps(newc, a)), round);
    return _mm_cvttps_epi32(_mm_mul_ps(v, inv65536));
  }
};

namespace {

// Running sums of four cells, continuing from the last lane of `run`.
inline __m128 prefix4(__m128 v, __m128& run) {
  v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
  v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
  v = _mm_add_ps(v, run);
  run = _mm_shuffle_ps(v, v, 0xFF);
  return v;
}

}  // namespace
#endif

// Composes cells lo..hi of row buffer r onto surface row `row`; clears them
// when `clear_after` is set. Four cells at a time where SSE2 is there.
void Coverage::compose_row(const Surface& s, int row, int lo, int hi, float* r, Rgb col, PackedRgb packed,
                           float scale, bool clear_after) const {
  uint8_t* p = s.at(lo, row);
  float sum = 0;
  const int last = std::min(hi, area_.x1 - 1);
  int x = lo;
#if defined(__SSE2__)
  if (last - lo >= 3) {
    const Blend4 blend(col);
    const __m128 one = _mm_set1_ps(1.0f), vscale = _mm_set1_ps(scale);
    __m128 run = _mm_setzero_ps();
    for (; x + 3 <= last; x += 4, p += 16) {
      __m128 v = prefix4(_mm_loadu_ps(r + x), run);
      if (clear_after) _mm_storeu_ps(r + x, _mm_setzero_ps());
      blend(p, _mm_mul_ps(_mm_min_ps(v, one), vscale));
    }
    sum = _mm_cvtss_f32(run);
  }
#endif
  for (; x <= last; x++, p += 4) {
    sum += r[x];
    if (clear_after) r[x] = 0;
    float g = (sum > 1.0f ? 1.0f : sum) * scale;
    // Below 1/1024 a blend cannot move any byte past a rounding boundary.
    if (!(g >= 1.0f / 1024)) continue;
    if (g >= 1.0f)
      put_pixel(p, col);
    else
      blend_packed16(p, packed, uint32_t(g * 65536.0f + 0.5f));
  }
  if (clear_after)
    for (x = std::max(lo, last + 1); x <= hi; x++) r[x] = 0;
}

void Coverage::compose(const Surface& s, Rgb col, float scale, bool clear_after) {
  if (acc_.empty()) return;
  const PackedRgb packed = pack_rgb16(col);
  for (int row = ymin_; row <= ymax_; row++) {
    int lo = rmin_[size_t(row)], hi = rmax_[size_t(row)];
    if (lo > hi) continue;
    compose_row(s, row, lo, hi, &acc_[size_t(row) * size_t(stride_)], col, packed, scale, clear_after);
    if (clear_after) {
      rmin_[size_t(row)] = INT_MAX;
      rmax_[size_t(row)] = -1;
    }
  }
  if (clear_after) {
    ymin_ = INT_MAX;
    ymax_ = -1;
  }
}

#if defined(__SSE2__)
namespace {

// The coverage, times 32 u, that an edge gives cells i .. i + 3 (less
// base) on one row, in running-sum form: a cell gets 1 for each sample
// left of it and c + 1 - x for each sample inside it. With a(i) the samples
// left of i and b = a(i + 1), the n = b - a samples inside are a run of j,
// so their sum has a closed form. inv is 1 / |d|, infinite for d = 0: the
// counts are clamped before use, and where 0 times infinity gives NaN the
// clamp's choice moves samples lying exactly on a cell edge to the cell on
// their other side, which changes no running sum.
//
// G: x grows along the edge. d2 = d / 2 and u are broadcast once per
// edge; t, the first sample's x less base, is per row.
template <bool G>
struct EdgeCells {
  __m128 d2, inv, u;
  EdgeCells(float d, float inv_d, float unit)
      : d2(_mm_set1_ps(d * 0.5f)), inv(_mm_set1_ps(inv_d)), u(_mm_set1_ps(unit)) {}

  // Samples left of each lane's cell edge.
  __attribute__((always_inline)) __m128 left_of(__m128 edge, __m128 t) const {
    const __m128 one = _mm_set1_ps(1.0f);
    if (G) {
      // ceil((edge - t) / d), within [0, 32]
      __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(edge, t), inv), _mm_setzero_ps()), _mm_set1_ps(32.0f));
      __m128 tr = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
      return _mm_add_ps(tr, _mm_and_ps(_mm_cmplt_ps(tr, v), one));
    }
    // 32 - min(floor(v) + 1, 32), the samples at or right of edge counted
    // from the first, for v = (t - edge) / -d at least -1 (NaN gives -1):
    // 31 - floor(min(v, 31)).
    __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(t, edge), inv), _mm_set1_ps(-1.0f)), _mm_set1_ps(31.0f));
    __m128 tr = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    __m128 fl = _mm_sub_ps(tr, _mm_and_ps(_mm_cmpgt_ps(tr, v), one));
    return _mm_sub_ps(_mm_set1_ps(31.0f), fl);
  }
  // Cells i with a = left_of(i) and b = left_of(i + 1).
  __attribute__((always_inline)) __m128 at(__m128 i, __m128 t, __m128 a, __m128 b) const {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 n = _mm_sub_ps(b, a);
    // The samples inside are j in [a, b) when x grows, [32 - b, 32 - a)
    // when it falls: twice their index sum over n is a + b - 1, or 63 - a - b.
    const __m128 js = G ? _mm_sub_ps(_mm_add_ps(a, b), one) : _mm_sub_ps(_mm_set1_ps(63.0f), _mm_add_ps(a, b));
    __m128 part = _mm_sub_ps(_mm_mul_ps(n, _mm_sub_ps(_mm_add_ps(i, one), t)), _mm_mul_ps(d2, _mm_mul_ps(n, js)));
    part = _mm_min_ps(_mm_max_ps(part, _mm_setzero_ps()), n);
    return _mm_mul_ps(_mm_add_ps(a, part), u);
  }
};

// Lanes 1..3 of a, then lane 0 of next: left_of(i + 1) from left_of(i) and
// left_of(i + 4), so each cell edge is counted once.
inline __m128 shift_in(__m128 a, __m128 next) {
  __m128 t = _mm_shuffle_ps(a, next, _MM_SHUFFLE(0, 0, 3, 3));   // a3 a3 n0 n0
  return _mm_shuffle_ps(a, t, _MM_SHUFFLE(2, 0, 2, 1));          // a1 a2 a3 n0
}

// Four pixels moved toward colour c by their coverage g in 16-bit integer
// lanes: old + round((c - old) A / 32768) with A = round(g 32768), at most
// 32767, which gives c itself at full coverage and leaves a pixel alone
// below about 1/510. The rounding product is taken as mulhi((c - old) << 7,
// A), whose floor keeps 6 more bits, rounded off by (t + 32) >> 6, the same
// bytes as the rounding multiply of later instruction sets.
struct BlendInt4 {
  __m128i newc;
  explicit BlendInt4(Rgb col) : newc(_mm_setr_epi16(col.r, col.g, col.b, 0, col.r, col.g, col.b, 0)) {}
  __attribute__((always_inline)) void operator()(uint8_t* p, __m128 g) const {
    const __m128i zero = _mm_setzero_si128(), k32 = _mm_set1_epi16(32);
    g = _mm_min_ps(_mm_max_ps(g, _mm_setzero_ps()), _mm_set1_ps(1.0f));   // NaN gives 0
    __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(32768.0f)), _mm_set1_ps(0.5f)));
    a = _mm_packs_epi32(a, a);   // 32768 saturates to 32767
    a = _mm_unpacklo_epi16(a, a);
    const __m128i alo = _mm_unpacklo_epi32(a, a), ahi = _mm_unpackhi_epi32(a, a);
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    __m128i tlo = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(newc, lo), 7), alo);
    __m128i thi = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(newc, hi), 7), ahi);
    lo = _mm_add_epi16(lo, _mm_srai_epi16(_mm_add_epi16(tlo, k32), 6));
    hi = _mm_add_epi16(hi, _mm_srai_epi16(_mm_add_epi16(thi, k32), 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
  }
};

}  // namespace

// Rows crossed by two edges a and b only, each over all 32 samples (the
// rows of a thin line between its ends): the cells from the leftmost sample
// to the rightmost, four at a time, straight from the two edges, with no
// buffer. A row whose cells reach past the area is left to the general
// walk; answers the first row not done.
int64_t Coverage::two_edge_rows(const Surface& s, int64_t row, int64_t last, const EdgeRun& a, const EdgeRun& b,
                               Rgb col) const {
  if (a.dxs > 0)
    return b.dxs > 0 ? two_edge_rows_as<true, true>(s, row, last, a, b, col)
                     : two_edge_rows_as<true, false>(s, row, last, a, b, col);
  return b.dxs > 0 ? two_edge_rows_as<false, true>(s, row, last, a, b, col)
                   : two_edge_rows_as<false, false>(s, row, last, a, b, col);
}

template <bool GA, bool GB>
int64_t Coverage::two_edge_rows_as(const Surface& s, int64_t row, int64_t last, const EdgeRun& a, const EdgeRun& b,
                                   Rgb col) const {
  const __m128 one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4.0f);
  const EdgeCells<GA> ca(float(a.dxs), a.dxs != 0 ? float(a.inv) : INFINITY, a.u);
  const EdgeCells<GB> cb(float(b.dxs), b.dxs != 0 ? float(b.inv) : INFINITY, b.u);
  const BlendInt4 blend(col);
  for (; row <= last; row++) {
    const int64_t k = row * 32;
    const double xa = a.xfirst + double(k - a.k0) * a.dxs, xb = b.xfirst + double(k - b.k0) * b.dxs;
    const double xa_l = xa + 31 * a.dxs, xb_l = xb + 31 * b.dxs;
    const double lo = std::min(std::min(xa, xa_l), std::min(xb, xb_l));
    const double hi = std::max(std::max(xa, xa_l), std::max(xb, xb_l));
    if (!(lo >= area_.x0 && hi < area_.x1 && hi - lo < 4096)) break;
    const int base = int(lo);
    const int chunks = (int(hi) - base) / 4 + 1;
    if (base + 4 * chunks > area_.x1) break;
    const __m128 ta = _mm_set1_ps(float(xa - base)), tb = _mm_set1_ps(float(xb - base));
    uint8_t* p = s.at(base, int(row));
    __m128 i = _mm_setr_ps(0, 1, 2, 3);
    __m128 la = ca.left_of(i, ta), lb = cb.left_of(i, tb);
    for (int c = 0; c < chunks; c++, p += 16) {
      const __m128 i4 = _mm_add_ps(i, four);
      const __m128 na = ca.left_of(i4, ta), nb = cb.left_of(i4, tb);
      blend(p, _mm_min_ps(_mm_add_ps(ca.at(i, ta, la, shift_in(la, na)), cb.at(i, tb, lb, shift_in(lb, nb))), one));
      la = na;
      lb = nb;
      i = i4;
    }
  }
  return row;
}

namespace {

// EdgeCells eight cells at a time, with the direction fixed (G: x grows)
// and what stays the same from row to row broadcast once; t is per row.
// The counts are rounded with one instruction, which gives the integers
// EdgeCells gets by truncating and correcting.
template <bool G>
struct EdgeCells8 {
  __m256 d2, inv, u;
  __attribute__((target("avx2"))) EdgeCells8(float d, float inv_d, float unit)
      : d2(_mm256_set1_ps(d * 0.5f)), inv(_mm256_set1_ps(inv_d)), u(_mm256_set1_ps(unit)) {}

  __attribute__((target("avx2"), always_inline)) __m256 left_of(__m256 edge, __m256 t) const {
    if (G) {
      // ceil((edge - t) / d), within [0, 32]
      __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(edge, t), inv), _mm256_setzero_ps()),
                               _mm256_set1_ps(32.0f));
      return _mm256_round_ps(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    }
    // 32 - min(floor(v) + 1, 32) for v = (t - edge) / -d, at least -1 (NaN
    // gives -1), which is 31 - floor(min(v, 31)).
    __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(t, edge), inv), _mm256_set1_ps(-1.0f)),
                             _mm256_set1_ps(31.0f));
    return _mm256_sub_ps(_mm256_set1_ps(31.0f), _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  }
  __attribute__((target("avx2"), always_inline)) __m256 at(__m256 i, __m256 t, __m256 a, __m256 b) const {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 n = _mm256_sub_ps(b, a);
    const __m256 js = G ? _mm256_sub_ps(_mm256_add_ps(a, b), one)
                        : _mm256_sub_ps(_mm256_set1_ps(63.0f), _mm256_add_ps(a, b));
    __m256 part = _mm256_sub_ps(_mm256_mul_ps(n, _mm256_sub_ps(_mm256_add_ps(i, one), t)),
                                _mm256_mul_ps(d2, _mm256_mul_ps(n, js)));
    part = _mm256_min_ps(_mm256_max_ps(part, _mm256_setzero_ps()), n);
    return _mm256_mul_ps(_mm256_add_ps(a, part), u);
  }
};

// Lanes 1..7 of a, then lane 0 of next.
__attribute__((target("avx2"), always_inline)) inline __m256 shift_in8(__m256 a, __m256 next) {
  const __m256 rot = _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
  return _mm256_blend_ps(rot, _mm256_broadcastss_ps(_mm256_castps256_ps128(next)), 0x80);
}

// BlendInt4 for eight pixels; the rounding multiply gives its bytes. Only
// the pixels whose lanes are set in `keep` are read and written.
template <bool kMasked>
__attribute__((target("avx2"), always_inline)) inline void blend8(uint8_t* p, __m256 g, __m256i newc, __m256i keep) {
  const __m256i zero = _mm256_setzero_si256();
  g = _mm256_min_ps(_mm256_max_ps(g, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(32768.0f)), _mm256_set1_ps(0.5f)));
  // Per 128-bit half: pixels 0, 1 (and 4, 5) in lo, 2, 3 (and 6, 7) in hi.
  a = _mm256_packs_epi32(a, a);
  a = _mm256_unpacklo_epi16(a, a);
  const __m256i alo = _mm256_unpacklo_epi32(a, a), ahi = _mm256_unpackhi_epi32(a, a);
  __m256i px = kMasked ? _mm256_maskload_epi32(reinterpret_cast<const int*>(p), keep)
                       : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
  lo = _mm256_add_epi16(lo, _mm256_mulhrs_epi16(_mm256_sub_epi16(newc, lo), alo));
  hi = _mm256_add_epi16(hi, _mm256_mulhrs_epi16(_mm256_sub_epi16(newc, hi), ahi));
  if (kMasked)
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), keep, _mm256_packus_epi16(lo, hi));
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_packus_epi16(lo, hi));
}

// -1 until first asked; then whether the processor has AVX2 and
// N2_NO_AVX2 is not set, or what set_wide_rows chose.
int g_wide_rows = -1;

bool wide_rows() {
  if (g_wide_rows < 0) g_wide_rows = avx2_available() && !std::getenv("N2_NO_AVX2");
  return g_wide_rows > 0;
}

}  // namespace

// two_edge_rows eight cells at a time, on the same rows and from the same
// base cell, so the bytes are the same; where the last eight cells reach
// past the area, the pixels past it are neither read nor written.
__attribute__((target("avx2"))) int64_t Coverage::two_edge_rows8(const Surface& s, int64_t row, int64_t last,
                                                                 const EdgeRun& a, const EdgeRun& b,
                                                                 Rgb col) const {
  if (a.dxs > 0)
    return b.dxs > 0 ? two_edge_rows8_as<true, true>(s, row, last, a, b, col)
                     : two_edge_rows8_as<true, false>(s, row, last, a, b, col);
  return b.dxs > 0 ? two_edge_rows8_as<false, true>(s, row, last, a, b, col)
                   : two_edge_rows8_as<false, false>(s, row, last, a, b, col);
}

template <bool GA, bool GB>
__attribute__((target("avx2"))) int64_t Coverage::two_edge_rows8_as(const Surface& s, int64_t row, int64_t last,
                                                                    const EdgeRun& a, const EdgeRun& b,
                                                                    Rgb col) const {
  const __m256 one = _mm256_set1_ps(1.0f), eight = _mm256_set1_ps(8.0f);
  const EdgeCells8<GA> ca(float(a.dxs), a.dxs != 0 ? float(a.inv) : INFINITY, a.u);
  const EdgeCells8<GB> cb(float(b.dxs), b.dxs != 0 ? float(b.inv) : INFINITY, b.u);
  const __m256i newc = _mm256_setr_epi16(col.r, col.g, col.b, 0, col.r, col.g, col.b, 0, col.r, col.g, col.b, 0,
                                         col.r, col.g, col.b, 0);
  for (; row <= last; row++) {
    const int64_t k = row * 32;
    const double xa = a.xfirst + double(k - a.k0) * a.dxs, xb = b.xfirst + double(k - b.k0) * b.dxs;
    const double xa_l = xa + 31 * a.dxs, xb_l = xb + 31 * b.dxs;
    const double lo = std::min(std::min(xa, xa_l), std::min(xb, xb_l));
    const double hi = std::max(std::max(xa, xa_l), std::max(xb, xb_l));
    if (!(lo >= area_.x0 && hi < area_.x1 && hi - lo < 4096)) break;
    const int base = int(lo);
    if (base + 4 * ((int(hi) - base) / 4 + 1) > area_.x1) break;   // as two_edge_rows
    const int chunks = (int(hi) - base) / 8 + 1;
    const int over = base + 8 * chunks - area_.x1;   // cells past the area, at most 4
    const __m256 ta = _mm256_set1_ps(float(xa - base)), tb = _mm256_set1_ps(float(xb - base));
    uint8_t* p = s.at(base, int(row));
    __m256 i = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 la = ca.left_of(i, ta), lb = cb.left_of(i, tb);
    const int full = over > 0 ? chunks - 1 : chunks;
    for (int c = 0; c < chunks; c++, p += 32) {
      const __m256 i8 = _mm256_add_ps(i, eight);
      const __m256 na = ca.left_of(i8, ta), nb = cb.left_of(i8, tb);
      const __m256 g = _mm256_min_ps(
          _mm256_add_ps(ca.at(i, ta, la, shift_in8(la, na)), cb.at(i, tb, lb, shift_in8(lb, nb))), one);
      if (c < full) {
        blend8<false>(p, g, newc, newc);
      } else {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        blend8<true>(p, g, newc, _mm256_cmpgt_epi32(_mm256_set1_epi32(8 - over), lane));
      }
      la = na;
      lb = nb;
      i = i8;
    }
  }
  return row;
}
#endif

bool avx2_available() {
#if defined(__SSE2__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool set_wide_rows(bool on) {
#if defined(__SSE2__)
  g_wide_rows = on && avx2_available();
  return g_wide_rows == int(on);
#else
  return !on;
#endif
}

// The edges are walked row by row instead of edge by edge: each row's cells
// are summed in a one-row buffer (in the order add_convex adds them, so the
// sums are the same) and composed at once, so the work stays in a few cache
// lines of the buffer and of the image row. Rows crossed by two edges only
// go to two_edge_rows.
void Coverage::paint_convex(const Surface& s, const Pt* p, int n, Rgb col) {
  if (n < 3 || area_.empty() || acc_.empty()) return;
  constexpr int kMax = 8;
  if (n > kMax) {
    add_convex(p, n);
    compose(s, col);
    return;
  }
  EdgeRun e[kMax];
  int ne = 0;
  const float sign = convex_sign(p, n);
  int64_t rlo = INT64_MAX, rhi = -1;
  for (int i = 0; i < n; i++) {
    const Pt& a = p[i];
    const Pt& b = p[i + 1 == n ? 0 : i + 1];
    if (!edge_setup(a.x, a.y, b.x, b.y, sign, e[ne])) continue;
    rlo = std::min(rlo, e[ne].k0 >> 5);
    rhi = std::max(rhi, (e[ne].k1 - 1) >> 5);
    ne++;
  }
  if (ne == 0) return;
  const PackedRgb packed = pack_rgb16(col);
  float* r = row_.data();
  // The rows crossed by two edges only, over all their samples: the best
  // pair's full rows, less the rows any other edge touches (which lie at
  // the ends of a convex shape).
  int64_t blo = 0, bhi = -1;
  int ba = -1, bb = -1;
#if defined(__SSE2__)
  for (int i = 0; i < ne; i++)
    for (int j = i + 1; j < ne; j++) {
      int64_t lo = std::max((e[i].k0 + 31) >> 5, (e[j].k0 + 31) >> 5);
      int64_t hi = std::min((e[i].k1 >> 5) - 1, (e[j].k1 >> 5) - 1);
      for (int o = 0; o < ne && lo <= hi; o++) {
        if (o == i || o == j) continue;
        int64_t t0 = e[o].k0 >> 5, t1 = (e[o].k1 - 1) >> 5;
        if (t1 < lo || t0 > hi) continue;
        if (t0 <= lo)
          lo = t1 + 1;
        else
          hi = t0 - 1;
      }
      if (hi - lo > bhi - blo) {
        blo = lo;
        bhi = hi;
        ba = i;
        bb = j;
      }
    }
#endif
  for (int64_t row = rlo; row <= rhi; row++) {
#if defined(__SSE2__)
    if (row >= blo && row <= bhi) {
      if (wide_rows()) row = two_edge_rows8(s, row, bhi, e[ba], e[bb], col);
      if (row <= bhi) row = two_edge_rows(s, row, bhi, e[ba], e[bb], col);
      if (row > rhi) break;
    }
#endif
    const int64_t ka = row * 32, kb = ka + 32;
    int lo = INT_MAX, hi = -1;
    for (int i = 0; i < ne; i++) {
      int64_t k0 = std::max(e[i].k0, ka), k1 = std::min(e[i].k1, kb);
      if (k0 < k1) edge_row(e[i], k0, k1, r, lo, hi);
    }
    if (hi >= 0) compose_row(s, int(row), lo, hi, r, col, packed, 1.0f, true);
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

}  // namespace

// The half-width of a stroke of width w near segment a-b. A half-width
// beyond the area's reach changes no pixel inside it: the sides (and cap
// ends, and disc edges) stay outside. Clamping it keeps the corners near
// the area, where doubles are precise.
static double half_width(const Coverage& cv, Pt a, Pt b, double w) {
  return std::min(w / 2, std::max(cv.reach(a), cv.reach(b)) * 1.01 + 1);
}

bool segment_quad(const Coverage& cv, Pt a, Pt b, double w, int cap, Pt q[4]) {
  if (!(w >= 0.01) || cap == CapRound) return false;
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::hypot(dx, dy);
  const double h = half_width(cv, a, b, w);
  if (!(len >= 1e-9)) {
    q[0] = {a.x - h, a.y - h};
    q[1] = {a.x + h, a.y - h};
    q[2] = {a.x + h, a.y + h};
    q[3] = {a.x - h, a.y + h};
    return true;
  }
  double ux = dx / len, uy = dy / len;
  Pt a2 = a, b2 = b;
  if (cap == CapSquare) {
    a2 = {a.x - ux * h, a.y - uy * h};
    b2 = {b.x + ux * h, b.y + uy * h};
  }
  double nx = -uy * h, ny = ux * h;
  q[0] = {a2.x + nx, a2.y + ny};
  q[1] = {b2.x + nx, b2.y + ny};
  q[2] = {b2.x - nx, b2.y - ny};
  q[3] = {a2.x - nx, a2.y - ny};
  return true;
}

void stroke_segment(Coverage& cv, Pt a, Pt b, double w, int cap) {
  if (!(w >= 0.01)) return;
  Pt q[4];
  if (segment_quad(cv, a, b, w, cap, q)) {
    cv.add_convex(q, 4);
    return;
  }
  // Round caps: the butt quadrilateral (when the segment has a length) and
  // a disc at both ends.
  const double h = half_width(cv, a, b, w);
  if (!(std::hypot(b.x - a.x, b.y - a.y) >= 1e-9)) {
    add_disc(cv, a, h);
    return;
  }
  segment_quad(cv, a, b, w, CapButt, q);
  cv.add_convex(q, 4);
  add_disc(cv, a, h);
  add_disc(cv, b, h);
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
