// Date and time fields (paths and ordinal access) and dates made from blocks,
// shared by the path evaluator, the series ordinals and make/to date!.
#pragma once
#include "core/value.h"

namespace nv {

// Reads the field named by `field` (any case) of date `d` into `out`: year,
// month, day, date, time (none without a time), weekday (1 Monday .. 7),
// yearday, zone. Answers false when the word names no date field.
bool date_field_get(const Value& d, Sym field, Value& out);

// Writes field `field` of the date `d` in place. year/month/day take an
// integer! (else "invalid-arg" date); date a date!; zone a time!, a date! or
// an integer! of hours (else "invalid-arg" zone); time none (removes the
// time and zone), a time!, a date!, an integer! of seconds or a decimal! of
// seconds (else "invalid-arg" time). A time of day outside 0:00..23:59:59
// carries into the day number. Any other word raises "no-field"; a year,
// zone or day outside what a date can hold raises "out-of-range".
void date_field_set(Value& d, Sym field, const Value& v);

// Reads hour, minute or second of time `t` into `out` (hour and minute as
// integer!, second as decimal!, every part carrying the sign of the time).
// Answers false when the word names no time field.
bool time_field_get(const Value& t, Sym field, Value& out);

// Ordinal access: a date's year, month, day and a time's hour, minute,
// second for n = 1..3; none for any other n.
Value date_part(const Value& d, int64_t n);
Value time_part(const Value& t, int64_t n);

// A date from a block of three to five values from its index: day month year
// or year month day (a first value above 99 is the year), then an optional
// time of day and an optional zone (a time!). Answers false, leaving `out`
// alone, when the block holds no valid date.
bool date_from_block(const Value& blk, Value& out);

}  // namespace nv
