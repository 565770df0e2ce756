// The value cell: every datum of the language lives in one 24-byte, trivially
// copyable `Value`. Scalars (numbers, chars, tuples, pairs, times, dates, money)
// are complete in the cell; series, contexts, functions, images and errors are
// pointers to collector-managed records shared by every copy (see gc.h).
//
// Layout (x86-64):
//   byte 0      type      TypeId
//   byte 1      count     tuple component count; date has-time flag
//   bytes 2-3   small     date zone in minutes (signed)
//   bytes 4-7   aux       word: cached slot index in its binding; date/time: nanoseconds
//   bytes 8-23  payload   see the union below
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nv {

enum class TypeId : uint8_t {
  None = 0, Unset, Logic, Integer, Decimal, Char, Tuple, Pair, String, Binary,
  Block, Word, SetWord, GetWord, LitWord, Refinement, Paren, Path, File, Url,
  Email, Issue, Tag, Object, Function, Native, Op, Datatype, Error, Time,
  Date, Money, Image, Vector, Bitset, SetPath, GetPath, LitPath, Library,
  Routine, Struct, Port
};
constexpr int kTypeCount = 42;       // names known, TypeId 0..41
constexpr int kDatatypeCount = 41;   // values ever carried, 0..40

const char* type_name(TypeId t);     // "integer!" ...

using Sym = uint32_t;                // interned spelling id (symbols.h)

struct Series;
struct Context;
struct FuncRec;
struct ImageRec;
struct ErrorRec;
struct GcObject;

struct Value {
  // The header word. Constructors write it whole (`hdr`), and the payload as
  // two whole words, so that a cell built in registers is stored with three
  // 8-byte stores and never read back through a partial store.
  union {
    struct {
      TypeId type;
      uint8_t count;
      int16_t small;
      uint32_t aux;
    };
    uint64_t hdr;
  };
  union {
    int64_t i;
    double d;
    uint8_t bytes[16];
    struct { Series* s; int64_t index; } ser;
    struct { Context* ctx; Sym sym; } word;
    struct { int64_t x, y; } pair;
    struct { int64_t secs; } time;            // nanoseconds in aux
    struct { int64_t day; int64_t secs; } date;  // ns in aux, zone in small, has-time in count
    Context* obj;
    FuncRec* fn;
    ImageRec* img;
    ErrorRec* err;
    GcObject* gc;
    TypeId dtype;
    bool flag;
    struct { uint64_t w1, w2; } raw;
  };

  // Copies move three whole words (see the header note); with the build's
  // -fno-tree-slp-vectorize they are not merged into 16-byte moves that would
  // straddle two earlier 8-byte stores.
  Value() = default;
  Value(const Value& o) noexcept : hdr(o.hdr) {
    raw.w1 = o.raw.w1;
    raw.w2 = o.raw.w2;
  }
  Value& operator=(const Value& o) noexcept {
    hdr = o.hdr;
    raw.w1 = o.raw.w1;
    raw.w2 = o.raw.w2;
    return *this;
  }
};
static_assert(sizeof(Value) == 24, "value cell should stay 24 bytes");

// ---- type groups ---------------------------------------------------------

inline bool is_any_word(TypeId t) { return t >= TypeId::Word && t <= TypeId::Refinement; }
inline bool is_text(TypeId t) {
  return t == TypeId::String || (t >= TypeId::File && t <= TypeId::Tag);
}
inline bool is_path(TypeId t) {
  return t == TypeId::Path || (t >= TypeId::SetPath && t <= TypeId::LitPath);
}
inline bool is_block_like(TypeId t) {   // value-kind series
  return t == TypeId::Block || t == TypeId::Paren || is_path(t);
}
inline bool is_series(TypeId t) {       // anything with ser.s / ser.index
  return is_text(t) || t == TypeId::Binary || is_block_like(t) || t == TypeId::Bitset;
}
inline bool is_function(TypeId t) {
  return t == TypeId::Function || t == TypeId::Native || t == TypeId::Routine;
}
inline bool is_number(TypeId t) { return t == TypeId::Integer || t == TypeId::Decimal; }

// ---- constructors: each returns a fresh cell, every unused byte zero ------

// A cell of type t with the two payload words given.
inline Value make_cell(TypeId t, uint64_t w1, uint64_t w2 = 0) {
  Value v;
  v.hdr = uint64_t(uint8_t(t));
  v.raw.w1 = w1;
  v.raw.w2 = w2;
  return v;
}
inline Value make_none() { return make_cell(TypeId::None, 0); }
inline Value make_unset() { return make_cell(TypeId::Unset, 0); }
inline Value make_logic(bool b) { return make_cell(TypeId::Logic, b ? 1 : 0); }
inline Value make_integer(int64_t n) { return make_cell(TypeId::Integer, uint64_t(n)); }
inline Value make_decimal(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return make_cell(TypeId::Decimal, bits);
}
inline Value make_char(uint8_t c) { return make_cell(TypeId::Char, c); }
// money! holds a count of ten-thousandths: $1.25 is 12500.
constexpr int64_t kMoneyScale = 10000;
// time! and date! keep the fraction of a second in nanoseconds.
constexpr int64_t kNanosPerSecond = 1000000000;
// 2^63: the least magnitude an int64_t cannot hold, as a double.
constexpr double kInt64Limit = 9223372036854775808.0;
// Doubles of smaller magnitude convert to int64_t without overflow (with
// room to spare below 2^63); the clamping conversions of counts use it.
constexpr double kInt64SafeMagnitude = 9.2e18;

inline Value make_money(int64_t units) { return make_cell(TypeId::Money, uint64_t(units)); }
inline Value make_pair(int64_t x, int64_t y) { return make_cell(TypeId::Pair, uint64_t(x), uint64_t(y)); }
inline Value make_datatype(TypeId t) { return make_cell(TypeId::Datatype, uint8_t(t)); }
// A tuple from up to 10 bytes; n is the component count (clamped to 1..10).
Value make_tuple(const uint8_t* bytes, int n);
// The four-byte tuple constructor: 3 components when d is 255, else 4.
Value make_tuple4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// A time from whole seconds and nanoseconds; normalises ns into 0..999,999,999.
Value make_time(int64_t secs, int64_t ns);
Value make_date(int64_t day, bool has_time, int64_t secs, int64_t ns, int zone_minutes);
Value make_word(TypeId t, Sym sym, Context* binding = nullptr);
Value make_word(TypeId t, std::string_view spelling);
inline Value make_object(Context* c) { return make_cell(TypeId::Object, uint64_t(uintptr_t(c))); }
// Series-backed value of type t over series s at index i.
inline Value make_series(TypeId t, Series* s, int64_t index = 0) {
  return make_cell(t, uint64_t(uintptr_t(s)), uint64_t(index));
}
Value make_string(std::string_view text, TypeId t = TypeId::String);
Value make_binary(const void* bytes, size_t n);
Value make_block(int64_t capacity = 8, TypeId t = TypeId::Block);
Value make_image(int64_t w, int64_t h);

// ---- queries --------------------------------------------------------------

inline bool is_true(const Value& v) {
  if (v.type == TypeId::None || v.type == TypeId::Unset) return false;
  if (v.type == TypeId::Logic) return v.flag;
  return true;
}
inline bool is_none(const Value& v) { return v.type == TypeId::None; }
inline bool is_unset(const Value& v) { return v.type == TypeId::Unset; }

// The datatype name a value molds with: for a datatype! value, the type it denotes.
const char* value_type_name(const Value& v);

// Time/date accessors.
inline int64_t time_ns(const Value& v) { return v.aux; }
inline bool date_has_time(const Value& v) { return v.count != 0; }
inline int date_zone(const Value& v) { return v.small; }

}  // namespace nv
