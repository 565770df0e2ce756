// The three comparison routines shared by the evaluator and the natives:
// value equality, the find comparison and the ordering comparison.
#include "core/compare.h"
#include <cstring>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"

namespace nv {

// Folds only the ASCII letters A to Z; every other byte, UTF-8 bytes included, passes unchanged,
// so the caseless comparisons here ignore case for ASCII letters only.
static inline uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// The zone (small, in minutes) is subtracted, so one moment written in two zones gives one
// instant: day 1, 3600 s, zone +60 gives 86400 + 3600 - 3600 = 86400. It is 128-bit because day ×
// 86400 can exceed 64 bits for far day numbers.
__int128 date_instant(const Value& d) {
  return __int128(d.date.day) * 86400 + d.date.secs - __int128(d.small) * 60;
}

// Compares from each value's clamped index to the end of its series, lengths first, so the same
// bytes at different positions of different series are equal.
static bool bytes_equal(const Value& a, const Value& b) {
  int64_t na = remaining(a), nb = remaining(b);
  if (na != nb) return false;
  return std::memcmp(a.ser.s->bytes + clamped_index(a), b.ser.s->bytes + clamped_index(b), size_t(na)) == 0;
}

// Values of different types are unequal, except that with strict off an integer is converted to
// double and compared with a decimal, so 2 equals 2.0.
bool values_equal(const Value& a, const Value& b, bool strict) {
  if (a.type != b.type) {
    if (strict) return false;
    if (a.type == TypeId::Integer && b.type == TypeId::Decimal) return double(a.i) == b.d;
    if (a.type == TypeId::Decimal && b.type == TypeId::Integer) return a.d == double(b.i);
    return false;
  }
  switch (a.type) {
    case TypeId::None: case TypeId::Unset: return true;
    case TypeId::Integer: case TypeId::Money: case TypeId::Char: return a.i == b.i;
    case TypeId::Decimal: return a.d == b.d;
    case TypeId::Logic: return a.flag == b.flag;
    case TypeId::Datatype: return a.dtype == b.dtype;
    case TypeId::Tuple: {
      // A count of 0 is read as three bytes, so a tuple stored with count 0 equals a three-byte
      // tuple holding the same bytes.
      int n = a.count ? a.count : 3, m = b.count ? b.count : 3;
      return n == m && std::memcmp(a.bytes, b.bytes, size_t(n)) == 0;
    }
    case TypeId::Pair: return a.pair.x == b.pair.x && a.pair.y == b.pair.y;
    case TypeId::String: case TypeId::Binary: case TypeId::File: case TypeId::Url:
    case TypeId::Email: case TypeId::Issue: case TypeId::Tag:
      return bytes_equal(a, b);
    case TypeId::Block: case TypeId::Paren: {
      int64_t na = remaining(a), nb = remaining(b);
      if (na != nb) return false;
      // The same series at the same position is equal without a walk; otherwise elements are
      // compared recursively, which is why the stack is checked first.
      if (a.ser.s == b.ser.s && clamped_index(a) == clamped_index(b)) return true;
      check_stack();
      for (int64_t k = 0; k < na; k++) {
        // Re-read each time: nothing here evaluates, but keep the access checked.
        if (k >= remaining(a) || k >= remaining(b)) return false;
        if (!values_equal(*value_at(a, k), *value_at(b, k), strict)) return false;
      }
      return true;
    }
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord:
    case TypeId::LitWord: case TypeId::Refinement:
      // Compares canonical ids, so spelling case is ignored; the types already matched, so a
      // set-word never equals a word of the same name.
      return canon(a.word.sym) == canon(b.word.sym);
    case TypeId::Time: return a.time.secs == b.time.secs && a.aux == b.aux;
    case TypeId::Date: return date_instant(a) == date_instant(b) && a.aux == b.aux;
    default:
      // Other series compare by identity of the series, all remaining types by identity of their
      // GC object.
      if (is_series(a.type)) return a.ser.s == b.ser.s;
      return a.gc == b.gc;
  }
}

// A datatype given as the value matches by the element's type, so an integer element matches
// integer!. Only char against char and string against string fold case; everything else falls to
// loose equality, so finding 1.0 matches 1.
bool find_equal(const Value& element, const Value& value, bool cased) {
  if (value.type == TypeId::Datatype) return element.type == value.dtype;
  if (!cased) {
    if (element.type == TypeId::Char && value.type == TypeId::Char)
      return lower(uint8_t(element.i)) == lower(uint8_t(value.i));
    if (element.type == TypeId::String && value.type == TypeId::String) {
      int64_t n = remaining(element);
      if (n != remaining(value)) return false;
      const uint8_t* p = element.ser.s->bytes + clamped_index(element);
      const uint8_t* q = value.ser.s->bytes + clamped_index(value);
      for (int64_t k = 0; k < n; k++)
        if (lower(p[k]) != lower(q[k])) return false;
      return true;
    }
  }
  return values_equal(element, value, false);
}

template <class T>
static int sign3(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Money ordered against a number counts in currency units ($1 is 1.0), so
// that $1 < 2.0 holds; a decimal in the pair makes both doubles, money with
// an integer compares exactly in ten-thousandths.
static double order_number(const Value& v) {
  if (v.type == TypeId::Integer) return double(v.i);
  if (v.type == TypeId::Money) return double(v.i) / double(kMoneyScale);
  return v.d;
}

int compare_values(const Value& a, const Value& b) {
  // Two integers compare exactly before any double conversion can lose precision.
  if (a.type == TypeId::Integer && b.type == TypeId::Integer) return sign3(a.i, b.i);
  if (a.type == TypeId::Decimal || b.type == TypeId::Decimal) {
    // A number against a value without one cannot be ordered.
    auto numeric = [](TypeId t) { return t == TypeId::Integer || t == TypeId::Decimal || t == TypeId::Money; };
    if (!numeric(a.type) || !numeric(b.type)) return 0;
    return sign3(order_number(a), order_number(b));
  }
  // Money is held in ten-thousandths, so the integer is scaled in 128 bits to avoid overflow:
  // $1.50 (15000) against 1 (10000) gives 1.
  if (a.type == TypeId::Money && b.type == TypeId::Integer) return sign3(__int128(a.i), __int128(b.i) * kMoneyScale);
  if (a.type == TypeId::Integer && b.type == TypeId::Money) return sign3(__int128(a.i) * kMoneyScale, __int128(b.i));
  if (a.type == TypeId::Char && b.type == TypeId::Char) return sign3(a.i, b.i);
  // Words of any kind order together by spelling with ASCII case folded, then shorter first: abc
  // before ABD, ab before abc.
  if (is_any_word(a.type) && is_any_word(b.type)) {
    std::string_view x = spelling(a.word.sym), y = spelling(b.word.sym);
    size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t k = 0; k < n; k++) {
      uint8_t p = lower(uint8_t(x[k])), q = lower(uint8_t(y[k]));
      if (p != q) return p < q ? -1 : 1;
    }
    return sign3(x.size(), y.size());
  }
  // Mismatched types not handled above cannot be ordered and give 0.
  if (a.type != b.type) return 0;
  switch (a.type) {
    case TypeId::Pair: return a.pair.x != b.pair.x ? sign3(a.pair.x, b.pair.x) : sign3(a.pair.y, b.pair.y);
    case TypeId::Tuple: {
      int n = a.count > b.count ? a.count : b.count;
      if (n > 10) n = 10;
      for (int k = 0; k < n; k++)
        if (a.bytes[k] != b.bytes[k]) return a.bytes[k] < b.bytes[k] ? -1 : 1;
      return 0;
    }
    case TypeId::Date: {
      int c = sign3(date_instant(a), date_instant(b));
      return c ? c : sign3(a.aux, b.aux);
    }
    case TypeId::Time: return a.time.secs != b.time.secs ? sign3(a.time.secs, b.time.secs) : sign3(a.aux, b.aux);
    case TypeId::Money: return sign3(a.i, b.i);
    // Strings order bytewise with case kept, unlike words, and a prefix sorts first.
    case TypeId::String: {
      std::string_view x = text_of(a), y = text_of(b);
      size_t n = x.size() < y.size() ? x.size() : y.size();
      int c = std::memcmp(x.data(), y.data(), n);
      if (c) return c < 0 ? -1 : 1;
      return sign3(x.size(), y.size());
    }
    default: return 0;
  }
}

}  // namespace nv
