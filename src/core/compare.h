// The three comparison routines shared by the evaluator and the natives:
// value equality, the find comparison and the ordering comparison.
#pragma once
#include "core/value.h"

namespace nv {

// Value equality; with strict off an integer! equals a decimal! of the same number.
bool values_equal(const Value& a, const Value& b, bool strict);
// find/select/parse: a datatype! matches values of that type; without `cased`
// chars and strings compare ignoring ASCII case; else values_equal (loose).
bool find_equal(const Value& element, const Value& value, bool cased);
// Ordering: -1, 0 or 1; values that cannot be ordered compare 0.
int compare_values(const Value& a, const Value& b);
// A date's instant in seconds (day * 86400 + seconds - zone * 60), as 128-bit.
__int128 date_instant(const Value& d);

}  // namespace nv
