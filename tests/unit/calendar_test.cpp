// Calendar day numbers: known dates, the unvalidated-field carries, weekdays,
// round trips over a wide span (years before 1 included) and the extremes of
// the 64-bit range.
#include <gtest/gtest.h>
#include <cstdint>
#include <limits>
#include "core/calendar.h"

namespace nv {
namespace {

struct Civil {
  int64_t year;
  int month, day;
};

Civil civil(int64_t n) {
  Civil c{};
  civil_from_days(n, c.year, c.month, c.day);
  return c;
}

TEST(Calendar, KnownDays) {
  struct Row { int64_t y, m, d, n; int weekday; };
  const Row rows[] = {
    {1970, 1, 1, 0, 4},
    {1969, 12, 31, -1, 3},
    {2000, 1, 1, 10957, 6},
    {2000, 2, 29, 11016, 2},
    {2000, 3, 1, 11017, 3},
    {1900, 3, 1, -25508, 4},
    {1900, 2, 28, -25509, 3},
    {2024, 1, 15, 19737, 1},
    {1, 1, 1, -719162, 1},
    {0, 12, 31, -719163, 7},
    {0, 2, 29, -719469, 2},      // year 0 is a leap year
    {0, 1, 1, -719528, 6},
    {-1, 12, 31, -719529, 5},
    {-4, 2, 29, -720930, 4},
    {9999, 12, 31, 2932896, 5},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(days_from_civil(r.y, r.m, r.d), r.n) << r.y << "-" << r.m << "-" << r.d;
    Civil c = civil(r.n);
    EXPECT_EQ(c.year, r.y) << r.n;
    EXPECT_EQ(c.month, r.m) << r.n;
    EXPECT_EQ(c.day, r.d) << r.n;
    EXPECT_EQ(weekday_of(r.n), r.weekday) << r.n;
  }
}

TEST(Calendar, UnvalidatedFieldsCarry) {
  struct Row { int64_t y, m, d, same_y, same_m, same_d; };
  const Row rows[] = {
    {1900, 2, 29, 1900, 3, 1},   // 1900 is no leap year
    {2024, 4, 31, 2024, 5, 1},
    {2024, 3, 0, 2024, 2, 29},
    {2023, 3, 0, 2023, 2, 28},
    {2024, 13, 1, 2025, 1, 1},
    {2024, 1, 32, 2024, 2, 1},
    {2024, 1, 0, 2023, 12, 31},
    {2024, 2, 30, 2024, 3, 1},
    {2024, 5, -1, 2024, 4, 29},
    {2024, 14, 1, 2025, 2, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(days_from_civil(r.y, r.m, r.d), days_from_civil(r.same_y, r.same_m, r.same_d))
        << r.y << "-" << r.m << "-" << r.d;
}

// Every day of a span of about 5,500 years, from 3000 BC on: the civil date
// advances by one day at a time and converts back to the same number.
TEST(Calendar, RoundTripDayByDay) {
  const int64_t from = days_from_civil(-3000, 1, 1), to = days_from_civil(2500, 12, 31);
  Civil prev = civil(from - 1);
  EXPECT_EQ(prev.year, -3001);
  for (int64_t n = from; n <= to; n++) {
    Civil c = civil(n);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), n);
    ASSERT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31);
    bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    bool next_month = c.day == 1 && ((c.year == prev.year && c.month == prev.month + 1) ||
                                     (c.year == prev.year + 1 && c.month == 1 && prev.month == 12));
    ASSERT_TRUE(next_day || next_month) << n;
    ASSERT_EQ(weekday_of(n) % 7, (weekday_of(n - 1) + 1) % 7) << n;
    prev = c;
  }
}

TEST(Calendar, ExtremesDoNotOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t days[] = {kMax, kMin, kMax - 1, kMin + 1, kMax - 719468, kMin + 719468,
                          int64_t(1) << 60, -(int64_t(1) << 60), (int64_t(1) << 60) + 12345};
  for (int64_t n : days) {
    Civil c = civil(n);
    EXPECT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31) << n;
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), n) << n;
    int w = weekday_of(n);
    EXPECT_TRUE(w >= 1 && w <= 7);
  }
  EXPECT_EQ(weekday_of(kMax), int((kMax % 7 + 3) % 7 + 1));
  EXPECT_EQ(weekday_of(kMin), int(((kMin % 7 + 3) % 7 + 7) % 7 + 1));

  // Fields far beyond any real date saturate at the ends of the day range.
  EXPECT_EQ(days_from_civil(kMax, 1, 1), kMax);
  EXPECT_EQ(days_from_civil(kMin, 1, 1), kMin);
  EXPECT_EQ(days_from_civil(2000, kMax, kMax), kMax);
  EXPECT_EQ(days_from_civil(2000, kMin, kMin), kMin);
  EXPECT_EQ(days_from_civil(kMin, kMax, kMin), kMin);
  // Large but representable fields stay exact on either side of the fast path.
  int64_t big = int64_t(1) << 52;
  EXPECT_EQ(days_from_civil(2000, 1, big), days_from_civil(2000, 1, 1) + big - 1);
  EXPECT_EQ(days_from_civil(2000, 1, (int64_t(1) << 49)), days_from_civil(2000, 1, 1) + (int64_t(1) << 49) - 1);
  int64_t eras = int64_t(1) << 45;
  EXPECT_EQ(days_from_civil(2000 + 400 * eras, 1, 1), days_from_civil(2000, 1, 1) + 146097 * eras);
  EXPECT_EQ(days_from_civil(-2000 - 400 * eras, 3, 1), days_from_civil(-2000, 3, 1) - 146097 * eras);
}

}  // namespace
}  // namespace nv
