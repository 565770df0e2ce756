// Bitsets and the set operations: charset, complement, union, intersect,
// difference and exclude over two bitsets or two blocks.
//
// A bitset is a 32-byte series, bit c of the set being bit (c mod 8) of byte
// (c div 8). A bitset whose series is shorter (or longer) is read as if the
// missing bytes were zero; every bitset made here has exactly 32 bytes.
//
// The block operations match elements by the find comparison (strings and
// chars ignore case, a datatype! in the set stands for every value of that
// datatype, and, beyond that, equals the same datatype! value). They run in
// linear expected time: each set being searched is indexed once in an
// open-addressing table keyed by a hash that agrees with that comparison,
// with the datatype! members kept aside as a mask of datatypes.
#include <cstring>
#include <vector>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "core/compare.h"

namespace nv {

constexpr int64_t kBitsetBytes = 32;

// Shared with the natives that build or test bitsets (make bitset!, find, parse).
Value make_empty_bitset();
bool bitset_has(const Value& bits, unsigned c);
Value bitset_from_spec(const Value& spec);

Value make_empty_bitset() {
  Series* s = series_make(SeriesKind::Bytes, kBitsetBytes);
  series_set_length(s, kBitsetBytes);
  std::memset(s->bytes, 0, kBitsetBytes);
  return make_series(TypeId::Bitset, s, 0);
}

static inline uint8_t bitset_byte(const Value& bits, int64_t k) {
  return k < bits.ser.s->length ? bits.ser.s->bytes[k] : 0;
}

bool bitset_has(const Value& bits, unsigned c) {
  return c < 256 && (bitset_byte(bits, c >> 3) >> (c & 7) & 1);
}

static inline void set_bit(Series* s, unsigned c) { s->bytes[(c & 255) >> 3] |= uint8_t(1u << (c & 7)); }

// The first byte of a word's spelling (0 for an empty spelling).
static unsigned first_char(const Value& w) {
  std::string_view sp = spelling(w.word.sym);
  return sp.empty() ? 0 : uint8_t(sp[0]);
}

static bool is_dash(const Value& v) { return v.type == TypeId::Word && spelling(v.word.sym) == "-"; }

// Adds the bytes below 128 of a text from its position.
static void add_text(Series* s, const Value& text) {
  for (unsigned char c : text_of(text))
    if (c < 128) set_bit(s, c);
}

// Adds the elements of a charset block, from its head.
static void add_block(Series* s, const Value& blk) {
  Series* b = blk.ser.s;
  for (int64_t k = 0; k < b->length; k++) {
    const Value& v = b->values[k];
    switch (v.type) {
      case TypeId::Char: set_bit(s, unsigned(v.i)); break;
      case TypeId::String: add_text(s, v); break;
      case TypeId::Binary:
        for (int64_t j = 0; j < v.ser.s->length; j++) set_bit(s, v.ser.s->bytes[j]);
        break;
      case TypeId::Bitset:
        for (int64_t j = 0; j < kBitsetBytes; j++) s->bytes[j] |= bitset_byte(v, j);
        break;
      case TypeId::Word:
        // word - word: the range between the words' first characters.
        if (k + 2 < b->length && is_dash(b->values[k + 1]) && b->values[k + 2].type == TypeId::Word) {
          unsigned from = first_char(v), to = first_char(b->values[k + 2]);
          for (unsigned c = from; c <= to; c++) set_bit(s, c);
          k += 2;
        }
        break;
      default: break;
    }
  }
}

// The charset of a spec: a block by the rules above; a string adds its bytes
// below 128 from its position; a char its code; a bitset is copied; anything
// else gives the empty set.
Value bitset_from_spec(const Value& spec) {
  Value out = make_empty_bitset();
  Series* s = out.ser.s;
  switch (spec.type) {
    case TypeId::Block: add_block(s, spec); break;
    case TypeId::String: add_text(s, spec); break;
    case TypeId::Char: set_bit(s, unsigned(spec.i)); break;
    case TypeId::Bitset:
      for (int64_t j = 0; j < kBitsetBytes; j++) s->bytes[j] = bitset_byte(spec, j);
      break;
    default: break;
  }
  return out;
}

// The boot block's charset function passes every argument here, so that
// charset "abc" and charset #"a" build what make bitset! builds.
static NV_NATIVE(bitset_charset) { out = bitset_from_spec(arg(args, nargs, 0)); }

static NV_NATIVE(bitset_complement) {
  const Value& v = arg(args, nargs, 0);
  switch (v.type) {
    case TypeId::Integer: out = make_integer(int64_t(~uint64_t(v.i))); return;
    case TypeId::Logic: out = make_logic(!v.flag); return;
    case TypeId::Bitset: {
      out = make_empty_bitset();
      for (int64_t j = 0; j < kBitsetBytes; j++) out.ser.s->bytes[j] = uint8_t(~bitset_byte(v, j));
      return;
    }
    default: out = v; return;
  }
}

// ---- block sets ------------------------------------------------------------------------

namespace {

inline uint64_t mix(uint64_t h, uint64_t x) {
  h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}
inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// A hash that agrees with the find comparison and with loose value equality:
// integers and decimals hash by numeric value, text by its case-folded bytes,
// words by their canonical spelling, blocks by their length and the shallow
// hashes of their first elements.
uint64_t hash_value(const Value& v, int depth) {
  switch (v.type) {
    case TypeId::Integer: case TypeId::Decimal: {
      double d = v.type == TypeId::Integer ? double(v.i) : v.d;
      if (d == 0) d = 0;   // -0.0 equals 0.0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return mix(uint64_t(TypeId::Decimal), bits);
    }
    case TypeId::Char: return mix(uint64_t(TypeId::Char), fold(uint8_t(v.i)));
    case TypeId::Money: return mix(uint64_t(TypeId::Money), uint64_t(v.i));
    case TypeId::Logic: return mix(uint64_t(TypeId::Logic), v.flag);
    case TypeId::Datatype: return mix(uint64_t(TypeId::Datatype), uint64_t(v.dtype));
    case TypeId::Pair: return mix(mix(uint64_t(TypeId::Pair), uint64_t(v.pair.x)), uint64_t(v.pair.y));
    case TypeId::Time: return mix(mix(uint64_t(TypeId::Time), uint64_t(v.time.secs)), v.aux);
    case TypeId::Date: {
      __int128 t = date_instant(v);
      return mix(mix(mix(uint64_t(TypeId::Date), uint64_t(t)), uint64_t(t >> 64)), v.aux);
    }
    case TypeId::Tuple: {
      int n = v.count ? v.count : 3;
      if (n > 10) n = 10;
      uint64_t h = mix(uint64_t(TypeId::Tuple), uint64_t(n));
      for (int k = 0; k < n; k++) h = mix(h, v.bytes[k]);
      return h;
    }
    case TypeId::Block: case TypeId::Paren: {
      int64_t n = remaining(v);
      uint64_t h = mix(uint64_t(v.type), uint64_t(n));
      if (depth > 0) return h;
      for (int64_t k = 0; k < n && k < 8; k++) h = mix(h, hash_value(*value_at(v, k), depth + 1));
      return h;
    }
    default:
      if (is_any_word(v.type)) return mix(uint64_t(v.type), canon(v.word.sym));
      if (is_text(v.type) || v.type == TypeId::Binary) {
        uint64_t h = uint64_t(v.type);
        for (unsigned char c : text_of(v)) h = (h ^ fold(c)) * 0x100000001B3ull;
        return mix(h, uint64_t(v.type));
      }
      if (v.type == TypeId::None || v.type == TypeId::Unset) return uint64_t(v.type);
      if (is_series(v.type)) return mix(uint64_t(v.type), uint64_t(reinterpret_cast<uintptr_t>(v.ser.s)));
      return mix(uint64_t(v.type), uint64_t(reinterpret_cast<uintptr_t>(v.gc)));
  }
}

// x matches the set member y: y a datatype! stands for its datatype (kept in
// the mask) and otherwise equals only itself; any other y by the find
// comparison without case.
bool member_equal(const Value& x, const Value& y) {
  if (y.type == TypeId::Datatype) return values_equal(x, y, false);
  return find_equal(x, y, false);
}

// The elements of a growing value series, indexed for membership.
class MatchSet {
 public:
  explicit MatchSet(Series* s) : s_(s) {}
  // Indexes the element at position k of the series.
  void add(int64_t k) {
    const Value& v = s_->values[k];
    if (v.type == TypeId::Datatype && unsigned(v.dtype) < 64) mask_ |= uint64_t(1) << unsigned(v.dtype);
    if ((count_ + 1) * 2 > int64_t(slots_.size())) grow();
    insert(k, hash_value(v, 0));
    count_++;
  }
  bool matches(const Value& x) const {
    if (unsigned(x.type) < 64 && (mask_ >> unsigned(x.type) & 1)) return true;
    if (slots_.empty()) return false;
    size_t m = slots_.size() - 1;
    for (size_t p = hash_value(x, 0) & m;; p = (p + 1) & m) {
      int64_t k = slots_[p];
      if (k < 0) return false;
      if (member_equal(x, s_->values[k])) return true;
    }
  }

 private:
  void insert(int64_t k, uint64_t h) {
    size_t m = slots_.size() - 1;
    size_t p = h & m;
    while (slots_[p] >= 0) p = (p + 1) & m;
    slots_[p] = k;
  }
  void grow() {
    std::vector<int64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, -1);
    for (int64_t k : old)
      if (k >= 0) insert(k, hash_value(s_->values[k], 0));
  }
  Series* s_;
  std::vector<int64_t> slots_;
  int64_t count_ = 0;
  uint64_t mask_ = 0;
};

MatchSet index_all(Series* s) {
  MatchSet m(s);
  for (int64_t k = 0; k < s->length; k++) m.add(k);
  return m;
}

// Appends x to the result and indexes it.
void keep(Series* r, MatchSet& in_result, const Value& x) {
  series_append_value(r, x);
  in_result.add(r->length - 1);
}

enum class SetOp : uint8_t { Union, Intersect, Difference, Exclude };

Value block_set(const Value& a, const Value& b, SetOp op) {
  Series* sa = a.ser.s;
  Series* sb = b.ser.s;
  Value out = make_block(8);
  Series* r = out.ser.s;
  switch (op) {
    case SetOp::Union: {
      MatchSet res(r);
      for (Series* s : {sa, sb})
        for (int64_t k = 0; k < s->length; k++)
          if (!res.matches(s->values[k])) keep(r, res, s->values[k]);
      break;
    }
    case SetOp::Intersect: case SetOp::Exclude: {
      MatchSet in_b = index_all(sb);
      bool want = op == SetOp::Intersect;
      for (int64_t k = 0; k < sa->length; k++)
        if (in_b.matches(sa->values[k]) == want) series_append_value(r, sa->values[k]);
      break;
    }
    case SetOp::Difference: {
      MatchSet in_a = index_all(sa), in_b = index_all(sb), res(r);
      for (int64_t k = 0; k < sa->length; k++) {
        const Value& x = sa->values[k];
        if (!in_b.matches(x) && !res.matches(x)) keep(r, res, x);
      }
      for (int64_t k = 0; k < sb->length; k++) {
        const Value& y = sb->values[k];
        if (!in_a.matches(y) && !res.matches(y)) keep(r, res, y);
      }
      break;
    }
  }
  return out;
}

Value bitset_set(const Value& a, const Value& b, SetOp op) {
  Value out = make_empty_bitset();
  for (int64_t j = 0; j < kBitsetBytes; j++) {
    uint8_t x = bitset_byte(a, j), y = bitset_byte(b, j);
    out.ser.s->bytes[j] = op == SetOp::Union ? uint8_t(x | y) : op == SetOp::Intersect ? uint8_t(x & y) : uint8_t(x & ~y);
  }
  return out;
}

// Two bitsets or two blocks; any other pair answers the first argument.
void set_operation(Value& out, Value* args, int nargs, SetOp op) {
  const Value &a = arg(args, nargs, 0), &b = arg(args, nargs, 1);
  if (a.type == TypeId::Bitset && b.type == TypeId::Bitset) out = bitset_set(a, b, op);
  else if (a.type == TypeId::Block && b.type == TypeId::Block) out = block_set(a, b, op);
  else out = a;
}

}  // namespace

// /case and /skip are accepted and change nothing.
static NV_NATIVE(bitset_union) { set_operation(out, args, nargs, SetOp::Union); }
static NV_NATIVE(bitset_intersect) { set_operation(out, args, nargs, SetOp::Intersect); }
static NV_NATIVE(bitset_difference) { set_operation(out, args, nargs, SetOp::Difference); }
static NV_NATIVE(bitset_exclude) { set_operation(out, args, nargs, SetOp::Exclude); }

static const NativeRow rows[] = {
    {"charset", "chars", bitset_charset},
    {"complement", "value", bitset_complement},
    {"union", "set1 set2", bitset_union},
    {"intersect", "set1 set2", bitset_intersect},
    {"difference", "set1 set2", bitset_difference},
    {"exclude", "set1 set2", bitset_exclude},
};
extern const NativeGroup natives_bitset = {rows, std::size(rows)};

}  // namespace nv
