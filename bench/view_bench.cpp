// Pixel throughput of the Vora software renderer on an 800x600 image: each
// case runs best of several rounds and is printed beside its memory floor,
// the bytes it must touch divided by a memset rate measured on this machine.
// Times are the thread's CPU time, so that other processes on a shared
// machine do not count.
//
//   bench_view [rounds]      (default 20)
//
// Cases are rows of kCases; each builds its input once (outside the timing)
// and answers the bytes its pixel work touches.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "core/symbols.h"
#include "media/image.h"
#include "syntax/scan.h"
#include "core/context.h"
#include "core/series.h"
#include "view/draw.h"
#include "view/effects.h"
#include "view/render_face.h"
#include "view/surface.h"
#include "bench_rng.h"

namespace {

constexpr int kW = 800, kH = 600;

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}


// A prepared case: `run` does the timed work once.
struct Prepared {
  std::function<void()> run;
  double bytes = 0;   // bytes the work must read or write at least
};
struct Case {
  const char* name;
  const char* target;   // the figure to stay under
  Prepared (*prepare)(nv::Surface& s);
};

// The memset rate in bytes per second, best of a few passes over 64 MB.
double memset_rate() {
  std::vector<uint8_t> buf(size_t(64) << 20);
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    double t = cpu_now();
    std::memset(buf.data(), i, buf.size());
    asm volatile("" : : "r"(buf.data()) : "memory");
    best = std::min(best, cpu_now() - t);
  }
  return double(buf.size()) / best;
}

nv::Value block_of(const std::string& text) { return nv::load_text(text); }

// ---- draw cases ---------------------------------------------------------------

Prepared draw_case(nv::Surface& s, std::string text, double bytes) {
  nv::Value b = block_of(text);
  return {[&s, b] { nv::draw_block(s, b); }, bytes};
}

Prepared gradient(nv::Surface& s) {
  return draw_case(s, "gradient 10.20.30 200.180.160", double(kW) * kH * 4);
}
Prepared fill(nv::Surface& s) { return draw_case(s, "color 40.80.120", double(kW) * kH * 4); }

// 10,000 anti-aliased lines, one pixel wide, between random points (mean
// length about 330 pixels), or from a random point in a random direction
// for up to `reach` pixels. A line touches about 3 pixels per step of its
// longer axis: 4 image bytes and 4 coverage bytes each.
Prepared aa_lines_of(nv::Surface& s, int reach) {
  Rng r;
  std::string text = "pen 250.200.10 ";
  double bytes = 0;
  char buf[96];
  for (int i = 0; i < 10000; i++) {
    int x0 = r.below(kW), y0 = r.below(kH), x1 = r.below(kW), y1 = r.below(kH);
    if (reach) {
      x1 = std::clamp(x0 + r.below(2 * reach + 1) - reach, 0, kW - 1);
      y1 = std::clamp(y0 + r.below(2 * reach + 1) - reach, 0, kH - 1);
    }
    std::snprintf(buf, sizeof buf, "line %dx%d %dx%d ", x0, y0, x1, y1);
    text += buf;
    bytes += (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1) * 3.0 * 8;
  }
  return draw_case(s, text, bytes);
}
Prepared aa_lines(nv::Surface& s) { return aa_lines_of(s, 0); }
Prepared aa_short_lines(nv::Surface& s) { return aa_lines_of(s, 70); }

// A filled polygon whose 256 sides zigzag far above and below the image,
// so that every sub-scanline of every row crosses all of them: the nonzero
// fill keeps that many crossings ordered on each of the 19,200 samples.
// Bytes: every pixel's coverage written and composed.
Prepared crossing_polygon(nv::Surface& s) {
  Rng r;
  std::string text = "pen none fill-pen 10.200.30 polygon ";
  char buf[64];
  for (int i = 0; i < 256; i++) {
    std::snprintf(buf, sizeof buf, "%dx%d ", r.below(2 * kW) - kW / 2, i % 2 ? 100000 : -100000);
    text += buf;
  }
  return draw_case(s, text, double(kW) * kH * 8);
}

// ---- effect and face cases ------------------------------------------------------
#include "view_bench_fx.h"

const Case kCases[] = {
    {"draw gradient 800x600", "under 2 ms", gradient},
    {"draw fill 800x600", "under 2 ms", fill},
    {"draw 10000 AA lines", "under 60 ms", aa_lines},
    {"draw 10000 AA lines <= 99px", "(shorter lines)", aa_short_lines},
    {"fill polygon 256 sides", "(crossings)", crossing_polygon},
    {"effect blur 800x600", "under 15 ms", fx_blur},
    {"to image! 500 faces", "under 10 ms", fx_face_tree},
};

}  // namespace

int main(int argc, char** argv) {
  nv::symbols_init();
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  double rate = memset_rate();
  std::printf("memset: %.1f GB/s\n", rate / 1e9);
  std::printf("%-28s %10s %10s %8s  %s\n", "case", "best ms", "floor ms", "x floor", "target");
  nv::ImageRec* img = nv::image_new(kW, kH);
  nv::Surface s = nv::surface_of(img);
  for (const Case& c : kCases) {
    Prepared p = c.prepare(s);
    double best = 1e9;
    for (int i = 0; i < rounds; i++) {
      double t = cpu_now();
      p.run();
      best = std::min(best, cpu_now() - t);
    }
    double floor = p.bytes / rate;
    std::printf("%-28s %10.3f %10.3f %8.1f  %s\n", c.name, best * 1e3, floor * 1e3, best / floor, c.target);
  }
  return 0;
}
