// Conversions between datatypes: one routine per target datatype, chosen by
// convert_to(). Text is always read through its length (never as a
// NUL-terminated string), so binaries viewed as text and strings that share a
// byte series stop at their last byte.
#include "natives/convert.h"
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "media/image.h"
#include "core/date_fields.h"
#include "natives/object.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {

// Converts a value to a target datatype: convert_to switches on the target and calls one routine
// per kind, and each routine switches on the source type, with a default answer for sources it
// does not handle. The number helpers raise OutOfRange when a double has no int64_t value, while
// read_integer_prefix saturates instead of raising. Times and dates given as text are scanned
// through load_text, as are strings and binaries converted to blocks. to_image depends on a
// renderer held in file-level state and installed through set_face_renderer.
Value bitset_from_spec(const Value& spec);   // natives/bitset.cpp

// ---- numbers ------------------------------------------------------------------

// 2^63 as a double: the first value beyond int64_t's range.
constexpr double kTwo63 = 9223372036854775808.0;

static int64_t checked_integer(double d) {
  // NaN and values at or beyond 2^63 in magnitude raise. -2^63 itself passes, since it is exactly
  // INT64_MIN.
  if (std::isnan(d) || d >= kTwo63 || d < -kTwo63) raise_error(ErrorId::OutOfRange);
  return int64_t(d);
}

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int64_t nearest_integer(double d) { return checked_integer(std::round(d)); }
int64_t truncated_integer(double d) { return checked_integer(std::trunc(d)); }

bool read_integer_prefix(std::string_view t, int64_t& out, size_t* used) {
  size_t i = 0, n = t.size();
  while (i < n && std::isspace(static_cast<unsigned char>(t[i]))) i++;
  bool neg = false;
  // One sign is accepted, only after the leading whitespace and directly before the digits.
  if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  size_t digits_from = i;
  // Accumulate the magnitude as unsigned; past 2^63 it saturates (strtoll).
  uint64_t mag = 0;
  bool over = false;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; i++) {
    unsigned dgt = unsigned(t[i] - '0');
    // The test runs before the multiply, so mag never wraps, and digits after the overflow are
    // still consumed.
    if (!over && mag > (UINT64_MAX - dgt) / 10) over = true;
    if (!over) mag = mag * 10 + dgt;
  }
  // Text with no digit, such as "-" or "  ", fails and leaves out and used untouched.
  if (i == digits_from) return false;
  // A negative magnitude may reach 2^63, so INT64_MIN is reachable; e.g. "99999999999999999999"
  // saturates to INT64_MAX and "-9223372036854775809" to INT64_MIN.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (over || mag > limit) mag = limit;
  // 0 - mag wraps in unsigned arithmetic, and the cast then gives the negative value, INT64_MIN
  // for a mag of 2^63.
  out = neg ? int64_t(0 - mag) : int64_t(mag);
  // used counts from the start of t, so it includes the leading whitespace and the sign.
  if (used) *used = i;
  return true;
}

int64_t element_number(const Value& v) {
  switch (v.type) {
    case TypeId::Integer: return v.i;
    // Decimals round to nearest and may raise OutOfRange, and types outside this switch count as
    // 0.
    case TypeId::Decimal: return nearest_integer(v.d);
    case TypeId::Char: return v.i;
    default: return 0;
  }
}

static uint8_t clamp_byte(int64_t n) { return uint8_t(n < 0 ? 0 : n > 255 ? 255 : n); }

// A block element as a tuple component: integers limited to 0..255, decimals
// by nearest then limited (NaN gives 0), a char its code, anything else 0.
static uint8_t tuple_component(const Value& v) {
  switch (v.type) {
    case TypeId::Integer: return clamp_byte(v.i);
    case TypeId::Char: return uint8_t(v.i);
    case TypeId::Decimal:
      // !(v.d > 0) catches zero, negatives and NaN in one test.
      if (!(v.d > 0)) return 0;
      // Values in range round to nearest; e.g. 254.6 gives 255 and 12.4 gives 12.
      return v.d >= 255 ? 255 : uint8_t(std::round(v.d));
    default: return 0;
  }
}

static std::string text_from(const Value& v) { return std::string(text_of(v)); }

// ---- tuples -------------------------------------------------------------------

Value tuple_from_bytes(const uint8_t* bytes, int n) {
  uint8_t b[10] = {};
  // Bytes past ten are dropped, and missing bytes below three read as 0.
  if (n > 10) n = 10;
  for (int k = 0; k < n; k++) b[k] = bytes[k];
  if (n < 3) n = 3;
  // A four-component tuple whose last byte is 255 drops to three; e.g. bytes 1 2 3 255 give 1.2.3.
  if (n == 4 && b[3] == 255) n = 3;
  return make_tuple(b, n);
}

static Value tuple_of_u32(uint32_t x) {
  // The most significant byte comes first, so 258 gives 0.0.1.2.
  return make_tuple4(uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x));
}

static Value to_tuple(const Value& v) {
  switch (v.type) {
    // uint32_t keeps only the low 32 bits, so -1 gives 255.255.255.255.
    case TypeId::Integer: return tuple_of_u32(uint32_t(v.i));
    case TypeId::Decimal: return tuple_of_u32(uint32_t(nearest_integer(v.d)));
    case TypeId::Char: return tuple_of_u32(uint32_t(v.i));
    case TypeId::Tuple: return v;
    case TypeId::Pair: {
      // Each coordinate keeps only its low byte, and the third component is 0.
      uint8_t b[3] = {uint8_t(v.pair.x), uint8_t(v.pair.y), 0};
      return tuple_from_bytes(b, 3);
    }
    case TypeId::String: {
      std::string_view t = text_of(v);
      uint8_t b[10] = {};
      int n = 0;
      size_t i = 0;
      // Up to ten dot-separated digit groups are read, and reading stops at the first character
      // that is neither a digit nor the dot after a group.
      while (n < 10 && i < t.size() && t[i] >= '0' && t[i] <= '9') {
        int64_t num = 0;
        // Once num passes 255 it is pinned at 256, so long digit runs cannot overflow and
        // clamp_byte gives 255; e.g. "1.300.7" gives 1.255.7.
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++) num = num > 255 ? 256 : num * 10 + (t[i] - '0');
        b[n++] = clamp_byte(num);
        if (i < t.size() && t[i] == '.') i++;
        else break;
      }
      return tuple_from_bytes(b, n);
    }
    case TypeId::Binary: {
      int64_t len = remaining(v);
      // At most four bytes are taken from the current index, and a negative remaining count is
      // read as none.
      int n = int(len < 4 ? (len < 0 ? 0 : len) : 4);
      return tuple_from_bytes(v.ser.s->bytes + clamped_index(v), n);
    }
    case TypeId::Block: case TypeId::Paren: {
      int64_t len = remaining(v);
      // More than ten values raise OutOfRange, while an empty block still gives a three-component
      // zero tuple.
      if (len > 10) raise_error(ErrorId::OutOfRange, "11");
      uint8_t b[10] = {};
      for (int64_t k = 0; k < len; k++) b[k] = tuple_component(*value_at(v, k));
      return tuple_from_bytes(b, int(len));
    }
    // Other sources give a zero tuple of four components.
    default: return make_tuple4(0, 0, 0, 0);
  }
}

// ---- pairs --------------------------------------------------------------------

static Value to_pair(const Value& v) {
  switch (v.type) {
    case TypeId::Integer: return make_pair(v.i, v.i);
    case TypeId::Decimal: { int64_t n = nearest_integer(v.d); return make_pair(n, n); }
    case TypeId::Char: return make_pair(v.i, v.i);
    // Only the first two bytes are used.
    case TypeId::Tuple: return make_pair(v.bytes[0], v.bytes[1]);
    case TypeId::Pair: return v;
    case TypeId::String: {
      std::string_view t = text_of(v);
      int64_t x = 0, y;
      size_t used = 0;
      // Text without a leading integer gives 0x0.
      if (!read_integer_prefix(t, x, &used)) return make_pair(0, 0);
      y = x;
      // An x or X after the first number introduces the second, and without one the pair repeats
      // x. E.g. "5" gives 5x5, "5x7" gives 5x7 and "3x" gives 3x0.
      if (used < t.size() && (t[used] == 'x' || t[used] == 'X')) {
        int64_t second;
        if (read_integer_prefix(t.substr(used + 1), second)) y = second;
        else y = 0;
      }
      return make_pair(x, y);
    }
    case TypeId::Block: case TypeId::Paren: {
      int64_t len = remaining(v);
      if (len <= 0) return make_pair(0, 0);
      int64_t x = element_number(*value_at(v, 0));
      // A single value gives a square pair.
      int64_t y = len > 1 ? element_number(*value_at(v, 1)) : x;
      return make_pair(x, y);
    }
    default: return make_pair(0, 0);
  }
}

// ---- numbers, chars, logic --------------------------------------------------------

static Value to_integer(const Value& v) {
  switch (v.type) {
    case TypeId::Logic: return make_integer(v.flag ? 1 : 0);
    case TypeId::Integer: return v;
    // Decimals truncate toward zero, so -2.7 gives -2.
    case TypeId::Decimal: return make_integer(truncated_integer(v.d));
    case TypeId::Char: return make_integer(v.i);
    case TypeId::Pair: return make_integer(v.pair.x);
    // Only whole seconds are kept, and the nanosecond part is dropped.
    case TypeId::Time: return make_integer(v.time.secs);
    // Integer division truncates the money units toward zero.
    case TypeId::Money: return make_integer(v.i / kMoneyScale);
    case TypeId::String: {
      int64_t n;
      std::string_view t = text_of(v);
      // Unreadable text raises InvalidArg quoting the text, while trailing characters are ignored,
      // so "12abc" gives 12.
      if (!read_integer_prefix(t, n)) raise_error(ErrorId::InvalidArg, "to-integer", std::string(t));
      return make_integer(n);
    }
    default: return make_integer(0);
  }
}

static Value to_decimal(const Value& v) {
  switch (v.type) {
    case TypeId::Integer: return make_decimal(double(v.i));
    case TypeId::Decimal: return v;
    case TypeId::Time: return make_decimal(double(v.time.secs) + double(time_ns(v)) / double(kNanosPerSecond));
    case TypeId::Money: return make_decimal(double(v.i) / double(kMoneyScale));
    case TypeId::String: {
      std::string t = text_from(v);   // a bounded, terminated copy for strtod
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      // When strtod consumes nothing, the answer is 0.0.
      return make_decimal(end == t.c_str() ? 0.0 : d);
    }
    default: return make_decimal(0.0);
  }
}

static Value to_char(const Value& v) {
  switch (v.type) {
    case TypeId::Char: return v;
    // Only the low byte is kept, so 321 gives the char with code 65.
    case TypeId::Integer: return make_char(uint8_t(v.i));
    case TypeId::String: {
      std::string_view t = text_of(v);
      // The answer is the text's first byte, or code 0 for empty text.
      return make_char(t.empty() ? 0 : uint8_t(t[0]));
    }
    default: return make_char(0);
  }
}

static Value to_money(const Value& v) {
  switch (v.type) {
    case TypeId::Money: return v;
    case TypeId::Integer: {
      int64_t units;
      // Integers scale by kMoneyScale, and a product beyond int64_t raises.
      if (__builtin_mul_overflow(v.i, kMoneyScale, &units)) raise_error(ErrorId::OutOfRange);
      return make_money(units);
    }
    case TypeId::Decimal: {
      // Decimals are rounded to whole hundredths first and then multiplied by 100; e.g. 1.234
      // gives 123, then 12300 units.
      int64_t cents = nearest_integer(v.d * 100.0);
      int64_t units;
      if (__builtin_mul_overflow(cents, int64_t(100), &units)) raise_error(ErrorId::OutOfRange);
      return make_money(units);
    }
    default: return make_money(0);
  }
}

// ---- times and dates -----------------------------------------------------------

// The first value loaded from a text, or none.
static Value first_loaded(const Value& text) {
  Value blk = load_text(text_of(text));
  // An empty load answers none, which every caller here treats as a type mismatch.
  return remaining(blk) > 0 ? *value_at(blk) : make_none();
}

static Value time_of_seconds(double d) {
  // Flooring first keeps ns non-negative, so -1.25 gives secs -2 and ns 750000000.
  double whole = std::floor(d);
  int64_t secs = truncated_integer(whole);
  int64_t ns = nearest_integer((d - whole) * double(kNanosPerSecond));   // may round up to a whole second: make_time carries it
  return make_time(secs, ns);
}

static Value to_time(const Value& v) {
  switch (v.type) {
    case TypeId::Time: return v;
    case TypeId::String: {
      Value t = first_loaded(v);
      // Text whose first loaded value is not a time gives zero time.
      return t.type == TypeId::Time ? t : make_time(0, 0);
    }
    // An integer counts whole seconds.
    case TypeId::Integer: return make_time(v.i, 0);
    case TypeId::Decimal: return time_of_seconds(v.d);
    default: return make_time(0, 0);
  }
}

static Value date_of_block(const Value& blk) {
  Value out;
  if (!date_from_block(blk, out)) raise_error(ErrorId::InvalidArg, "date");
  return out;
}

static Value to_date(const Value& v) {
  switch (v.type) {
    case TypeId::Date: return v;
    case TypeId::String: {
      Value d = first_loaded(v);
      return d.type == TypeId::Date ? d : make_date(0, false, 0, 0, 0);
    }
    // An integer is passed as make_date's first argument, with the other fields zero.
    case TypeId::Integer: return make_date(v.i, false, 0, 0, 0);
    case TypeId::Block: case TypeId::Paren: return date_of_block(v);
    default: return make_date(0, false, 0, 0, 0);
  }
}

// ---- text and binaries -----------------------------------------------------------

static Value to_string(const Value& v) {
  if (v.type == TypeId::String) return v;
  // Other values are formed, not molded.
  return make_string(form_text(v));
}

static Value to_binary(const Value& v) {
  switch (v.type) {
    case TypeId::Char: { uint8_t b = uint8_t(v.i); return make_binary(&b, 1); }
    // A count of zero gives three bytes, the same default used for tuples elsewhere in these
    // files.
    case TypeId::Tuple: return make_binary(v.bytes, v.count ? v.count : 3);
    case TypeId::String: { std::string_view t = text_of(v); return make_binary(t.data(), t.size()); }
    case TypeId::Binary: return v;
    case TypeId::Image: {
      if (!v.img) return make_binary(nullptr, 0);
      std::vector<uint8_t> px = v.img->pixels;
      // The copy swaps the first and third byte of every four-byte pixel, and the image's own
      // pixels are untouched.
      for (size_t k = 0; k + 3 < px.size(); k += 4) std::swap(px[k], px[k + 2]);
      return make_binary(px.data(), px.size());
    }
    default: { std::string t = form_text(v); return make_binary(t.data(), t.size()); }
  }
}

// A new block (or paren) holding one value.
static Value block_holding(const Value& v, TypeId t = TypeId::Block) {
  Value b = make_block(1, t);
  series_append_value(b.ser.s, v);
  return b;
}

// Text scanned into a block. Only scripts loaded whole mark their block for a
// line break before the closing bracket; a conversion does not.
static Value scanned_block(std::string_view text) {
  Value b = load_text(text);
  b.ser.s->tail_newline = false;
  return b;
}

static Value to_block(const Value& v) {
  switch (v.type) {
    case TypeId::Block: return v;
    case TypeId::String: return scanned_block(text_of(v));
    case TypeId::Binary: return scanned_block(v.ser.s->view(0));
    default: return block_holding(v);
  }
}

// A word kind converted to another keeps its spelling and its binding.
static Value to_word_kind(TypeId t, const Value& v) {
  if (is_any_word(v.type)) return make_word(t, v.word.sym, v.word.ctx);
  if (v.type == TypeId::String) return make_word(t, text_of(v));
  return make_word(t, form_text(v));
}

static Value to_paren(const Value& v) {
  // The paren shares the block's series and index rather than copying them.
  if (v.type == TypeId::Block || v.type == TypeId::Paren) return make_series(TypeId::Paren, v.ser.s, v.ser.index);
  return block_holding(v, TypeId::Paren);
}

static Value to_path(TypeId t, const Value& v) {
  if (v.type == TypeId::Block || v.type == TypeId::Paren) {
    int64_t n = remaining(v);
    Value p = make_block(n, t);
    // Only the values from the current index on are copied.
    if (n > 0) series_insert(p.ser.s, 0, value_at(v), n);
    return p;
  }
  Value p = make_block(8, t);
  if (v.type == TypeId::String) {
    std::string_view text = text_of(v);
    size_t from = 0;
    // The <= lets the segment after the last slash be read, and empty segments are skipped; e.g.
    // "a//1/" gives the word a and the integer 1.
    while (from <= text.size()) {
      size_t slash = text.find('/', from);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view seg = text.substr(from, slash - from);
      if (!seg.empty()) {
        bool digits = true;
        for (char c : seg) digits = digits && c >= '0' && c <= '9';
        int64_t n;
        // All-digit segments become integers, saturating if huge, and anything else, signs
        // included, becomes a word.
        if (digits && read_integer_prefix(seg, n)) series_append_value(p.ser.s, make_integer(n));
        else series_append_value(p.ser.s, make_word(TypeId::Word, seg));
      }
      from = slash + 1;
    }
  } else if (is_any_word(v.type)) {
    // A word keeps its binding, and any other non-text value gives an empty path.
    series_append_value(p.ser.s, make_word(TypeId::Word, v.word.sym, v.word.ctx));
  }
  return p;
}

static Value to_text_kind(TypeId t, const Value& v) {
  switch (t) {
    case TypeId::File:
      if (v.type == TypeId::File) return v;
      // A string gives its text directly, and other values are formed first.
      if (v.type == TypeId::String) return make_string(text_of(v), t);
      return make_string(form_text(v), t);
    case TypeId::Url: case TypeId::Email:
      if (v.type == t) return v;
      return make_string(form_text(v), t);
    default:   // issue!, tag!: always a new value; an issue or tag gives its plain text
      if (v.type == TypeId::Issue || v.type == TypeId::Tag) return make_string(text_of(v), t);
      return make_string(form_text(v), t);
  }
}

// ---- datatypes, objects, images, bitsets -------------------------------------------

static Value to_datatype(const Value& v) {
  // A datatype converts to itself (its formed text lacks the "!").
  if (v.type == TypeId::Datatype) return v;
  std::string text = form_text(v);
  // A word that resolves through the current context chain to a datatype wins over the name scan
  // below.
  Value* found = ctx_chain_lookup(g_current, intern(text));
  if (found && found->type == TypeId::Datatype) return *found;
  // The fallback scans every type id up to Bitset and compares names case-insensitively, with
  // lengths checked first.
  for (int k = 0; k <= int(TypeId::Bitset); k++) {
    std::string_view name = type_name(TypeId(k));
    if (name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(text[i]));
    if (same) return make_datatype(TypeId(k));
  }
  // Unknown names give the none datatype.
  return make_datatype(TypeId::None);
}

static FaceRenderer g_face_renderer = nullptr;
// Passing null removes the renderer, so faces are answered unchanged again.
void set_face_renderer(FaceRenderer fn) { g_face_renderer = fn; }

// A face renders through the renderer the view layer installs; without one
// (or for any other value) the spec is answered unchanged.
static Value to_image(const Value& v) {
  if (v.type != TypeId::Object || !g_face_renderer) return v;
  return g_face_renderer(v);
}

// ---- dispatch ----------------------------------------------------------------------

Value convert_to(TypeId target, const Value& spec) {
  switch (target) {
    // A logic spec is returned itself, and any other spec becomes its truthiness by is_true.
    case TypeId::Logic: return spec.type == TypeId::Logic ? spec : make_logic(is_true(spec));
    case TypeId::Integer: return to_integer(spec);
    case TypeId::Decimal: return to_decimal(spec);
    case TypeId::Char: return to_char(spec);
    case TypeId::Tuple: return to_tuple(spec);
    case TypeId::Pair: return to_pair(spec);
    case TypeId::String: return to_string(spec);
    case TypeId::Binary: return to_binary(spec);
    case TypeId::Block: return to_block(spec);
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord: case TypeId::LitWord: case TypeId::Refinement:
      return to_word_kind(target, spec);
    case TypeId::Paren: return to_paren(spec);
    case TypeId::Path: case TypeId::SetPath: case TypeId::GetPath: case TypeId::LitPath:
      return to_path(target, spec);
    case TypeId::File: case TypeId::Url: case TypeId::Email: case TypeId::Issue: case TypeId::Tag:
      return to_text_kind(target, spec);
    case TypeId::Object: {
      Rooted empty(make_block(1));
      return object_make(nullptr, spec.type == TypeId::Block ? spec : empty.v);
    }
    case TypeId::Datatype: return to_datatype(spec);
    case TypeId::Time: return to_time(spec);
    case TypeId::Date: return to_date(spec);
    case TypeId::Money: return to_money(spec);
    case TypeId::Image: return to_image(spec);
    // A bitset spec is returned itself, and anything else is built by bitset_from_spec.
    case TypeId::Bitset: return spec.type == TypeId::Bitset ? spec : bitset_from_spec(spec);
    // Targets with no routine here return the spec unchanged.
    default: return spec;
  }
}

}  // namespace nv
