// The parse dialect: splitting and rule matching over strings, binaries and blocks.
//
// Rule matching is a recursive-descent matcher that reads the rule block values
// as it goes (nothing is compiled). Its state is an input position (an
// absolute index into the input series) and a rule position (an index into
// the rule block being matched). Invariants the code keeps:
//
//   * The input length is read afresh at every step and every position is
//     clamped to it, because a paren action may shorten the input.
//   * Rule values are copied out of their block before use and never held by
//     pointer across an action: an action may grow (reallocate) any series.
//   * Every block being matched and every sub-input of `into` is held in a
//     Rooted guard while it is matched, since an action may remove the last
//     script-visible reference to it.
//   * An item that fails leaves the input position where it found it.
//   * Repetition stops after a round that did not move the input, so an
//     empty-matching rule under `some`/`any` ends instead of looping; a count
//     (`n rule`) stops early only when such a round also ran no action, as the
//     remaining rounds would then repeat it exactly.
//   * Recursion (sub-rules, operands, `into`) goes through check_stack(), so
//     endless or too deep rules and inputs end in "stack-overflow".
//
// Matching one byte of text is the hot path: a repetition or a `to`/`thru`
// whose operand is a one-byte class (char, bitset, one-character text, `skip`,
// a word holding one, or a rule block whose alternatives are all such items)
// resolves the class once -- nothing is evaluated meanwhile, so it cannot
// change -- and runs a tight loop over the bytes; `to`/`thru` over a literal
// text searches with memchr/memmem (or a case-folded scan).
#include <cstring>
#include <string_view>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "core/compare.h"

namespace nv {

namespace {

inline uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }
inline bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bit b of a bitset's nbytes bytes (bits beyond them are clear).
inline bool bit_of(const uint8_t* bits, int64_t nbytes, uint8_t b) {
  return (b >> 3) < nbytes && (bits[b >> 3] >> (b & 7) & 1);
}

// ---- keywords ----------------------------------------------------------------

enum class Kw : uint8_t { None = 0, Bar, End, NoneKw, Skip, Some, Any, Opt, To, Thru, Copy, Set, Not, And, Into };

// Keyword of each symbol id (exact spelling: `Some` is not a keyword).
std::vector<Kw> g_keyword_of;

void init_keywords() {
  if (!g_keyword_of.empty()) return;
  static const struct { const char* text; Kw kw; } table[] = {
      {"|", Kw::Bar},     {"end", Kw::End},   {"none", Kw::NoneKw}, {"skip", Kw::Skip},
      {"some", Kw::Some}, {"any", Kw::Any},   {"opt", Kw::Opt},     {"to", Kw::To},
      {"thru", Kw::Thru}, {"copy", Kw::Copy}, {"set", Kw::Set},     {"not", Kw::Not},
      {"and", Kw::And},   {"into", Kw::Into},
  };
  Sym syms[std::size(table)];
  Sym top = 0;
  for (size_t k = 0; k < std::size(table); k++) {
    syms[k] = intern(table[k].text);
    if (syms[k] > top) top = syms[k];
  }
  g_keyword_of.assign(size_t(top) + 1, Kw::None);
  for (size_t k = 0; k < std::size(table); k++) g_keyword_of[syms[k]] = table[k].kw;
}

inline Kw keyword_of(const Value& v) {
  if (v.type != TypeId::Word || v.word.sym >= g_keyword_of.size()) return Kw::None;
  return g_keyword_of[v.word.sym];
}

// ---- one-byte classes ----------------------------------------------------------

// A rule that, on text input, matches exactly one byte when it matches at all.
struct ByteClass {
  enum Kind : uint8_t { Byte, FoldedByte, Bits, AnyByte, Set } kind;
  uint8_t c;
  const uint8_t* bits;   // Bits: the bitset's bytes (valid while nothing is evaluated)
  int64_t nbits;         // bytes of the bitset
  uint8_t set[32];       // Set: the union of a block of one-byte alternatives
  bool has(uint8_t b) const {
    switch (kind) {
      case Byte: return b == c;
      case FoldedByte: return lower(b) == c;
      case Bits: return bit_of(bits, nbits, b);
      case Set: return set[b >> 3] >> (b & 7) & 1;
      default: return true;
    }
  }
  void set_bit(uint8_t b) { set[b >> 3] |= uint8_t(1u << (b & 7)); }
  // Becomes an empty Set.
  void clear_set() {
    std::memset(set, 0, sizeof set);
    kind = Set;
  }
  // Adds the bytes of another class to this Set.
  void add(const ByteClass& o) {
    switch (o.kind) {
      case Byte: set_bit(o.c); break;
      case FoldedByte: set_bit(o.c); set_bit(uint8_t(o.c - 32)); break;
      case Bits:
        for (int64_t k = 0; k < 32 && k < o.nbits; k++) set[k] |= o.bits[k];
        break;
      case Set:
        for (int k = 0; k < 32; k++) set[k] |= o.set[k];
        break;
      default: std::memset(set, 0xFF, sizeof set);
    }
  }
};

// Position of the first byte at or after p (below n) in the class, or n.
int64_t scan_class(const uint8_t* d, int64_t p, int64_t n, const ByteClass& bc) {
  if (p >= n) return n;
  if (bc.kind == ByteClass::Byte) {
    const void* hit = std::memchr(d + p, bc.c, size_t(n - p));
    return hit ? static_cast<const uint8_t*>(hit) - d : n;
  }
  if (bc.kind == ByteClass::AnyByte) return p;
  while (p < n && !bc.has(d[p])) p++;
  return p;
}

// Offset of the first occurrence of needle in hay (both raw bytes), or -1.
int64_t find_text(const uint8_t* hay, int64_t n, const uint8_t* needle, int64_t m, bool cased) {
  if (m == 0) return 0;
  if (m > n) return -1;
  if (cased) {
    const void* hit = m == 1 ? std::memchr(hay, needle[0], size_t(n)) : memmem(hay, size_t(n), needle, size_t(m));
    return hit ? static_cast<const uint8_t*>(hit) - hay : -1;
  }
  uint8_t first = lower(needle[0]);
  uint8_t other = (first >= 'a' && first <= 'z') ? uint8_t(first - 32) : first;
  for (int64_t p = 0; p + m <= n; p++) {
    uint8_t c = hay[p];
    if (c != first && c != other) {
      // Jump to the next candidate of the first byte with memchr when it has one case.
      if (first == other) {
        const void* hit = std::memchr(hay + p + 1, first, size_t(n - m - p));
        if (!hit) return -1;
        p = static_cast<const uint8_t*>(hit) - hay - 1;
      }
      continue;
    }
    int64_t k = 1;
    while (k < m && lower(hay[p + k]) == lower(needle[k])) k++;
    if (k == m) return p;
  }
  return -1;
}

// Thrown when an action leaves a break/return pending: matching stops and
// parse answers none (the value a loop ended by break answers), the pending
// exit going on to its loop or function.
struct ParseStop {};

// Paren actions evaluated so far (by any matcher, `into` included): a
// repetition compares it before and after a round.
uint64_t g_actions_run = 0;

// ---- the matcher ----------------------------------------------------------------

class Matcher {
 public:
  Matcher(const Value& input, bool cased, bool all)
      : in_(input), cased_(cased), text_(input.type == TypeId::String || input.type == TypeId::Binary),
        skip_ws_(!all && text_), all_(all) {}

  // Matches the rule block from its head at pos; true and pos moved on success.
  bool match_block(const Value& rules, int64_t& pos);

  int64_t len() const { return in_.ser.s->length; }

 private:
  Value in_;            // the input series value (rooted by whoever made the matcher)
  bool cased_, text_, skip_ws_, all_;

  const uint8_t* data() const { return in_.ser.s->bytes; }
  int64_t clamp(int64_t p) const { return p > len() ? len() : p; }
  void skip_space(int64_t& pos) const {
    if (!skip_ws_) return;
    const uint8_t* d = data();
    int64_t n = len();
    while (pos < n && is_space(d[pos])) pos++;
  }

  bool item(const Value& blk, int64_t& ri, int64_t& pos);
  bool word_item(const Value& blk, const Value& w, int64_t& ri, int64_t& pos);
  bool value_rule(const Value& r, int64_t& pos);
  bool literal(const Value& r, int64_t& pos);
  bool datatype_rule(TypeId t, int64_t& pos);
  bool repeat(Kw kw, const Value& blk, int64_t& ri, int64_t& pos);
  bool count(int64_t n, const Value& blk, int64_t& ri, int64_t& pos);
  bool scan(bool thru, const Value& blk, int64_t& ri, int64_t& pos);
  bool capture(bool copy, const Value& blk, int64_t& ri, int64_t& pos);
  bool into(const Value& blk, int64_t& ri, int64_t& pos);
  void action(const Value& paren);

  bool byte_class(const Value& blk, int64_t ri, ByteClass& bc, bool& wrapped) const;
  bool class_of(const Value& r, ByteClass& bc, bool& wrapped, int depth) const;
  bool literal_text(const Value& blk, int64_t ri, Value& text) const;
  static int64_t item_end(const Value& blk, int64_t ri);
};

// The rule position just past the item at ri and its operands.
int64_t Matcher::item_end(const Value& blk, int64_t ri) {
  Series* rs = blk.ser.s;
  for (;;) {
    if (ri >= rs->length) return rs->length;
    const Value& r = rs->values[ri];
    if (r.type == TypeId::Integer) { ri++; continue; }
    switch (keyword_of(r)) {
      case Kw::Some: case Kw::Any: case Kw::Opt: case Kw::To: case Kw::Thru:
      case Kw::Not: case Kw::And: case Kw::Into:
        ri++;
        continue;
      case Kw::Copy: case Kw::Set:
        ri += 2;
        continue;
      default:
        return ri + 1;
    }
  }
}

bool Matcher::match_block(const Value& rules, int64_t& pos) {
  check_stack();
  Rooted guard(rules);
  const int64_t start = pos;
  int64_t ri = 0;
  for (;;) {
    Series* rs = guard.v.ser.s;
    if (ri >= rs->length || keyword_of(rs->values[ri]) == Kw::Bar) return true;
    skip_space(pos);
    const int64_t item_ri = ri;
    if (item(guard.v, ri, pos)) continue;
    // This alternative failed: go on with the one after the next bar.
    pos = start;
    rs = guard.v.ser.s;
    int64_t k = item_ri + 1;
    while (k < rs->length && keyword_of(rs->values[k]) != Kw::Bar) k++;
    if (k >= rs->length) return false;
    ri = k + 1;
  }
}

void Matcher::action(const Value& paren) {
  Rooted guard(paren);
  g_actions_run++;
  Value ignored = make_none();
  do_block(ignored, guard.v);
  if (g_pending != Pending::Normal) throw ParseStop{};
}

// One rule item at ri (ri moves past it on success). On failure pos is unchanged.
bool Matcher::item(const Value& blk, int64_t& ri, int64_t& pos) {
  check_stack();
  interrupt_point();   // parse over a long text stops for Ctrl-C
  Series* rs = blk.ser.s;
  if (ri >= rs->length) return false;   // a keyword or count missing its operand
  const Value r = rs->values[ri++];
  pos = clamp(pos);
  switch (r.type) {
    case TypeId::Block: return match_block(r, pos);
    case TypeId::Paren: action(r); return true;
    case TypeId::Integer: return count(r.i, blk, ri, pos);
    case TypeId::SetWord: {
      set_word_value(r, make_series(in_.type, in_.ser.s, clamp(pos)));
      return true;
    }
    case TypeId::Word: return word_item(blk, r, ri, pos);
    default: return value_rule(r, pos);
  }
}

bool Matcher::word_item(const Value& blk, const Value& w, int64_t& ri, int64_t& pos) {
  switch (keyword_of(w)) {
    case Kw::None: return value_rule(w, pos);
    case Kw::Bar: return false;
    case Kw::End: return pos >= len();
    case Kw::NoneKw: return true;
    case Kw::Skip:
      if (pos >= len()) return false;
      pos++;
      return true;
    case Kw::Some: case Kw::Any: case Kw::Opt: return repeat(keyword_of(w), blk, ri, pos);
    case Kw::To: return scan(false, blk, ri, pos);
    case Kw::Thru: return scan(true, blk, ri, pos);
    case Kw::Copy: return capture(true, blk, ri, pos);
    case Kw::Set: return capture(false, blk, ri, pos);
    case Kw::Not: case Kw::And: {
      const int64_t p0 = pos, op = ri;
      bool ok = item(blk, ri, pos);
      pos = p0;
      if (!ok) ri = item_end(blk, op);
      return keyword_of(w) == Kw::And ? ok : !ok;
    }
    case Kw::Into: return into(blk, ri, pos);
  }
  return false;
}

// A rule value that is neither a keyword, a block, a paren, a count nor a
// set-word; a word stands for its value where that value is a rule.
bool Matcher::value_rule(const Value& r, int64_t& pos) {
  if (r.type == TypeId::Datatype) return datatype_rule(r.dtype, pos);
  if (r.type != TypeId::Word) return literal(r, pos);
  const Value* v = lookup_word(r);
  if (!v) return literal(r, pos);
  switch (v->type) {
    case TypeId::Block: {
      Value sub = *v;
      return match_block(sub, pos);
    }
    case TypeId::Datatype: return datatype_rule(v->dtype, pos);
    case TypeId::Char: case TypeId::String: case TypeId::Binary: case TypeId::Bitset:
    case TypeId::Word: case TypeId::LitWord: {
      Value lit = *v;
      return literal(lit, pos);
    }
    default: return literal(r, pos);
  }
}

bool Matcher::datatype_rule(TypeId t, int64_t& pos) {
  if (pos >= len()) return false;
  if (text_) {
    if (t != TypeId::Char && t != TypeId::Integer) return false;
  } else if (t != TypeId::None && in_.ser.s->values[pos].type != t) {
    return false;
  }
  pos++;
  return true;
}

bool Matcher::literal(const Value& r, int64_t& pos) {
  const int64_t n = len();
  if (text_) {
    switch (r.type) {
      case TypeId::Char: {
        if (pos >= n) return false;
        uint8_t c = data()[pos], want = uint8_t(r.i);
        if (cased_ ? c != want : lower(c) != lower(want)) return false;
        pos++;
        return true;
      }
      case TypeId::Bitset: {
        if (pos >= n || !bit_of(r.ser.s->bytes, r.ser.s->length, data()[pos]))
          return false;
        pos++;
        return true;
      }
      case TypeId::String: case TypeId::Binary: {
        int64_t m = remaining(r);
        if (pos + m > n) return false;
        const uint8_t* p = data() + pos;
        const uint8_t* q = r.ser.s->bytes + clamped_index(r);
        if (cased_) {
          if (std::memcmp(p, q, size_t(m)) != 0) return false;
        } else {
          for (int64_t k = 0; k < m; k++)
            if (lower(p[k]) != lower(q[k])) return false;
        }
        pos += m;
        return true;
      }
      default: return false;
    }
  }
  if (pos >= n) return false;
  const Value& e = in_.ser.s->values[pos];
  bool same = (is_any_word(e.type) && is_any_word(r.type)) ? same_word(e.word.sym, r.word.sym)
                                                           : find_equal(e, r, cased_);
  if (!same) return false;
  pos++;
  return true;
}

// `n rule`: the item after the count matched n times in a row.
bool Matcher::count(int64_t n, const Value& blk, int64_t& ri, int64_t& pos) {
  if (n <= 0) return true;   // the next item is then matched on its own
  const int64_t p0 = pos, op = ri;
  int64_t end = op;
  for (int64_t k = 0; k < n; k++) {
    const int64_t before = pos;
    const uint64_t ran = g_actions_run;
    end = op;
    if (!item(blk, end, pos)) {
      pos = p0;
      return false;
    }
    // A round that consumed nothing and evaluated nothing would do exactly
    // the same again, so the remaining rounds succeed without being run.
    if (pos == before && ran == g_actions_run) break;
  }
  ri = end;
  return true;
}

// The one-byte class of the operand at ri, when it is one (text input only).
// `wrapped` tells that the class came from a rule block: matching a block
// skips blanks first (without /all), which the callers then reproduce.
bool Matcher::byte_class(const Value& blk, int64_t ri, ByteClass& bc, bool& wrapped) const {
  if (!text_ || ri >= blk.ser.s->length) return false;
  wrapped = false;
  return class_of(blk.ser.s->values[ri], bc, wrapped, 0);
}

// The class of one rule value: a char, a bitset, a one-character text, `skip`,
// char!/integer!, a word holding one of these, or a rule block whose every
// alternative is a single such item (their union). No rule evaluates here.
bool Matcher::class_of(const Value& rv, ByteClass& bc, bool& wrapped, int depth) const {
  const Value* r = &rv;
  if (r->type == TypeId::Word) {
    Kw kw = keyword_of(*r);
    if (kw == Kw::Skip) { bc.kind = ByteClass::AnyByte; return true; }
    if (kw != Kw::None) return false;
    r = lookup_word(*r);
    if (!r) return false;
  }
  switch (r->type) {
    case TypeId::Char: {
      uint8_t c = uint8_t(r->i), folded = lower(c);
      bool letter = folded >= 'a' && folded <= 'z';
      bc.kind = cased_ || !letter ? ByteClass::Byte : ByteClass::FoldedByte;
      bc.c = cased_ ? c : folded;
      return true;
    }
    case TypeId::String: case TypeId::Binary: {
      if (remaining(*r) != 1) return false;
      uint8_t c = r->ser.s->bytes[clamped_index(*r)], folded = lower(c);
      bool letter = folded >= 'a' && folded <= 'z';
      bc.kind = cased_ || !letter ? ByteClass::Byte : ByteClass::FoldedByte;
      bc.c = cased_ ? c : folded;
      return true;
    }
    case TypeId::Bitset:
      bc.kind = ByteClass::Bits;
      bc.bits = r->ser.s->bytes;
      bc.nbits = r->ser.s->length;
      return true;
    case TypeId::Datatype:
      if (r->dtype != TypeId::Char && r->dtype != TypeId::Integer) return false;
      bc.kind = ByteClass::AnyByte;
      return true;
    case TypeId::Block: {
      if (depth >= 4) return false;
      const Series* rs = r->ser.s;
      const int64_t n = rs->length;
      if (n == 0) return false;
      bc.clear_set();
      // Alternatives of one item each: item | item | ... | item
      for (int64_t k = 0; k < n; k += 2) {
        ByteClass one;
        bool inner = false;
        if (keyword_of(rs->values[k]) == Kw::Bar || !class_of(rs->values[k], one, inner, depth + 1))
          return false;
        if (k + 1 < n && keyword_of(rs->values[k + 1]) != Kw::Bar) return false;
        if (k + 1 == n - 1) return false;   // a trailing bar: an empty alternative
        bc.add(one);
      }
      if (skip_ws_)
        for (uint8_t b : {' ', '\t', '\n', '\r'}) bc.set[b >> 3] &= uint8_t(~(1u << (b & 7)));
      wrapped = true;
      return true;
    }
    default: return false;
  }
}

// `some`, `any`, `opt`: rounds of the operand, whitespace skipped before each.
bool Matcher::repeat(Kw kw, const Value& blk, int64_t& ri, int64_t& pos) {
  const int64_t op = ri;
  ByteClass bc;
  bool wrapped;
  if (byte_class(blk, op, bc, wrapped)) {
    // One byte per round and nothing evaluated: a plain loop over the bytes.
    // (Blanks are skipped before each round, so whether the class came from
    // a block that skips them again makes no difference here.)
    const uint8_t* d = data();
    const int64_t n = len();
    int64_t rounds = 0, p = pos;
    for (;;) {
      int64_t q = p;
      if (skip_ws_) while (q < n && is_space(d[q])) q++;
      if (q >= n || !bc.has(d[q])) break;
      p = q + 1;
      rounds++;
      if (kw == Kw::Opt) break;
    }
    ri = op + 1;
    if (kw == Kw::Some && rounds == 0) return false;
    pos = p;
    return true;
  }
  int64_t rounds = 0, end = op;
  for (;;) {
    const int64_t before = pos;
    skip_space(pos);
    int64_t r2 = op;
    if (!item(blk, r2, pos)) {
      pos = before;
      break;
    }
    end = r2;
    rounds++;
    if (kw == Kw::Opt || pos == before) break;
  }
  if (rounds == 0) {
    if (kw == Kw::Some) return false;
    end = item_end(blk, op);
  }
  ri = end;
  return true;
}

// The literal text operand at ri (a string or binary, directly or through a word).
bool Matcher::literal_text(const Value& blk, int64_t ri, Value& text) const {
  if (!text_ || ri >= blk.ser.s->length) return false;
  const Value* r = &blk.ser.s->values[ri];
  if (r->type == TypeId::Word) {
    if (keyword_of(*r) != Kw::None) return false;
    r = lookup_word(*r);
    if (!r) return false;
  }
  if (r->type != TypeId::String && r->type != TypeId::Binary) return false;
  text = *r;
  return true;
}

// `to rule` / `thru rule`: the first position from here (tail included) where
// the rule matches; the input is left there, or past the match for thru.
bool Matcher::scan(bool thru, const Value& blk, int64_t& ri, int64_t& pos) {
  const int64_t op = ri;
  ByteClass bc;
  bool wrapped;
  Value lit;
  if (op < blk.ser.s->length && keyword_of(blk.ser.s->values[op]) == Kw::End) {
    pos = len();
    ri = op + 1;
    return true;
  }
  if (byte_class(blk, op, bc, wrapped)) {
    ri = op + 1;
    const uint8_t* d = data();
    int64_t n = len(), p = scan_class(d, pos, n, bc);
    if (p >= n) return false;
    // A block skips blanks before matching, so it already matches at the
    // start of the blanks before the byte found.
    if (wrapped && skip_ws_ && !thru)
      while (p > pos && is_space(d[p - 1])) p--;
    pos = thru ? p + 1 : p;
    return true;
  }
  if (literal_text(blk, op, lit)) {
    ri = op + 1;
    int64_t m = remaining(lit);
    int64_t at = find_text(data() + pos, len() - pos, lit.ser.s->bytes + clamped_index(lit), m, cased_);
    if (at < 0) return false;
    pos += thru ? at + m : at;
    return true;
  }
  for (int64_t p = pos; p <= len(); p++) {
    int64_t r2 = op, q = p;
    if (item(blk, r2, q)) {
      ri = r2;
      pos = thru ? q : p;
      return true;
    }
  }
  ri = item_end(blk, op);
  return false;
}

// `copy word rule` / `set word rule`.
bool Matcher::capture(bool copy, const Value& blk, int64_t& ri, int64_t& pos) {
  if (!copy && text_) raise_error(ErrorId::InvalidArg, "set");
  Series* rs = blk.ser.s;
  if (ri >= rs->length || !is_any_word(rs->values[ri].type)) return false;
  // The word is held while the operand runs actions that may drop the rule
  // block's last reference (and with it the word's context).
  Rooted target(rs->values[ri++]);
  const int64_t p0 = pos;
  if (!item(blk, ri, pos)) {
    pos = p0;
    return false;
  }
  const int64_t end = clamp(pos), start = p0 < end ? p0 : end;
  Value got = make_none();
  if (end > start) {
    if (!copy) {
      got = in_.ser.s->values[start];
    } else {
      TypeId t = in_.type == TypeId::Binary ? TypeId::Binary : text_ ? TypeId::String : TypeId::Block;
      got = make_series(t, series_copy(in_.ser.s, start, end - start), 0);
    }
  }
  set_word_value(target.v, got);
  return true;
}

// `into rule`: the series element at the position must match rule whole.
bool Matcher::into(const Value& blk, int64_t& ri, int64_t& pos) {
  const int64_t op = ri;
  ri = item_end(blk, op);
  if (text_ || pos >= len() || op >= blk.ser.s->length) return false;
  Value rule = blk.ser.s->values[op];
  if (rule.type == TypeId::Word) {
    const Value* v = keyword_of(rule) == Kw::None ? lookup_word(rule) : nullptr;
    if (!v) return false;
    rule = *v;
  }
  if (rule.type != TypeId::Block) return false;
  Rooted sub(in_.ser.s->values[pos]);
  TypeId t = sub.v.type;
  if (t != TypeId::String && t != TypeId::Binary && t != TypeId::Block && t != TypeId::Paren) return false;
  Matcher inner(sub.v, cased_, all_);
  int64_t q = clamped_index(sub.v);
  if (!inner.match_block(rule, q) || q < inner.len()) return false;
  pos++;
  return true;
}

// ---- splitting ----------------------------------------------------------------

// The input cut at every occurrence of the delimiter (a char or a text).
Value split(const Value& input, const Value& delim) {
  if (input.type == TypeId::Block) {
    Value out = make_block();
    Series* res = out.ser.s;
    // Block input: sub-blocks between elements equal to the delimiter.
    Series* s = input.ser.s;
    int64_t from = clamped_index(input);
    for (int64_t k = from; k <= s->length; k++) {
      if (k < s->length && !find_equal(s->values[k], delim, true)) continue;
      series_append_value(res, make_series(TypeId::Block, series_copy(s, from, k - from), 0));
      from = k + 1;
    }
    return out;
  }
  uint8_t c = 0;
  const uint8_t* d;
  int64_t m;
  if (delim.type == TypeId::Char) {
    c = uint8_t(delim.i);
    d = &c;
    m = 1;
  } else {
    d = delim.ser.s->bytes + clamped_index(delim);
    m = remaining(delim);
  }
  if (m == 0) {
    Value out = make_block(1);
    series_append_value(out.ser.s, input);
    return out;
  }
  Series* s = input.ser.s;
  const int64_t n = s->length;
  int64_t from = clamped_index(input);
  // Offset of the next delimiter from p, or -1.
  auto next = [&](int64_t p) { return find_text(s->bytes + p, n - p, d, m, true); };
  // Count the pieces first so the result block is allocated once.
  int64_t pieces = 1;
  for (int64_t p = from, at; (at = next(p)) >= 0; p += at + m) pieces++;
  Value out = make_block(pieces);
  Series* res = out.ser.s;
  for (;;) {
    int64_t at = next(from);
    int64_t stop = at < 0 ? n : from + at;
    series_append_value(res, make_series(input.type, series_copy(s, from, stop - from), 0));
    if (at < 0) break;
    from = stop + m;
  }
  return out;
}

}  // namespace

// parse input rules /all /case
constexpr RefNames kParseRefs{"all", "case"};
static NV_NATIVE(parse_parse) {
  const Value& input = arg(args, nargs, 0);
  const Value& rules = arg(args, nargs, 1);
  Refs ref(args, nargs);
  const bool all = ref.given(kParseRefs["all"]), cased = ref.given(kParseRefs["case"]);
  out = make_logic(false);
  if (input.type != TypeId::String && input.type != TypeId::Binary && input.type != TypeId::Block) return;
  if (all && (rules.type == TypeId::Char || rules.type == TypeId::String || rules.type == TypeId::Binary)) {
    out = split(input, rules);
    return;
  }
  if (rules.type != TypeId::Block) return;
  init_keywords();
  Matcher m(input, cased, all);
  int64_t pos = clamped_index(input);
  try {
    out = make_logic(m.match_block(rules, pos) && pos >= m.len());
  } catch (const ParseStop&) {
    out = make_none();
  }
}

static const NativeRow rows[] = {
    {"parse", "input rules", parse_parse, kParseRefs},
};
extern const NativeGroup natives_parse = {rows, std::size(rows)};

}  // namespace nv
