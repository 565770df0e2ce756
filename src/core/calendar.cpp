// Calendar day numbers: civil date <-> signed day count from 1-Jan-1970 in the
// proleptic Gregorian calendar (400-year eras of 146097 days, years counted
// from March so that the leap day is the last day of the year).
//
// The conversions accept every 64-bit input. Day numbers and years near the
// ends of the 64-bit range overflow the intermediate products (era × 146097,
// 153 × month, ...), so those inputs take a 128-bit path; everything the
// scanner and the date natives normally meet stays on the 64-bit fast path.
#include "core/calendar.h"
#include <cstdint>
#include <limits>

namespace nv {

namespace {

using i128 = __int128;

// Floor division for a positive divisor.
template <class I>
inline I floor_div(I a, I b) {
  I q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The day number of (y, m, d) without any validation of m and d. Divisions
// other than the era's truncate, as in C, even on the negative operands that
// an unusual month gives.
template <class I>
I days_from_civil_t(I y, I m, I d) {
  bool jan_feb = (m == 1 || m == 2);
  if (jan_feb) y -= 1;
  I era = floor_div<I>(y, 400);
  I yoe = y - era * 400;                             // 0..399
  I mp = jan_feb ? m + 9 : m - 3;
  I doy = (153 * mp + 2) / 5 + d - 1;
  I doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

template <class I>
void civil_from_days_t(I n, I& year, int& month, int& day) {
  I z = n + 719468;
  I era = floor_div<I>(z, 146097);
  I doe = z - era * 146097;                          // 0..146096
  I yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  I y = yoe + era * 400;
  I doy = doe - (365 * yoe + yoe / 4 - yoe / 100);   // 0..365
  I mp = (5 * doy + 2) / 153;                        // 0..11
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = y + (month <= 2 ? 1 : 0);
}

// Inputs within these bounds cannot overflow 64-bit intermediates.
constexpr int64_t kSafeYear = int64_t(1) << 50;
constexpr int64_t kSafeMonthDay = int64_t(1) << 50;
constexpr int64_t kSafeDay = int64_t(1) << 60;

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  if (year > -kSafeYear && year < kSafeYear && month > -kSafeMonthDay && month < kSafeMonthDay &&
      day > -kSafeMonthDay && day < kSafeMonthDay)
    return days_from_civil_t<int64_t>(year, month, day);
  // Results beyond the 64-bit day range saturate at its ends.
  i128 n = days_from_civil_t<i128>(year, month, day);
  if (n > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (n < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(n);
}

void civil_from_days(int64_t n, int64_t& year, int& month, int& day) {
  if (n > -kSafeDay && n < kSafeDay) {
    civil_from_days_t<int64_t>(n, year, month, day);
    return;
  }
  // |year| stays below 2^63 / 365 here, so the 128-bit year always fits.
  i128 y = 0;
  civil_from_days_t<i128>(n, y, month, day);
  year = int64_t(y);
}

int weekday_of(int64_t n) {
  // Reduce first so that n + 3 cannot overflow; day 0 is a Thursday.
  int r = int(n % 7) + 3;          // -3..9
  r = ((r % 7) + 7) % 7;
  return r + 1;
}

}  // namespace nv
