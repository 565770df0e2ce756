// A single stroke segment with butt or square caps is painted straight onto
// the image (Coverage::paint_convex, whose rows crossed by two sides only
// are computed in closed form) instead of through the area-sized coverage
// buffer. Both ways must give every pixel inside the image the same bytes
// within one step per channel, whatever the angle, the sub-pixel position,
// the width, the cap, the clip, and however far out of the image the
// segment reaches. Rows crossed by two sides only are done four cells at a
// time, or eight where the processor has AVX2: every test runs both ways,
// and the two must give the same bytes.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "view/draw_raster.h"
#include "view/surface.h"

namespace {

using namespace nv;
using raster::Pt;

constexpr int kW = 64, kH = 48;

// A background that differs from pixel to pixel, transparency included, so
// that a blend with the wrong weight shows on every channel.
std::vector<uint8_t> background() {
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      uint8_t* p = &px[(size_t(y) * kW + x) * 4];
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(255 - y * 5);
      p[2] = uint8_t((x * 7 + y * 3) & 255);
      p[3] = uint8_t((x + y) % 3 == 0 ? 0 : (x * y) & 255);
    }
  return px;
}

Surface surface(std::vector<uint8_t>& px) {
  Surface s;
  s.pixels = px.data();
  s.width = kW;
  s.height = kH;
  s.stride = kW * 4;
  return s;
}

struct Painted {
  std::vector<uint8_t> general, direct;
};

Painted paint(Pt a, Pt b, double w, int cap, PixRect area) {
  const Rgb col{250, 20, 130};
  Painted out{background(), background()};
  Surface g = surface(out.general), d = surface(out.direct);
  raster::Coverage cg, cd;
  if (cg.begin(g, area)) {
    raster::stroke_segment(cg, a, b, w, cap);
    cg.compose(g, col);
  }
  if (cd.begin(d, area)) {
    Pt q[4];
    if (raster::segment_quad(cd, a, b, w, cap, q)) cd.paint_convex(d, q, 4, col);
  }
  return out;
}

// The first pixel where the two differ by more than one step, or "".
std::string first_difference(const Painted& p) {
  for (size_t i = 0; i < p.general.size(); i++)
    if (std::abs(int(p.general[i]) - int(p.direct[i])) > 1) {
      size_t px = i / 4;
      return "pixel " + std::to_string(px % kW) + "x" + std::to_string(px / kW) + " channel " +
             std::to_string(i % 4) + ": " + std::to_string(p.general[i]) + " vs " + std::to_string(p.direct[i]);
    }
  return "";
}

int changed(const Painted& p) {
  std::vector<uint8_t> bg = background();
  int n = 0;
  for (size_t i = 0; i < bg.size(); i += 4)
    if (std::memcmp(&bg[i], &p.general[i], 4) != 0) n++;
  return n;
}

const PixRect kWhole{0, 0, kW, kH};
const PixRect kClip{9, 7, 41, 30};

// Parameter: whether the eight-cell rows are on.
class StrokeSegmentDirect : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!raster::set_wide_rows(GetParam())) GTEST_SKIP() << "this processor has no AVX2";
  }
  void TearDown() override { raster::set_wide_rows(raster::avx2_available()); }
};

INSTANTIATE_TEST_SUITE_P(Rows, StrokeSegmentDirect, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "EightCells" : "FourCells"; });

TEST_P(StrokeSegmentDirect, AgreesWithTheBufferAtEveryAngleWidthAndCap) {
  int painted = 0;
  for (double w : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 6.0})
    for (int cap : {raster::CapButt, raster::CapSquare})
      for (int deg = 0; deg < 360; deg += 7)
        for (double len : {0.0, 0.4, 3.0, 17.0, 45.0})
          for (const PixRect& area : {kWhole, kClip}) {
            const double t = deg * M_PI / 180;
            // Sub-pixel start points that move with the angle.
            const Pt a{31.5 + 0.37 * std::cos(3 * t), 23.5 + 0.29 * std::sin(5 * t)};
            const Pt b{a.x + len * std::cos(t), a.y + len * std::sin(t)};
            Painted p = paint(a, b, w, cap, area);
            if (changed(p) > 0) painted++;
            ASSERT_EQ(first_difference(p), "") << "w " << w << " cap " << cap << " angle " << deg << " length "
                                               << len << (area.x0 ? " clipped" : "");
          }
  EXPECT_GT(painted, 1000);
}

TEST_P(StrokeSegmentDirect, AgreesWhereTheSegmentLeavesTheImage) {
  struct Case {
    Pt a, b;
    double w;
  };
  const Case cases[] = {
      {{-20.3, 10.5}, {80.2, 30.7}, 1},        // shallow, across both sides
      {{10.5, -15.2}, {30.8, 70.1}, 1},        // steep, across top and bottom
      {{0.2, 0.3}, {0.4, 47.9}, 2},            // along the left edge
      {{63.7, -5}, {63.9, 60}, 1},             // along the right edge
      {{-3, 47.6}, {70, 47.8}, 3},             // along the bottom edge
      {{-1e9, -1e9 + 3}, {1e9, 1e9 + 3}, 1},   // far ends, the middle crosses the image
      {{-1e18, 20.5}, {1e18, 24.5}, 2},
      {{30.5, -1e18}, {33.5, 1e18}, 1},
      {{1e6, 1e6}, {1e6 + 5, 1e6 + 9}, 1},     // wholly outside
      {{5.5, 5.5}, {40.25, 44.75}, 2},
  };
  for (const Case& c : cases)
    for (int cap : {raster::CapButt, raster::CapSquare})
      for (const PixRect& area : {kWhole, kClip}) {
        Painted p = paint(c.a, c.b, c.w, cap, area);
        ASSERT_EQ(first_difference(p), "") << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
      }
}

TEST_P(StrokeSegmentDirect, ClipKeepsEveryPixelOutsideItUntouched) {
  Painted p = paint({-10.5, 3.25}, {70.5, 44.75}, 2, raster::CapSquare, kClip);
  std::vector<uint8_t> bg = background();
  int inside = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      size_t i = (size_t(y) * kW + x) * 4;
      bool in = x >= kClip.x0 && x < kClip.x1 && y >= kClip.y0 && y < kClip.y1;
      if (!in)
        ASSERT_EQ(std::memcmp(&bg[i], &p.direct[i], 4), 0) << x << "x" << y;
      else if (std::memcmp(&bg[i], &p.direct[i], 4) != 0)
        inside++;
    }
  EXPECT_GT(inside, 30);
}

TEST_P(StrokeSegmentDirect, NotANumberDrawsNothing) {
  Painted p = paint({NAN, 4}, {20, 30}, 1, raster::CapButt, kWhole);
  EXPECT_EQ(changed(p), 0);
  EXPECT_EQ(p.direct, background());
}

// Both widths of row give the same bytes: they share the coverage and
// the blend's rounding, so any difference is a fault in one of them
// (a lane shifted, a cell edge counted twice, a row started off its cells).
TEST(StrokeSegmentRows, FourAndEightCellsGiveTheSameBytes) {
  if (!raster::avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
  const Rgb col{250, 20, 130};
  for (double w : {0.7, 1.0, 2.5, 9.0})
    for (int deg = 0; deg < 360; deg += 5)
      for (const PixRect& area : {kWhole, kClip, PixRect{0, 0, 7, kH}}) {
        const double t = deg * M_PI / 180;
        const Pt a{30.3 + 0.41 * std::cos(7 * t), 22.6}, b{a.x + 40 * std::cos(t), a.y + 40 * std::sin(t)};
        std::vector<uint8_t> four = background(), eight = background();
        for (bool wide : {false, true}) {
          raster::set_wide_rows(wide);
          Surface s = surface(wide ? eight : four);
          raster::Coverage cv;
          Pt q[4];
          if (cv.begin(s, area) && raster::segment_quad(cv, a, b, w, raster::CapButt, q)) cv.paint_convex(s, q, 4, col);
        }
        raster::set_wide_rows(true);
        ASSERT_TRUE(four == eight) << "w " << w << " angle " << deg << " area width " << area.x1 - area.x0;
      }
}

}  // namespace
