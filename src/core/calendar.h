// Calendar day numbers: the signed day count from 1 January 1970 (day 0) in
// the proleptic Gregorian calendar, used by every date! value.
#pragma once
#include <cstdint>

namespace nv {

// Months and days are not validated: whatever the formula gives is used
// (31 April is 1 May, day 0 is the last day of the previous month).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
void civil_from_days(int64_t n, int64_t& year, int& month, int& day);
// 1 Monday .. 7 Sunday; day 0 is a Thursday (4).
int weekday_of(int64_t n);

}  // namespace nv
