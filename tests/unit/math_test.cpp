// The arithmetic and comparison natives against independent computations:
// wrapping integer arithmetic against unsigned arithmetic, time and date
// results against 128-bit totals, money rounding against exact rational
// rounding, the elementary functions against the C library, and the
// ordering comparison's consistency over a mixed sample of values.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "core/error.h"
#include "core/symbols.h"
#include "boot/startup.h"
#include "eval/native.h"
#include "core/compare.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

using namespace nv;

namespace {

using i128 = __int128;

class Math : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_init();
    register_native_groups();
  }
};

NativeFn native(const char* name) {
  int k = native_index(name);
  EXPECT_GE(k, 0) << name;
  return k >= 0 ? native_table()[size_t(k)].fn : nullptr;
}

// Calls the native `name` on a and b; "error ID" when it raises.
Value call2(const char* name, const Value& a, const Value& b, std::string* error = nullptr) {
  Value slots[2] = {a, b};
  Value out = make_none();
  try {
    native(name)(out, slots, 2);
  } catch (const ScriptError&) {
    if (error) *error = *g_error.id;
    return make_unset();
  }
  return out;
}

Value call1(const char* name, const Value& a) {
  Value slots[1] = {a};
  Value out = make_none();
  native(name)(out, slots, 1);
  return out;
}

// Values chosen to reach every carry: the ends of the range, small values,
// and random 64-bit patterns.
std::vector<int64_t> sample_integers() {
  std::vector<int64_t> v = {0, 1, -1, 2, -2, 7, -7, 1000000000, -1000000000, 86399, 86400, -86400,
                            INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, INT32_MAX, INT32_MIN};
  std::mt19937_64 rng(12345);
  for (int k = 0; k < 40; k++) v.push_back(int64_t(rng()));
  for (int k = 0; k < 40; k++) v.push_back(int64_t(rng() % 2000000001) - 1000000000);
  return v;
}

TEST_F(Math, IntegerArithmeticWraps) {
  auto xs = sample_integers();
  for (int64_t a : xs)
    for (int64_t b : xs) {
      Value x = make_integer(a), y = make_integer(b);
      EXPECT_EQ(call2("add", x, y).i, int64_t(uint64_t(a) + uint64_t(b)));
      EXPECT_EQ(call2("subtract", x, y).i, int64_t(uint64_t(a) - uint64_t(b)));
      EXPECT_EQ(call2("multiply", x, y).i, int64_t(uint64_t(a) * uint64_t(b)));
      if (b == 0) continue;
      Value r = call2("remainder", x, y);
      ASSERT_EQ(r.type, TypeId::Integer);
      EXPECT_EQ(r.i, b == -1 ? 0 : a % b) << a << " // " << b;
      Value q = call2("divide", x, y);
      if (b == -1) {
        EXPECT_EQ(q.i, int64_t(0 - uint64_t(a)));
      } else if (a % b == 0) {
        ASSERT_EQ(q.type, TypeId::Integer) << a << " / " << b;
        EXPECT_EQ(q.i, a / b);
      } else {
        ASSERT_EQ(q.type, TypeId::Decimal) << a << " / " << b;
        EXPECT_EQ(q.d, double(a) / double(b));
      }
    }
}

// Times: the result of + - between two times, and of * and / by an integer,
// equals the 128-bit total of nanoseconds split with a non-negative
// remainder; totals beyond 64-bit seconds raise out-of-range.
TEST_F(Math, TimeResultsAreNormalisedTotals) {
  std::mt19937_64 rng(99);
  std::vector<Value> times;
  for (int64_t s : {int64_t(0), int64_t(-1), int64_t(1), int64_t(59), int64_t(-3600), int64_t(INT64_MAX / 4)})
    for (int64_t ns : {0, 1, 499999999, 500000000, 999999999}) times.push_back(make_time(s, ns));
  for (int k = 0; k < 30; k++)
    times.push_back(make_time(int64_t(rng() % 200000) - 100000, int64_t(rng() % 1000000000)));
  auto total = [](const Value& t) { return i128(t.time.secs) * 1000000000 + t.aux; };
  auto expect_total = [&](const Value& r, i128 want, const std::string& what, const std::string& err) {
    i128 secs = want / 1000000000, ns = want % 1000000000;
    if (ns < 0) { ns += 1000000000; secs -= 1; }
    if (secs > INT64_MAX || secs < INT64_MIN) {
      EXPECT_EQ(err, "out-of-range") << what;
      return;
    }
    ASSERT_EQ(r.type, TypeId::Time) << what << " " << err;
    EXPECT_EQ(r.time.secs, int64_t(secs)) << what;
    EXPECT_EQ(int64_t(r.aux), int64_t(ns)) << what;
  };
  for (const Value& a : times) {
    for (const Value& b : times) {
      std::string e1, e2;
      expect_total(call2("add", a, b, &e1), total(a) + total(b), mold_text(a) + " + " + mold_text(b), e1);
      expect_total(call2("subtract", a, b, &e2), total(a) - total(b), mold_text(a) + " - " + mold_text(b), e2);
    }
    for (int64_t k : {int64_t(-3), int64_t(-1), int64_t(2), int64_t(7)}) {
      std::string e;
      expect_total(call2("multiply", a, make_integer(k), &e), total(a) * k, mold_text(a) + " * k", e);
      // Division floors the total.
      i128 t = total(a), q = t / k, r = t % k;
      if (r != 0 && ((r < 0) != (k < 0))) q -= 1;
      expect_total(call2("divide", a, make_integer(k), &e), q, mold_text(a) + " / k", e);
    }
    Value n = call1("negate", a);
    expect_total(n, -total(a), "negate " + mold_text(a), "");
  }
}

// date + time: the instant moves by the whole time, nanoseconds included;
// the time of day stays in 0..86399.999999999 with the carry in the day
// number, and the zone stays.
TEST_F(Math, DatePlusTimeCarriesIntoTheDay) {
  std::mt19937_64 rng(7);
  const i128 kNs = 1000000000;
  for (int k = 0; k < 400; k++) {
    int64_t day = int64_t(rng() % 200000) - 100000;
    int64_t secs = int64_t(rng() % 86400);
    int64_t ns = int64_t(rng() % 1000000000);
    Value d = make_date(day, true, secs, ns, int(rng() % 200) - 100);
    Value t = make_time(int64_t(rng() % 1000000) - 500000, int64_t(rng() % 1000000000));
    i128 shift = i128(t.time.secs) * kNs + t.aux;
    for (bool add : {true, false}) {
      Value r = call2(add ? "add" : "subtract", d, t);
      ASSERT_EQ(r.type, TypeId::Date);
      i128 before = (i128(day) * 86400 + secs) * kNs + ns;
      i128 after = (i128(r.date.day) * 86400 + r.date.secs) * kNs + r.aux;
      EXPECT_TRUE(after - before == (add ? shift : -shift)) << mold_text(d) << (add ? " + " : " - ") << mold_text(t);
      EXPECT_GE(r.date.secs, 0);
      EXPECT_LT(r.date.secs, 86400);
      EXPECT_LT(r.aux, 1000000000u);
      EXPECT_EQ(r.small, d.small);
    }
  }
}

// money / integer rounds the exact quotient to the nearest ten-thousandth,
// halves away from zero.
TEST_F(Math, MoneyDivisionRoundsHalfAway) {
  auto xs = sample_integers();
  for (int64_t a : xs)
    for (int64_t b : {int64_t(1), int64_t(-1), int64_t(2), int64_t(-2), int64_t(3), int64_t(7), int64_t(-9), int64_t(10000)}) {
      std::string err;
      Value r = call2("divide", make_money(a), make_integer(b), &err);
      i128 n = a, d = b;
      if (d < 0) { n = -n; d = -d; }
      i128 q = n / d, rem = n % d;
      if (2 * (rem < 0 ? -rem : rem) >= d) q += n < 0 ? -1 : 1;
      if (q > INT64_MAX || q < INT64_MIN) {
        EXPECT_EQ(err, "out-of-range");
        continue;
      }
      ASSERT_EQ(r.type, TypeId::Money) << a << " / " << b;
      EXPECT_EQ(r.i, int64_t(q)) << a << " / " << b;
    }
}

TEST_F(Math, ElementaryFunctionsAgreeWithTheCLibrary) {
  const double pi = 3.141592653589793;
  const double inputs[] = {0, 1, -1, 0.5, -0.5, 2, 30, 45, 60, 90, 180, 270, 360, -720.25, 1e-9, 12345.678, 1e10};
  for (double x : inputs) {
    Value v = make_decimal(x);
    auto same = [&](const char* name, double want) {
      Value r = call1(name, v);
      ASSERT_EQ(r.type, TypeId::Decimal) << name;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(r.d)) << name << " " << x;
      } else {
        EXPECT_EQ(r.d, want) << name << " " << x;
      }
    };
    same("sine", std::sin(x * pi / 180));
    same("cosine", std::cos(x * pi / 180));
    same("tangent", std::tan(x * pi / 180));
    same("arcsine", std::asin(x) * 180 / pi);
    same("arccosine", std::acos(x) * 180 / pi);
    same("arctangent", std::atan(x) * 180 / pi);
    same("square-root", std::sqrt(x));
    same("log-e", std::log(x));
    same("log-10", std::log10(x));
    same("log-2", std::log(x) / 0.6931471805599452862);
    same("exp", std::exp(x));
    // An integer argument gives the same answer as the decimal of its value.
    if (x == std::trunc(x) && std::fabs(x) < 1e15) {
      Value i = make_integer(int64_t(x));
      EXPECT_EQ(call1("sine", i).d, std::sin(x * pi / 180));
    }
  }
}

// The ordering comparison is antisymmetric, agrees with equality on the
// values it orders, and orders money against numbers by currency value.
TEST_F(Math, OrderingIsConsistent) {
  const char* texts[] = {"1", "2", "-1", "1.0", "2.5", "$1", "$2.50", "$-1", "1:00", "-0:00:00.5",
                         "1-Jan-2020", "1-Jan-2020/10:00+2:00", "#\"a\"", "#\"B\"", "\"abc\"", "\"ABD\"",
                         "abc", "ABD", "1x2", "1.2.3", "[1]", "none", "true", "%a"};
  std::vector<Value> vals;
  for (const char* t : texts) vals.push_back(load_result(load_text(t)));
  for (const Value& a : vals)
    for (const Value& b : vals) {
      int ab = compare_values(a, b), ba = compare_values(b, a);
      EXPECT_EQ(ab, -ba) << mold_text(a) << " vs " << mold_text(b);
      if (values_equal(a, b, false) && a.type == b.type) {
        EXPECT_EQ(ab, 0) << mold_text(a) << " vs " << mold_text(b);
      }
    }
  auto v = [](const char* t) { return load_result(load_text(t)); };
  EXPECT_EQ(compare_values(v("$1"), v("2.0")), -1);
  EXPECT_EQ(compare_values(v("$1"), v("1")), 0);
  EXPECT_EQ(compare_values(v("$1.0001"), v("1")), 1);
  EXPECT_EQ(compare_values(v("3"), v("$2.99")), 1);
  EXPECT_EQ(compare_values(v("1.5"), v("\"a\"")), 0);
}

}  // namespace
