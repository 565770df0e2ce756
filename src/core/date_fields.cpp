// Dates and times: the fields that paths and ordinals read and write, and
// dates made from blocks.
//
// Every date made or changed here is normalised: seconds of the day in
// 0..86399 with any carry in the day number, nanoseconds in 0..999,999,999,
// and a date without a time holds seconds, nanoseconds and zone 0. A change
// that would move the day number or the zone past what the cell holds raises
// "out-of-range" rather than wrapping.
#include "core/date_fields.h"
#include <cmath>
#include <cstdint>
#include <ctime>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/calendar.h"

namespace nv {

namespace {

using i128 = __int128;
constexpr int64_t kDaySecs = 86400;

[[noreturn]] void out_of_range() { raise_error(ErrorId::OutOfRange); }

int64_t checked_int(i128 v) {
  if (v < INT64_MIN || v > INT64_MAX) out_of_range();
  return int64_t(v);
}

// The day number of a civil date; raises when it falls outside 64 bits (the
// conversion saturates there).
int64_t checked_days(int64_t y, int64_t m, int64_t d) {
  int64_t n = days_from_civil(y, m, d);
  if (n == INT64_MAX || n == INT64_MIN) out_of_range();
  return n;
}

int16_t checked_zone(int64_t minutes) {
  if (minutes < INT16_MIN || minutes > INT16_MAX) out_of_range();
  return int16_t(minutes);
}

// A date on `day` with time of day `secs` + `ns` (any range; the carry goes
// into the day number) and the given zone.
Value date_at(int64_t day, i128 secs, i128 ns, int zone) {
  secs += ns / kNanosPerSecond;
  ns %= kNanosPerSecond;
  if (ns < 0) { ns += kNanosPerSecond; secs -= 1; }
  i128 carry = secs / kDaySecs, rest = secs % kDaySecs;
  if (rest < 0) { rest += kDaySecs; carry -= 1; }
  return make_date(checked_int(i128(day) + carry), true, int64_t(rest), int64_t(ns), zone);
}

int64_t year_start(int64_t day) {
  int64_t y;
  int m, d;
  civil_from_days(day, y, m, d);
  return days_from_civil(y, 1, 1);
}

}  // namespace

// ---- fields --------------------------------------------------------------------

bool date_field_get(const Value& d, Sym field, Value& out) {
  Sym s = canon(field);
  int64_t y;
  int m, dd;
  civil_from_days(d.date.day, y, m, dd);
  if (s == S_year) out = make_integer(y);
  else if (s == S_month) out = make_integer(m);
  else if (s == S_day) out = make_integer(dd);
  else if (s == S_date) out = make_date(d.date.day, false, 0, 0, 0);
  else if (s == S_time) out = date_has_time(d) ? make_time(d.date.secs, d.aux) : make_none();
  else if (s == S_weekday) out = make_integer(weekday_of(d.date.day));
  else if (s == S_yearday) out = make_integer(d.date.day - year_start(d.date.day) + 1);
  else if (s == S_zone) out = make_time(int64_t(d.small) * 60, 0);
  else return false;
  return true;
}

void date_field_set(Value& d, Sym field, const Value& v) {
  Sym s = canon(field);
  if (s == S_year || s == S_month || s == S_day) {
    if (v.type != TypeId::Integer) raise_error(ErrorId::InvalidArg, "date");
    int64_t y;
    int m, dd;
    civil_from_days(d.date.day, y, m, dd);
    int64_t mm = m, ddd = dd;
    if (s == S_year) y = v.i;
    else if (s == S_month) mm = v.i;
    else ddd = v.i;
    d.date.day = checked_days(y, mm, ddd);
    return;
  }
  if (s == S_date) {
    if (v.type != TypeId::Date) raise_error(ErrorId::InvalidArg, "date");
    d.date.day = v.date.day;
    return;
  }
  if (s == S_zone) {
    int64_t z;
    if (v.type == TypeId::Time) z = v.time.secs / 60;
    else if (v.type == TypeId::Date) z = v.small;
    else if (v.type == TypeId::Integer) z = checked_int(i128(v.i) * 60);
    else raise_error(ErrorId::InvalidArg, "zone");
    int16_t zone = checked_zone(z);
    // A zone belongs to a time of day: a date without one gets midnight.
    if (!date_has_time(d)) d = make_date(d.date.day, true, 0, 0, 0);
    d.small = zone;
    return;
  }
  if (s == S_time) {
    i128 secs, ns = 0;
    switch (v.type) {
      case TypeId::None: d = make_date(d.date.day, false, 0, 0, 0); return;
      case TypeId::Time: secs = v.time.secs; ns = v.aux; break;
      case TypeId::Date: secs = v.date.secs; ns = v.aux; break;
      case TypeId::Integer: secs = v.i; break;
      case TypeId::Decimal: {
        double f = std::floor(v.d);
        if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) out_of_range();
        secs = int64_t(f);
        ns = int64_t(std::round((v.d - f) * double(kNanosPerSecond)));   // halves away from zero; a whole second carries
        break;
      }
      default: raise_error(ErrorId::InvalidArg, "time");
    }
    d = date_at(d.date.day, secs, ns, date_has_time(d) ? d.small : 0);
    return;
  }
  raise_error(ErrorId::NoField, spelling_cstr(field));
}

// The parts of a time carry its sign: -1:30:15.5 is -1 hour, -30 minutes and
// -15.5 seconds. The cell holds a negative time with non-negative nanoseconds
// (-0:00:00.5 is -1 second + 500,000,000), so the parts come from the
// magnitude of the total.
namespace {

struct TimeParts { int64_t hour, minute; double second; };

TimeParts time_parts(const Value& t) {
  i128 total = i128(t.time.secs) * kNanosPerSecond + t.aux;
  bool neg = total < 0;
  if (neg) total = -total;
  i128 whole = total / kNanosPerSecond;
  int64_t frac = int64_t(total % kNanosPerSecond);
  TimeParts p;
  p.hour = int64_t(whole / 3600);   // |total| / 1e9 / 3600 < 2^63
  p.minute = int64_t(whole % 3600 / 60);
  p.second = double(int64_t(whole % 60)) + double(frac) / double(kNanosPerSecond);
  if (neg) {
    p.hour = -p.hour;
    p.minute = -p.minute;
    if (p.second != 0) p.second = -p.second;
  }
  return p;
}

}  // namespace

bool time_field_get(const Value& t, Sym field, Value& out) {
  Sym s = canon(field);
  if (s != S_hour && s != S_minute && s != S_second) return false;
  TimeParts p = time_parts(t);
  out = s == S_hour ? make_integer(p.hour) : s == S_minute ? make_integer(p.minute) : make_decimal(p.second);
  return true;
}

Value date_part(const Value& d, int64_t n) {
  if (n < 1 || n > 3) return make_none();
  int64_t y;
  int m, dd;
  civil_from_days(d.date.day, y, m, dd);
  return make_integer(n == 1 ? y : n == 2 ? m : dd);
}

Value time_part(const Value& t, int64_t n) {
  if (n < 1 || n > 3) return make_none();
  TimeParts p = time_parts(t);
  return n == 1 ? make_integer(p.hour) : n == 2 ? make_integer(p.minute) : make_decimal(p.second);
}

// ---- dates from blocks ----------------------------------------------------------------

namespace {

// One of the three leading values as an integer: a decimal rounded (halves
// away from zero), a char by its code, anything else 0. False for a decimal
// that no integer holds.
bool block_number(const Value& v, int64_t& n) {
  switch (v.type) {
    case TypeId::Integer: case TypeId::Char: n = v.i; return true;
    case TypeId::Decimal: {
      double r = std::round(v.d);
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
      n = int64_t(r);
      return true;
    }
    default: n = 0; return true;
  }
}

}  // namespace

bool date_from_block(const Value& blk, Value& out) {
  if (!is_block_like(blk.type)) return false;
  int64_t len = remaining(blk);
  if (len < 3 || len > 5) return false;
  int64_t a, month, c;
  if (!block_number(*value_at(blk, 0), a) || !block_number(*value_at(blk, 1), month) ||
      !block_number(*value_at(blk, 2), c))
    return false;
  int64_t year = a > 99 ? a : c, day = a > 99 ? c : a;
  if (month < 1 || month > 12 || year < 0 || year > 9999) return false;
  // Days are not validated: the calendar carries them (32 Jan is 1 Feb).
  if (day < -(int64_t(1) << 40) || day > (int64_t(1) << 40)) return false;
  int64_t dn = days_from_civil(year, month, day);
  if (len == 3) {
    out = make_date(dn, false, 0, 0, 0);
    return true;
  }
  const Value& t = *value_at(blk, 3);
  if (t.type != TypeId::Time) return false;
  int zone = 0;
  if (len == 5) {
    const Value& z = *value_at(blk, 4);
    if (z.type != TypeId::Time) return false;
    int64_t minutes = z.time.secs / 60;
    if (minutes < INT16_MIN || minutes > INT16_MAX) return false;
    zone = int(minutes);
  }
  // Whole seconds only; a time past a day carries into the day number.
  i128 secs = t.time.secs;
  i128 carry = secs / kDaySecs, rest = secs % kDaySecs;
  if (rest < 0) { rest += kDaySecs; carry -= 1; }
  out = make_date(int64_t(dn + carry), true, int64_t(rest), 0, zone);
  return true;
}

}  // namespace nv
