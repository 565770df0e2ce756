// The `now` native: the clock broken down as a date, or one of its fields.
#include <ctime>
#include "core/calendar.h"
#include "core/value.h"
#include "eval/native.h"

namespace nv {

// ---- now ----------------------------------------------------------------------------------
//
// now /year /month /day /time /zone /date /weekday /yearday /precise /utc.
// The clock is read once; /utc breaks it down as UTC (zone 0), otherwise as
// local time with the zone the operating system gives for that instant
// (tm_gmtoff, in whole minutes). /precise keeps the nanoseconds of the clock
// in the answer's time; without it the time is in whole seconds.

constexpr RefNames kNowRefs{"year", "month", "day", "time", "zone", "date", "weekday", "yearday", "precise", "utc"};
static NV_NATIVE(dates_now) {
  Refs ref(args, nargs);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  std::tm tm{};
  bool utc = ref.given(kNowRefs["utc"]);
  if (utc ? !gmtime_r(&secs, &tm) : !localtime_r(&secs, &tm)) return;   // no breakdown: none
  int zone = utc ? 0 : int(tm.tm_gmtoff / 60);
  int64_t ns = ref.given(kNowRefs["precise"]) ? ts.tv_nsec : 0;
  int64_t year = int64_t(tm.tm_year) + 1900;
  int64_t day = days_from_civil(year, tm.tm_mon + 1, tm.tm_mday);
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;   // a leap second stays in its minute
  int64_t of_day = int64_t(tm.tm_hour) * 3600 + tm.tm_min * 60 + sec;

  if (ref.given(kNowRefs["year"])) out = make_integer(year);
  else if (ref.given(kNowRefs["month"])) out = make_integer(tm.tm_mon + 1);
  else if (ref.given(kNowRefs["day"])) out = make_integer(tm.tm_mday);
  else if (ref.given(kNowRefs["weekday"])) out = make_integer(tm.tm_wday == 0 ? 7 : tm.tm_wday);
  else if (ref.given(kNowRefs["yearday"])) out = make_integer(tm.tm_yday + 1);
  else if (ref.given(kNowRefs["zone"])) out = make_time(int64_t(zone) * 60, 0);
  else if (ref.given(kNowRefs["time"])) out = make_time(of_day, ns);
  else if (ref.given(kNowRefs["date"])) out = make_date(day, false, 0, 0, 0);
  else out = make_date(day, true, of_day, ns, zone);
}

static const NativeRow rows[] = {
    {"now", "/year /month /day /time /zone /date /weekday /yearday /precise /utc", dates_now, kNowRefs},
};
extern const NativeGroup natives_dates = {rows, std::size(rows)};

}  // namespace nv
