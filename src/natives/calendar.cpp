// STUB: replaced by the calendar.
#include "natives/calendar.h"
namespace nv {
int64_t days_from_civil(int64_t, int64_t, int64_t) { return 0; }
void civil_from_days(int64_t, int64_t& y, int& m, int& d) { y = 1970; m = 1; d = 1; }
int weekday_of(int64_t) { return 4; }
}  // namespace nv
