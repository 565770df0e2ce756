// The comparison natives: equality, ordering, minimum and maximum.
#include "core/compare.h"
#include "core/series.h"
#include "eval/native.h"

namespace nv {

// Implements the comparison natives, which read their two arguments through arg and build their
// answer from values_equal and compare_values. equal? and not-equal? call values_equal with its
// last flag false. The strict forms pass true and also require the same datatype, so a datatype
// mismatch settles them before values_equal runs. same? treats text, binary, block and paren
// values as identical only when both view one series at one index. minimum, maximum and their -of
// forms share the extreme helpers, and the rows table names each native for natives_compare.
static NV_NATIVE(compare_equal_q) { out = make_logic(values_equal(arg(args, nargs, 0), arg(args, nargs, 1), false)); }
static NV_NATIVE(compare_not_equal_q) { out = make_logic(!values_equal(arg(args, nargs, 0), arg(args, nargs, 1), false)); }
static NV_NATIVE(compare_strict_equal_q) {
  out = make_logic(arg(args, nargs, 0).type == arg(args, nargs, 1).type && values_equal(arg(args, nargs, 0), arg(args, nargs, 1), true));
}
static NV_NATIVE(compare_strict_not_equal_q) {
  out = make_logic(arg(args, nargs, 0).type != arg(args, nargs, 1).type || !values_equal(arg(args, nargs, 0), arg(args, nargs, 1), true));
}
static NV_NATIVE(compare_same_q) {
  const Value &a = arg(args, nargs, 0), &b = arg(args, nargs, 1);
  // When both values are of these kinds, only the series pointer and index are compared, so two
  // separately built series with equal contents answer false.
  auto seriesish = [](TypeId t) { return is_text(t) || t == TypeId::Binary || t == TypeId::Block || t == TypeId::Paren; };
  if (seriesish(a.type) && seriesish(b.type)) {
    out = make_logic(a.ser.s == b.ser.s && a.ser.index == b.ser.index);
    return;
  }
  out = make_logic(a.type == b.type && values_equal(a, b, true));
}
static NV_NATIVE(compare_lesser_q) { out = make_logic(compare_values(arg(args, nargs, 0), arg(args, nargs, 1)) < 0); }
static NV_NATIVE(compare_greater_q) { out = make_logic(compare_values(arg(args, nargs, 0), arg(args, nargs, 1)) > 0); }
static NV_NATIVE(compare_lesser_or_equal_q) { out = make_logic(compare_values(arg(args, nargs, 0), arg(args, nargs, 1)) <= 0); }
static NV_NATIVE(compare_greater_or_equal_q) { out = make_logic(compare_values(arg(args, nargs, 0), arg(args, nargs, 1)) >= 0); }

// Two pairs give the component-wise extreme and two tuples the byte-wise one
// over the longer length; any other two values the one cmp picks, value1 on
// a tie.
static void extreme(Value& out, const Value& a, const Value& b, bool want_max) {
  if (a.type == TypeId::Pair && b.type == TypeId::Pair) {
    // On equal components y < x and x < y are both false, so the first value's component is kept;
    // e.g. maximum of 3x9 and 5x2 gives 5x9.
    auto pick = [&](int64_t x, int64_t y) { return want_max ? (x < y ? y : x) : (y < x ? y : x); };
    out = make_pair(pick(a.pair.x, b.pair.x), pick(a.pair.y, b.pair.y));
    return;
  }
  if (a.type == TypeId::Tuple && b.type == TypeId::Tuple) {
    // A count of zero is read as three components, and n is then limited to ten bytes.
    int na = a.count ? a.count : 3, nb = b.count ? b.count : 3;
    int n = na > nb ? na : nb;
    if (n > 10) n = 10;
    uint8_t r[10] = {0};
    // Bytes past n keep the first tuple's values, because the loop overwrites only the first n.
    std::memcpy(r, a.bytes, 10);
    for (int k = 0; k < n; k++) {
      uint8_t x = a.bytes[k], y = b.bytes[k];
      r[k] = want_max ? (x < y ? y : x) : (y < x ? y : x);
    }
    out = make_tuple(r, n);
    return;
  }
  int c = compare_values(a, b);
  // A c of zero picks a for both minimum and maximum, so value1 wins a tie.
  out = (want_max ? c >= 0 : c <= 0) ? a : b;
}

static NV_NATIVE(compare_minimum) { extreme(out, arg(args, nargs, 0), arg(args, nargs, 1), false); }
static NV_NATIVE(compare_maximum) { extreme(out, arg(args, nargs, 0), arg(args, nargs, 1), true); }

// [value index] of the first value of the whole block (from its head) that no
// later value beats; an empty block gives an empty block. /skip and /case
// are accepted and change nothing. A value that is not a block answers none.
static void extreme_of(Value& out, const Value& blk, bool want_max) {
  if (!is_block_like(blk.type)) return;
  Series* s = blk.ser.s;
  out = make_block(2);
  if (s->length == 0) return;
  int64_t best = 0;
  // Only a strictly better value moves best, so the first of several equal extremes wins; e.g.
  // minimum-of [3 1 1] gives [1 2].
  for (int64_t k = 1; k < s->length; k++) {
    int c = compare_values(s->values[k], s->values[best]);
    if (want_max ? c > 0 : c < 0) best = k;
  }
  series_append_value(out.ser.s, s->values[best]);
  // The index is one-based, best + 1, and counts from the series head, not from the block value's
  // index.
  series_append_value(out.ser.s, make_integer(best + 1));
}

static NV_NATIVE(compare_minimum_of) { extreme_of(out, arg(args, nargs, 0), false); }
static NV_NATIVE(compare_maximum_of) { extreme_of(out, arg(args, nargs, 0), true); }

static const NativeRow rows[] = {
    {"equal?", "value1 value2", compare_equal_q},
    {"not-equal?", "value1 value2", compare_not_equal_q},
    {"strict-equal?", "value1 value2", compare_strict_equal_q},
    {"strict-not-equal?", "value1 value2", compare_strict_not_equal_q},
    {"same?", "value1 value2", compare_same_q},
    {"lesser?", "value1 value2", compare_lesser_q},
    {"greater?", "value1 value2", compare_greater_q},
    {"lesser-or-equal?", "value1 value2", compare_lesser_or_equal_q},
    {"greater-or-equal?", "value1 value2", compare_greater_or_equal_q},
    {"minimum", "value1 value2", compare_minimum},
    {"maximum", "value1 value2", compare_maximum},
    {"minimum-of", "series", compare_minimum_of},
    {"maximum-of", "series", compare_maximum_of},
};
extern const NativeGroup natives_compare = {rows, std::size(rows)};

}  // namespace nv
