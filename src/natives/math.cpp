// Arithmetic and math natives: the arithmetic kernel behind + - * / // **,
// sign and rounding, the elementary functions, random numbers, the number
// tests, the logic words and shift.
//
// The kernel dispatches on both operands' datatypes. integer with integer and
// the two number datatypes come first and stay small enough to inline into
// each operator's native; every other pair goes through the out-of-line
// dispatcher arith_other().
//
// Invariants kept by every result:
//   - 64-bit integer, pair and money arithmetic wraps, computed unsigned so
//     that no C++ overflow ever happens;
//   - a double turned into a 64-bit integer is checked first: NaN, infinities
//     and values outside the range raise "out-of-range";
//   - times and dates are normalised (nanoseconds 0..999,999,999 with the
//     carry in the seconds; a date's seconds 0..86399 with the carry in the
//     day); a total that leaves the 64-bit seconds or day range raises
//     "out-of-range". Totals of nanoseconds are computed in 128 bits.
#include <sys/random.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include "core/error.h"
#include "core/series.h"
#include "eval/native.h"

namespace nv {

namespace {

using i128 = __int128;
constexpr int64_t kDaySecs = 86400;
constexpr double kPi = 3.141592653589793;

enum class Op : uint8_t { Add, Sub, Mul, Div, Rem, Pow };
const char* const kOpNames[] = {"add", "subtract", "multiply", "divide", "remainder", "power"};

// The cannot-use error names the operation and the first operand's datatype,
// unless the first operand is one of the datatypes that lead an arithmetic
// row (integer, decimal, time, date, money): then the second's.
[[noreturn, gnu::noinline, gnu::cold]] void cannot_use(Op op, const Value& a, const Value& b) {
  TypeId t = a.type;
  bool leads = t == TypeId::Integer || t == TypeId::Decimal || t == TypeId::Time || t == TypeId::Date ||
               t == TypeId::Money;
  raise_error(ErrorId::CannotUse, kOpNames[int(op)], type_name(leads ? b.type : t));
}
[[noreturn, gnu::noinline, gnu::cold]] void divide_by_zero() { raise_error(ErrorId::DivideByZero); }
[[noreturn, gnu::noinline, gnu::cold]] void out_of_range() { raise_error(ErrorId::OutOfRange); }

// ---- conversions -------------------------------------------------------------

inline int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrap_neg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Truncating quotient and remainder, wrapping for INT64_MIN / -1 (no trap).
inline int64_t wrap_div(int64_t a, int64_t b) { return b == -1 ? wrap_neg(a) : a / b; }
inline int64_t wrap_rem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// A whole-valued double to int64; raises out-of-range for NaN, infinities
// and anything outside [-2^63, 2^63).
int64_t checked_int(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range();
  return int64_t(d);
}
int64_t nearest(double d) { return checked_int(std::round(d)); }   // halves away from zero
int64_t truncate(double d) { return checked_int(std::trunc(d)); }

int64_t checked_int(i128 v) {
  if (v < INT64_MIN || v > INT64_MAX) out_of_range();
  return int64_t(v);
}

// The nearest 128-bit integer of a long double total (halves away from zero).
i128 nearest_total(long double v) {
  v = std::roundl(v);
  if (!(v > -1.6e38L && v < 1.6e38L)) out_of_range();
  return i128(v);
}

// A decimal result; every NaN becomes the one positive quiet NaN, so that
// results do not carry the sign bit the processor gives invalid operations.
inline Value dec(double d) { return make_decimal(std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d); }

inline double as_double(const Value& v) { return v.type == TypeId::Integer ? double(v.i) : v.d; }
inline bool is_num(const Value& v) { return v.type == TypeId::Integer || v.type == TypeId::Decimal; }
// A number as an integer: integers as they are, decimals by `conv`.
inline int64_t num_int(const Value& v, int64_t (*conv)(double)) {
  return v.type == TypeId::Integer ? v.i : conv(v.d);
}

// ---- times and dates -------------------------------------------------------------

i128 time_total(const Value& t) { return i128(t.time.secs) * kNanosPerSecond + t.aux; }

// A time from a total of nanoseconds; raises when the seconds leave 64 bits.
Value time_from_total(i128 total) {
  i128 secs = total / kNanosPerSecond, ns = total % kNanosPerSecond;
  if (ns < 0) { ns += kNanosPerSecond; secs -= 1; }
  Value v = make_time(0, 0);
  v.time.secs = checked_int(secs);
  v.aux = uint32_t(ns);
  return v;
}

// A date moved to seconds-of-day `secs` plus `ns` (any range): the carry goes
// into the day number; flag and zone stay.
Value date_with_time(const Value& d, i128 secs, i128 ns) {
  secs += ns / kNanosPerSecond;
  ns %= kNanosPerSecond;
  if (ns < 0) { ns += kNanosPerSecond; secs -= 1; }
  i128 days = secs / kDaySecs, rest = secs % kDaySecs;
  if (rest < 0) { rest += kDaySecs; days -= 1; }
  Value v = d;
  v.date.day = checked_int(i128(d.date.day) + days);
  v.date.secs = int64_t(rest);
  v.aux = uint32_t(ns);
  return v;
}

Value date_plus_days(const Value& d, i128 days) {
  Value v = d;
  v.date.day = checked_int(i128(d.date.day) + days);
  return v;
}

// date +/- time. A date without a time cannot take one.
Value date_time_op(const Value& d, const Value& t, Op op) {
  if (!date_has_time(d)) raise_error(ErrorId::CannotUse, kOpNames[int(op)], "date!");
  i128 secs = t.time.secs, ns = t.aux;
  if (op == Op::Sub) { secs = -secs; ns = -ns; }
  return date_with_time(d, i128(d.date.secs) + secs, i128(d.aux) + ns);
}

// ---- tuples -------------------------------------------------------------------------

inline uint8_t clamp_byte(i128 v) { return v < 0 ? 0 : (v > 255 ? 255 : uint8_t(v)); }
inline int tuple_len(const Value& t) { int n = t.count ? t.count : 3; return n > 10 ? 10 : n; }

Value tuple_result(const uint8_t* bytes, int n) {
  Value v = make_none();
  v.type = TypeId::Tuple;
  std::memcpy(v.bytes, bytes, 10);
  v.count = uint8_t(n);
  if (n < 4) v.bytes[3] = 255;
  return v;
}

Value tuple_tuple(const Value& a, const Value& b, Op op) {
  int n = std::max(tuple_len(a), tuple_len(b));
  uint8_t r[10] = {0};
  for (int k = 0; k < n; k++) {
    int x = a.bytes[k], y = b.bytes[k];
    switch (op) {
      case Op::Add: r[k] = clamp_byte(x + y); break;
      case Op::Sub: r[k] = clamp_byte(x - y); break;
      case Op::Mul: r[k] = clamp_byte(x * y); break;
      case Op::Div: r[k] = y ? uint8_t(x / y) : 0; break;
      case Op::Rem: r[k] = y ? uint8_t(x % y) : 0; break;
      case Op::Pow: r[k] = 0; break;
    }
  }
  return tuple_result(r, n);
}

Value tuple_number(const Value& t, const Value& num, Op op) {
  int n = tuple_len(t);
  uint8_t r[10] = {0};
  std::memcpy(r, t.bytes, 10);
  if (op == Op::Div) {
    double f = as_double(num);
    for (int k = 0; k < n; k++) {
      if (f == 0) { r[k] = 0; continue; }
      double q = std::floor(double(t.bytes[k]) / f);
      if (std::isnan(q)) out_of_range();
      r[k] = q <= 0 ? 0 : (q >= 255 ? 255 : uint8_t(q));
    }
    return tuple_result(r, n);
  }
  int64_t kk = num_int(num, truncate);
  for (int k = 0; k < n; k++) {
    i128 b = t.bytes[k];
    switch (op) {
      case Op::Add: r[k] = clamp_byte(b + kk); break;
      case Op::Sub: r[k] = clamp_byte(b - kk); break;
      case Op::Mul: r[k] = clamp_byte(b * kk); break;
      case Op::Rem: r[k] = kk ? uint8_t(b % kk) : 0; break;   // b >= 0: the result is 0..254
      default: break;                                          // power leaves the byte
    }
  }
  return tuple_result(r, n);
}

// number * tuple: each byte times the number as a double, limited to 0..255.
Value number_times_tuple(const Value& num, const Value& t) {
  double f = as_double(num);
  int n = tuple_len(t);
  uint8_t r[10] = {0};
  std::memcpy(r, t.bytes, 10);
  for (int k = 0; k < n; k++) {
    double p = double(t.bytes[k]) * f;
    if (std::isnan(p)) out_of_range();
    r[k] = p <= 0 ? 0 : (p >= 255 ? 255 : uint8_t(nearest(p)));
  }
  return tuple_result(r, n);
}

// ---- pairs and money ---------------------------------------------------------------

Value pair_number(const Value& p, const Value& num, Op op, const Value& a, const Value& b) {
  int64_t x = p.pair.x, y = p.pair.y;
  switch (op) {
    case Op::Add: { int64_t k = num_int(num, nearest); return make_pair(wrap_add(x, k), wrap_add(y, k)); }
    case Op::Sub: { int64_t k = num_int(num, nearest); return make_pair(wrap_sub(x, k), wrap_sub(y, k)); }
    case Op::Mul:
      if (num.type == TypeId::Integer) return make_pair(wrap_mul(x, num.i), wrap_mul(y, num.i));
      return make_pair(truncate(double(x) * num.d), truncate(double(y) * num.d));
    case Op::Div:
      // A zero divisor raises as it does for pair / pair.
      if (num.type == TypeId::Integer) {
        if (num.i == 0) divide_by_zero();
        return make_pair(wrap_div(x, num.i), wrap_div(y, num.i));
      }
      if (num.d == 0) divide_by_zero();
      return make_pair(truncate(double(x) / num.d), truncate(double(y) / num.d));
    default: cannot_use(op, a, b);
  }
}

// A number in money units (times kMoneyScale, nearest).
int64_t money_units(const Value& num) {
  if (num.type == TypeId::Integer) return checked_int(i128(num.i) * kMoneyScale);
  return nearest(num.d * double(kMoneyScale));
}

// money * number, converted by nearest.
Value money_times(int64_t amount, const Value& num) {
  if (num.type == TypeId::Integer) return make_money(checked_int(i128(amount) * num.i));
  return make_money(nearest(double(amount) * num.d));
}

// amount / divisor rounded to the nearest integer, halves away from zero.
int64_t div_nearest(int64_t amount, int64_t divisor) {
  i128 a = amount, d = divisor;
  if (d < 0) { a = -a; d = -d; }
  i128 q = a / d, r = a % d;
  if (2 * (r < 0 ? -r : r) >= d) q += a < 0 ? -1 : 1;
  return checked_int(q);
}

// ---- time with number ------------------------------------------------------------------

Value time_number(const Value& t, const Value& num, Op op, const Value& a, const Value& b) {
  switch (op) {
    case Op::Add: case Op::Sub: {
      i128 k = num_int(num, nearest);
      return time_from_total((i128(t.time.secs) + (op == Op::Add ? k : -k)) * kNanosPerSecond + t.aux);
    }
    case Op::Mul: {
      i128 total = time_total(t);
      if (num.type == TypeId::Integer) {
        i128 r;
        if (__builtin_mul_overflow(total, i128(num.i), &r)) out_of_range();
        return time_from_total(r);
      }
      return time_from_total(nearest_total((long double)total * num.d));
    }
    case Op::Div: {
      i128 total = time_total(t);
      if (num.type == TypeId::Integer) {
        if (num.i == 0) divide_by_zero();
        i128 q = total / num.i, r = total % num.i;
        if (r != 0 && ((r < 0) != (num.i < 0))) q -= 1;   // floor
        return time_from_total(q);
      }
      if (num.d == 0) divide_by_zero();
      long double q = std::floor((long double)total / num.d);
      if (!(q > -1.6e38L && q < 1.6e38L)) out_of_range();
      return time_from_total(i128(q));
    }
    default: cannot_use(op, a, b);
  }
}

// ---- the dispatcher for every pair but number with number ------------------------------

[[gnu::noinline]] void arith_other(Value& out, const Value& a, const Value& b, Op op) {
  TypeId ta = a.type, tb = b.type;
  bool na = is_num(a), nb = is_num(b);
  switch (ta) {
    case TypeId::Tuple:
      if (tb == TypeId::Tuple) { out = tuple_tuple(a, b, op); return; }
      if (nb) { out = tuple_number(a, b, op); return; }
      break;
    case TypeId::Pair:
      if (tb == TypeId::Pair) {
        switch (op) {
          case Op::Add: out = make_pair(wrap_add(a.pair.x, b.pair.x), wrap_add(a.pair.y, b.pair.y)); return;
          case Op::Sub: out = make_pair(wrap_sub(a.pair.x, b.pair.x), wrap_sub(a.pair.y, b.pair.y)); return;
          case Op::Mul: out = make_pair(wrap_mul(a.pair.x, b.pair.x), wrap_mul(a.pair.y, b.pair.y)); return;
          case Op::Div:
            if (b.pair.x == 0 || b.pair.y == 0) divide_by_zero();
            out = make_pair(wrap_div(a.pair.x, b.pair.x), wrap_div(a.pair.y, b.pair.y));
            return;
          default: break;
        }
        break;
      }
      if (nb) { out = pair_number(a, b, op, a, b); return; }
      break;
    case TypeId::Char:
      if (tb == TypeId::Integer && (op == Op::Add || op == Op::Sub)) {
        uint64_t c = uint64_t(a.i) + (op == Op::Add ? uint64_t(b.i) : 0 - uint64_t(b.i));
        out = make_char(uint8_t(c & 255));
        return;
      }
      break;
    case TypeId::Money:
      if (tb == TypeId::Money) {
        switch (op) {
          case Op::Add: out = make_money(wrap_add(a.i, b.i)); return;
          case Op::Sub: out = make_money(wrap_sub(a.i, b.i)); return;
          case Op::Div:
            if (b.i == 0) divide_by_zero();
            out = dec(double(a.i) / double(b.i));
            return;
          default: break;
        }
        break;
      }
      if (nb) {
        switch (op) {
          case Op::Add: out = make_money(wrap_add(a.i, money_units(b))); return;
          case Op::Sub: out = make_money(wrap_sub(a.i, money_units(b))); return;
          case Op::Mul: out = money_times(a.i, b); return;
          case Op::Div:
            if (b.type == TypeId::Integer) {
              if (b.i == 0) divide_by_zero();
              out = make_money(div_nearest(a.i, b.i));
            } else {
              if (b.d == 0) divide_by_zero();
              out = make_money(nearest(double(a.i) / b.d));
            }
            return;
          default: break;
        }
      }
      break;
    case TypeId::Time:
      if (tb == TypeId::Time) {
        switch (op) {
          case Op::Add: out = time_from_total(time_total(a) + time_total(b)); return;
          case Op::Sub: out = time_from_total(time_total(a) - time_total(b)); return;
          case Op::Div: {
            i128 d = time_total(b);
            if (d == 0) divide_by_zero();
            out = make_integer(checked_int(time_total(a) / d));
            return;
          }
          default: break;
        }
        break;
      }
      if (nb) { out = time_number(a, b, op, a, b); return; }
      if (tb == TypeId::Date && op == Op::Add) { out = date_time_op(b, a, Op::Add); return; }
      break;
    case TypeId::Date:
      if (tb == TypeId::Integer && (op == Op::Add || op == Op::Sub)) {
        out = date_plus_days(a, op == Op::Add ? i128(b.i) : -i128(b.i));
        return;
      }
      if (tb == TypeId::Time && (op == Op::Add || op == Op::Sub)) { out = date_time_op(a, b, op); return; }
      if (tb == TypeId::Date && op == Op::Sub) {
        out = make_integer(checked_int(i128(a.date.day) - b.date.day));
        return;
      }
      break;
    default:
      if (!na) break;
      // A number first, a compound second.
      switch (tb) {
        case TypeId::Tuple:
          if (op == Op::Mul) { out = number_times_tuple(a, b); return; }
          break;
        case TypeId::Pair:
          if (op == Op::Mul || op == Op::Add) { out = pair_number(b, a, op, a, b); return; }
          break;
        case TypeId::Money:
          switch (op) {
            case Op::Mul: out = money_times(b.i, a); return;
            case Op::Add: out = make_money(wrap_add(money_units(a), b.i)); return;
            case Op::Sub: out = make_money(wrap_sub(money_units(a), b.i)); return;
            default: break;
          }
          break;
        case TypeId::Time:
          if (op == Op::Mul || op == Op::Add) { out = time_number(b, a, op, a, b); return; }
          break;
        case TypeId::Date:
          if (a.type == TypeId::Integer && op == Op::Add) { out = date_plus_days(b, a.i); return; }
          break;
        default: break;
      }
      break;
  }
  cannot_use(op, a, b);
}

// Both operands are numbers, at least one a decimal.
[[gnu::noinline]] void arith_decimal(Value& out, double x, double y, Op op) {
  switch (op) {
    case Op::Add: out = dec(x + y); return;
    case Op::Sub: out = dec(x - y); return;
    case Op::Mul: out = dec(x * y); return;
    case Op::Div:
      if (y == 0) divide_by_zero();
      out = dec(x / y);
      return;
    case Op::Rem: out = dec(std::fmod(x, y)); return;
    case Op::Pow: out = dec(std::pow(x, y)); return;
  }
}

[[gnu::noinline]] void arith_integer_div(Value& out, int64_t x, int64_t y) {
  if (y == 0) divide_by_zero();
  if (y == -1) { out = make_integer(wrap_neg(x)); return; }
  if (x % y == 0) out = make_integer(x / y);
  else out = make_decimal(double(x) / double(y));
}

// The kernel. The integer and decimal rows are tested first, inline.
inline void arith(Value& out, const Value& a, const Value& b, Op op) {
  if (a.type == TypeId::Integer && b.type == TypeId::Integer) {
    switch (op) {
      case Op::Add: out = make_integer(wrap_add(a.i, b.i)); return;
      case Op::Sub: out = make_integer(wrap_sub(a.i, b.i)); return;
      case Op::Mul: out = make_integer(wrap_mul(a.i, b.i)); return;
      case Op::Div: arith_integer_div(out, a.i, b.i); return;
      case Op::Rem:
        if (b.i == 0) divide_by_zero();
        out = make_integer(wrap_rem(a.i, b.i));
        return;
      case Op::Pow: out = dec(std::pow(double(a.i), double(b.i))); return;
    }
  }
  if (is_num(a) && is_num(b)) { arith_decimal(out, as_double(a), as_double(b), op); return; }
  arith_other(out, a, b, op);
}

}  // namespace

// ---- the operator natives ----------------------------------------------------------------

static NV_NATIVE(math_add) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Add); }
static NV_NATIVE(math_subtract) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Sub); }
static NV_NATIVE(math_multiply) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Mul); }
static NV_NATIVE(math_divide) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Div); }
static NV_NATIVE(math_remainder) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Rem); }
static NV_NATIVE(math_power) { arith(out, arg(args, nargs, 0), arg(args, nargs, 1), Op::Pow); }

// ---- sign --------------------------------------------------------------------------------

static NV_NATIVE(math_negate) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  switch (v.type) {
    case TypeId::Integer: case TypeId::Money: out.i = wrap_neg(v.i); return;
    case TypeId::Decimal: out = dec(-v.d); return;
    case TypeId::Pair: out.pair.x = wrap_neg(v.pair.x); out.pair.y = wrap_neg(v.pair.y); return;
    case TypeId::Time: out = time_from_total(-time_total(v)); return;
    default: return;
  }
}

static NV_NATIVE(math_absolute) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type == TypeId::Integer && v.i < 0) out.i = wrap_neg(v.i);
  else if (v.type == TypeId::Decimal) out.d = std::fabs(v.d);
}

// ---- round ---------------------------------------------------------------------------------
//
// The quantity m = n / e is rounded to an integer multiple q of the scale by
// the mode, and the answer is q * e. Integers, money and times with an
// integer, money or time scale (or none) are rounded exactly in 128-bit
// units; any decimal in the mix makes the rounding work on doubles.

namespace {

enum class RoundMode : uint8_t { Nearest, Even, HalfDown, Down, Floor, Ceiling };

// The integer q for m = num / den by the mode; den != 0.
i128 round_quotient(i128 num, i128 den, RoundMode mode) {
  if (den < 0) { num = -num; den = -den; }
  i128 r = num / den, f = num % den;
  if (f < 0) { r -= 1; f += den; }          // r = floor(m), 0 <= f < den
  bool nonneg = num >= 0;
  switch (mode) {
    case RoundMode::Down: return (f != 0 && !nonneg) ? r + 1 : r;
    case RoundMode::Floor: return r;
    case RoundMode::Ceiling: return f != 0 ? r + 1 : r;
    default: break;
  }
  i128 twice = 2 * f;
  if (twice > den) return r + 1;
  if (twice < den) return r;
  switch (mode) {
    case RoundMode::Even: return (r % 2 == 0) ? r : r + 1;
    case RoundMode::HalfDown: return nonneg ? r : r + 1;
    default: return nonneg ? r + 1 : r;
  }
}

double round_double(double m, RoundMode mode) {
  switch (mode) {
    case RoundMode::Down: return std::trunc(m);
    case RoundMode::Floor: return std::floor(m);
    case RoundMode::Ceiling: return std::ceil(m);
    default: break;
  }
  double r = std::floor(m), diff = m - r;
  if (diff > 0.5) return r + 1;
  if (diff < 0.5) return r;
  switch (mode) {
    case RoundMode::Even: return std::fmod(r, 2.0) == 0 ? r : r + 1;
    case RoundMode::HalfDown: return m >= 0 ? r : r + 1;
    default: return m >= 0 ? r + 1 : r;
  }
}

// A time from a number of seconds given as a double.
Value time_from_seconds(double s) {
  double whole = std::floor(s);
  return time_from_total(i128(checked_int(whole)) * kNanosPerSecond + nearest((s - whole) * double(kNanosPerSecond)));
}

}  // namespace

// round n /even /down /half-down /floor /ceiling /half-ceiling /to scale
// (/half-ceiling changes nothing: it is the default rounding).
constexpr RefNames kRoundRefs{"even", "down", "half-down", "floor", "ceiling", "to"};
static NV_NATIVE(math_round) {
  const Value& n = arg(args, nargs, 0);
  Refs ref(args, nargs);
  RoundMode mode = RoundMode::Nearest;
  if (ref.given(kRoundRefs["down"])) mode = RoundMode::Down;
  else if (ref.given(kRoundRefs["floor"])) mode = RoundMode::Floor;
  else if (ref.given(kRoundRefs["ceiling"])) mode = RoundMode::Ceiling;
  else if (ref.given(kRoundRefs["even"])) mode = RoundMode::Even;
  else if (ref.given(kRoundRefs["half-down"])) mode = RoundMode::HalfDown;
  Value scale = ref.given(kRoundRefs["to"]) ? ref.arg(kRoundRefs["to"]) : make_none();
  TypeId st = scale.type;
  if (st != TypeId::Integer && st != TypeId::Decimal && st != TypeId::Money && st != TypeId::Time) st = TypeId::None;
  bool zero_scale = (st == TypeId::Integer || st == TypeId::Money) ? scale.i == 0
                    : st == TypeId::Decimal ? scale.d == 0
                    : st == TypeId::Time ? (scale.time.secs == 0 && scale.aux == 0) : false;
  if (zero_scale) st = TypeId::None;   // a zero scale counts as 1

  // Exact rounding in integer units.
  if (n.type == TypeId::Integer && (st == TypeId::None || st == TypeId::Integer)) {
    i128 e = st == TypeId::Integer ? scale.i : 1;
    out = make_integer(checked_int(round_quotient(n.i, e, mode) * e));
    return;
  }
  if (n.type == TypeId::Money && st != TypeId::Decimal && st != TypeId::Time) {
    i128 e = st == TypeId::Money ? i128(scale.i) : st == TypeId::Integer ? i128(scale.i) * kMoneyScale : kMoneyScale;
    out = make_money(checked_int(round_quotient(n.i, e, mode) * e));
    return;
  }
  if (n.type == TypeId::Time && st != TypeId::Decimal && st != TypeId::Money) {
    i128 e = st == TypeId::Time ? time_total(scale) : st == TypeId::Integer ? i128(scale.i) * kNanosPerSecond : kNanosPerSecond;
    out = time_from_total(round_quotient(time_total(n), e, mode) * e);
    return;
  }

  // Rounding on doubles.
  double m;
  switch (n.type) {
    case TypeId::Integer: m = double(n.i); break;
    case TypeId::Decimal: m = n.d; break;
    case TypeId::Money: m = double(n.i) / double(kMoneyScale); break;
    case TypeId::Time: m = double(n.time.secs) + double(n.aux) / double(kNanosPerSecond); break;
    default: out = n; return;   // nothing to round
  }
  double e = 1;
  switch (st) {
    case TypeId::Integer: e = double(scale.i); break;
    case TypeId::Decimal: e = scale.d; break;
    case TypeId::Money: e = double(scale.i) / double(kMoneyScale); break;
    case TypeId::Time: e = double(scale.time.secs) + double(scale.aux) / double(kNanosPerSecond); break;
    default: break;
  }
  double o = round_double(m / e, mode) * e;
  if (n.type == TypeId::Money) out = make_money(nearest(o * double(kMoneyScale)));
  else if (n.type == TypeId::Time) out = time_from_seconds(o);
  else if (st == TypeId::Decimal || st == TypeId::Money || st == TypeId::Time) out = dec(o);
  else out = make_integer(nearest(o));
}

// ---- elementary functions ------------------------------------------------------------------

namespace {

// The argument as a number: integers and decimals as they are, money in
// currency units, times in seconds, chars by code; anything else is NaN.
double number_of(const Value& v) {
  switch (v.type) {
    case TypeId::Integer: return double(v.i);
    case TypeId::Decimal: return v.d;
    case TypeId::Money: return double(v.i) / double(kMoneyScale);
    case TypeId::Time: return double(v.time.secs) + double(v.aux) / double(kNanosPerSecond);
    case TypeId::Char: return double(v.i);
    default: return std::nan("");
  }
}

}  // namespace

static NV_NATIVE(math_square_root) { out = dec(std::sqrt(number_of(arg(args, nargs, 0)))); }
static NV_NATIVE(math_log_e) { out = dec(std::log(number_of(arg(args, nargs, 0)))); }
static NV_NATIVE(math_log_10) { out = dec(std::log10(number_of(arg(args, nargs, 0)))); }
static NV_NATIVE(math_log_2) { out = dec(std::log(number_of(arg(args, nargs, 0))) / 0.6931471805599452862); }
static NV_NATIVE(math_exp) { out = dec(std::exp(number_of(arg(args, nargs, 0)))); }
// The trigonometric natives work in degrees; /radians is accepted and changes nothing.
static NV_NATIVE(math_sine) { out = dec(std::sin(number_of(arg(args, nargs, 0)) * kPi / 180.0)); }
static NV_NATIVE(math_cosine) { out = dec(std::cos(number_of(arg(args, nargs, 0)) * kPi / 180.0)); }
static NV_NATIVE(math_tangent) { out = dec(std::tan(number_of(arg(args, nargs, 0)) * kPi / 180.0)); }
static NV_NATIVE(math_arcsine) { out = dec(std::asin(number_of(arg(args, nargs, 0))) * 180.0 / kPi); }
static NV_NATIVE(math_arccosine) { out = dec(std::acos(number_of(arg(args, nargs, 0))) * 180.0 / kPi); }
static NV_NATIVE(math_arctangent) { out = dec(std::atan(number_of(arg(args, nargs, 0))) * 180.0 / kPi); }

// ---- random ------------------------------------------------------------------------------------
//
// xoshiro256** with a fixed starting state, so a fresh process draws the same
// sequence until it is seeded; the seed is spread over the state by
// splitmix64. /secure draws from the operating system instead.

namespace {

struct Generator {
  uint64_t s[4];
  Generator() { seed(0x4E55564B2D524E47ull); }
  static uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void seed(uint64_t x) {
    for (uint64_t& w : s) w = splitmix(x);
  }
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    uint64_t result = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};
Generator g_random;

uint64_t secure_bits() {
  uint64_t x = 0;
  size_t got = 0;
  auto* p = reinterpret_cast<unsigned char*>(&x);
  while (got < sizeof x) {
    ssize_t r = getrandom(p + got, sizeof x - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      raise_error(ErrorId::CannotOpen, "random");
    }
    got += size_t(r);
  }
  return x;
}

// A uniform draw in 0..n-1 (n >= 1) without modulo bias (Lemire's method).
uint64_t draw_below(uint64_t n, bool secure) {
  auto bits = [&] { return secure ? secure_bits() : g_random.next(); };
  unsigned __int128 m = (unsigned __int128)bits() * n;
  uint64_t low = uint64_t(m);
  if (low < n) {
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = (unsigned __int128)bits() * n;
      low = uint64_t(m);
    }
  }
  return uint64_t(m >> 64);
}

// 1..n for n above 0, else 0.
int64_t draw_count(int64_t n, bool secure) { return n > 0 ? int64_t(draw_below(uint64_t(n), secure)) + 1 : 0; }

// The seed a value gives: its numeric payload, or a hash of its text.
uint64_t seed_of(const Value& v) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; k++) h = (h ^ b[k]) * 0x100000001B3ull;
  };
  switch (v.type) {
    case TypeId::Integer: return uint64_t(v.i);
    case TypeId::Decimal: case TypeId::Money: case TypeId::Char: case TypeId::Logic:
    case TypeId::Pair: case TypeId::Tuple:
      mix(v.bytes, 16);
      mix(&v.count, 1);
      return h;
    case TypeId::Time: case TypeId::Date:
      mix(v.bytes, 16);
      mix(&v.aux, 4);
      mix(&v.small, 2);
      return h;
    default:
      if (is_text(v.type) || v.type == TypeId::Binary) {
        std::string_view t = v.ser.s->view(clamped_index(v));
        mix(t.data(), t.size());
      }
      return h;
  }
}

}  // namespace

// random value /seed /secure /only
constexpr RefNames kRandomRefs{"seed", "secure"};
static NV_NATIVE(math_random) {
  const Value& v = arg(args, nargs, 0);
  Refs ref(args, nargs);
  if (ref.given(kRandomRefs["seed"])) {
    g_random.seed(seed_of(v));
    return;
  }
  bool secure = ref.given(kRandomRefs["secure"]);
  switch (v.type) {
    case TypeId::Integer: out = make_integer(draw_count(v.i, secure)); return;
    case TypeId::Pair: {
      int64_t y = draw_count(v.pair.y, secure);   // y is drawn first
      int64_t x = draw_count(v.pair.x, secure);
      out = make_pair(x, y);
      return;
    }
    case TypeId::Tuple: {
      out = v;
      for (int k = 0; k < tuple_len(v); k++)
        out.bytes[k] = v.bytes[k] ? uint8_t(draw_below(v.bytes[k], secure)) : 0;
      return;
    }
    default: out = v; return;
  }
}

static NV_NATIVE(math_random_seed) { g_random.seed(seed_of(arg(args, nargs, 0))); }

// ---- tests, logic, shift ----------------------------------------------------------------------

static NV_NATIVE(math_even_q) { out = make_logic(arg(args, nargs, 0).type == TypeId::Integer && (arg(args, nargs, 0).i & 1) == 0); }
static NV_NATIVE(math_odd_q) { out = make_logic(arg(args, nargs, 0).type == TypeId::Integer && (arg(args, nargs, 0).i & 1) != 0); }
static NV_NATIVE(math_zero_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_logic(v.type == TypeId::Integer ? v.i == 0 : v.type == TypeId::Decimal && v.d == 0);
}
static NV_NATIVE(math_positive_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_logic(v.type == TypeId::Integer ? v.i > 0 : v.type == TypeId::Decimal && v.d > 0);
}
static NV_NATIVE(math_negative_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_logic(v.type == TypeId::Integer ? v.i < 0 : v.type == TypeId::Decimal && v.d < 0);
}

static NV_NATIVE(math_not) { out = make_logic(!is_true(arg(args, nargs, 0))); }
// Truthiness only: integers, bitsets and binaries are never combined bit by bit.
static NV_NATIVE(math_and_t) { out = make_logic(is_true(arg(args, nargs, 0)) && is_true(arg(args, nargs, 1))); }
static NV_NATIVE(math_or_t) { out = make_logic(is_true(arg(args, nargs, 0)) || is_true(arg(args, nargs, 1))); }
static NV_NATIVE(math_xor_t) { out = make_logic(is_true(arg(args, nargs, 0)) != is_true(arg(args, nargs, 1))); }

// A count at or above 0 shifts left by count mod 64; a negative one shifts
// right arithmetically by (minus count) mod 64. /left, /logical and /part
// are accepted and change nothing.
static NV_NATIVE(math_shift) {
  const Value &v = arg(args, nargs, 0), &bits = arg(args, nargs, 1);
  out = v;
  if (v.type != TypeId::Integer || bits.type != TypeId::Integer) return;
  if (bits.i >= 0) out.i = int64_t(uint64_t(v.i) << (bits.i % 64));
  else out.i = v.i >> ((0 - uint64_t(bits.i)) % 64);
}

static const NativeRow rows[] = {
    {"add", "value1 value2", math_add},
    {"subtract", "value1 value2", math_subtract},
    {"multiply", "value1 value2", math_multiply},
    {"divide", "value1 value2", math_divide},
    {"remainder", "value1 value2", math_remainder},
    {"power", "number exponent", math_power},
    {"negate", "number", math_negate},
    {"absolute", "value", math_absolute},
    {"round", "n /even /down /half-down /floor /ceiling /half-ceiling /to scale", math_round, kRoundRefs},
    {"square-root", "value", math_square_root},
    {"log-e", "value", math_log_e},
    {"log-10", "value", math_log_10},
    {"log-2", "value", math_log_2},
    {"exp", "value", math_exp},
    {"sine", "value", math_sine},
    {"cosine", "value", math_cosine},
    {"tangent", "value", math_tangent},
    {"arcsine", "value", math_arcsine},
    {"arccosine", "value", math_arccosine},
    {"arctangent", "value", math_arctangent},
    {"random", "value", math_random, kRandomRefs},
    {"random/seed", "value", math_random_seed},
    {"even?", "number", math_even_q},
    {"odd?", "number", math_odd_q},
    {"zero?", "number", math_zero_q},
    {"positive?", "number", math_positive_q},
    {"negative?", "number", math_negative_q},
    {"not", "value", math_not},
    {"and~", "value1 value2", math_and_t},
    {"or~", "value1 value2", math_or_t},
    {"xor~", "value1 value2", math_xor_t},
    {"shift", "value bits", math_shift},
};
extern const NativeGroup natives_math = {rows, std::size(rows)};

}  // namespace nv
