// Series natives: moving through series, ordinal access, editing, copying,
// searching, sorting, and the text helpers (trim, split, entab, detab).
//
// Every position, length and count taken from a script is clamped to the data
// before it is used: a value's index may lie beyond the tail of a series that
// was shortened behind it (clamped_index() and remaining() take care of that),
// and counts may be negative or 64-bit huge. The size of an edit is computed
// in 64 bits and checked against kMaxEditLength before anything is allocated.
//
// Only `sort` with a user comparator runs script code. Every other native here
// works on the series directly and may keep raw pointers into them, since
// nothing can be collected or moved under it (see core/gc.h).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <string>
#include <unordered_map>
#include <vector>
#include "core/context.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "media/image.h"
#include "natives/find_index.h"
#include "core/calendar.h"
#include "core/compare.h"
#include "core/date_fields.h"
#include "core/foreign.h"
#include "ports/port.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// Largest series an edit may produce (the language's lengths are 32-bit).
constexpr int64_t kMaxEditLength = INT32_MAX;

// Text, binary, block and paren values: what navigation and editing act on.
bool is_seq(TypeId t) { return is_text(t) || t == TypeId::Binary || t == TypeId::Block || t == TypeId::Paren; }
bool is_blockish(TypeId t) { return t == TypeId::Block || t == TypeId::Paren; }
bool is_bytes(TypeId t) { return is_text(t) || t == TypeId::Binary; }

inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// fold() as a table, for the inner loops of the searches.
struct FoldTable {
  uint8_t t[256];
  constexpr FoldTable() : t() {
    for (int c = 0; c < 256; c++) t[c] = (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : uint8_t(c);
  }
  constexpr uint8_t operator[](uint8_t c) const { return t[c]; }
};
constexpr FoldTable kFold;

// The integer a count, offset or index argument stands for: integers as they
// are, decimals truncated (saturating), anything else `dflt`.
int64_t count_of(const Value& v, int64_t dflt) {
  if (v.type == TypeId::Integer) return v.i;
  if (v.type == TypeId::Decimal) {
    if (!(v.d == v.d)) return 0;
    if (v.d >= kInt64SafeMagnitude) return INT64_MAX;
    if (v.d <= -kInt64SafeMagnitude) return INT64_MIN;
    return int64_t(v.d);
  }
  return dflt;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Product of two non-negative counts, saturating.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return INT64_MAX;
  return r;
}

Value at_pos(const Value& v, int64_t pos) {
  Value r = v;
  r.ser.index = pos;
  return r;
}

// A /part range as a count of elements from the series value's position,
// clamped to what remains: an integer counts elements (below 0: 0); a series
// value of the same series counts up to its position (0 when it lies behind);
// a series value of another series counts its own remaining length. Any other
// range answers -1 (not usable), and so does any range when `series` is not
// a series value.
int64_t part_of(const Value& series, const Value& range) {
  if (!is_series(series.type) || !series.ser.s) return -1;
  int64_t rem = remaining(series), n;
  if (range.type == TypeId::Integer || range.type == TypeId::Decimal) {
    n = count_of(range, 0);
  } else if (is_series(range.type) && range.ser.s) {
    n = range.ser.s == series.ser.s ? clamped_index(range) - clamped_index(series) : remaining(range);
  } else {
    return -1;
  }
  return std::clamp<int64_t>(n, 0, rem);
}

size_t elem_size(const Series* s) { return s->is_values() ? sizeof(Value) : 1; }

// Replaces `cut` elements at `pos` with `count` copies of the `n` elements at
// `items`, which must not point into s. One move of the tail whatever the
// count. Answers the number of elements put in; raises out-of-range when the
// series would grow beyond kMaxEditLength.
int64_t splice(Series* s, int64_t pos, int64_t cut, const void* items, int64_t n, int64_t count) {
  pos = std::clamp<int64_t>(pos, 0, s->length);
  cut = std::clamp<int64_t>(cut, 0, s->length - pos);
  if (n <= 0 || count <= 0) n = count = 0;
  if (n && count > kMaxEditLength / n) raise_error(ErrorId::OutOfRange);
  int64_t add = n * count;
  if (add == 0 && cut == 0) return 0;
  if (pos == s->length) series_touch_tail(s);
  else series_touch(s);
  int64_t newlen = s->length - cut + add;
  if (add > cut && newlen > kMaxEditLength) raise_error(ErrorId::OutOfRange);
  if (newlen > s->capacity) series_ensure(s, newlen);
  size_t es = elem_size(s);
  char* d = static_cast<char*>(s->data);
  std::memmove(d + size_t(pos + add) * es, d + size_t(pos + cut) * es, size_t(s->length - pos - cut) * es);
  for (int64_t k = 0; k < count; k++) std::memcpy(d + size_t(pos + k * n) * es, items, size_t(n) * es);
  s->length = newlen;
  if (s->kind == SeriesKind::Text) s->bytes[newlen] = 0;
  return add;
}

// The elements a block edit puts in: a block! value's elements from its
// position (unless /only), else the value itself. They are copied out first
// when they live in the target series, so `insert b b` inserts b's old
// contents once.
struct Items {
  std::vector<Value> own;
  Value single;
  const Value* p;
  int64_t n;
  Items(const Value& v, bool only, const Series* target) {
    if (v.type == TypeId::Block && !only) {
      n = remaining(v);
      p = v.ser.s->values + clamped_index(v);
      if (v.ser.s == target) {
        own.assign(p, p + n);
        p = own.data();
      }
    } else {
      single = v;
      p = &single;
      n = 1;
    }
  }
};

// The text a text edit puts in: the formed value, or for a block! value the
// formed elements from its position with nothing between them.
std::string edit_text(const Value& v) {
  if (v.type != TypeId::Block) return form_text(v);
  std::string t;
  Series* s = v.ser.s;
  for (int64_t k = clamped_index(v); k < s->length; k++) mold_value(t, s->values[k], false);
  return t;
}

// The text an edit of a text series puts in, as `form` (append) or
// edit_text (insert, change) would give it: strings and the other plain text
// types form as their text from their index and integers as their digits,
// which are used in place (copied only when they lie in the series edited);
// anything else goes through `slow`.
struct TextPiece {
  std::string own;
  char digits[24];
  const char* p;
  int64_t n;
  TextPiece(const Value& v, const Series* target, std::string (*slow)(const Value&)) {
    bool plain = v.type == TypeId::String || v.type == TypeId::File || v.type == TypeId::Url ||
                 v.type == TypeId::Email || v.type == TypeId::Issue;
    if (plain && v.ser.s && v.ser.s != target) {
      std::string_view t = text_of(v);
      p = t.data();
      n = int64_t(t.size());
    } else if (v.type == TypeId::Integer) {
      auto r = std::to_chars(digits, digits + sizeof digits, v.i);
      p = digits;
      n = r.ptr - digits;
    } else {
      own = slow(v);
      p = own.data();
      n = int64_t(own.size());
    }
  }
};

// The bytes a binary edit puts in: binary and text data from the position, a
// char as one byte, anything else its formed text.
std::string edit_bytes(const Value& v) {
  if (is_bytes(v.type)) return std::string(text_of(v));
  if (v.type == TypeId::Char) return std::string(1, char(v.i));
  return form_text(v);
}

Value new_series_like(TypeId t, Series* s) { return make_series(t, s, 0); }

Value pixel_tuple(const ImageRec* r, int64_t i) { return make_tuple(&r->pixels[size_t(i) * 4], 4); }
int64_t image_count(const Value& v) { return v.img ? v.img->width * v.img->height : 0; }

// A new block of an object's words (1), values (2) or set-word/value pairs
// (3), leaving out `self`.
Value object_block(Context* c, int which) {
  Value b = make_block(c->count() * (which == 3 ? 2 : 1) + 1);
  for (size_t k = 0; k < c->names.size(); k++) {
    if (canon(c->names[k]) == canon(S_self)) continue;
    if (which == 1) series_append_value(b.ser.s, make_word(TypeId::Word, c->names[k], c));
    if (which == 3) series_append_value(b.ser.s, make_word(TypeId::SetWord, c->names[k], c));
    if (which != 1) series_append_value(b.ser.s, c->values[k]);
  }
  return b;
}

int64_t object_word_count(Context* c) {
  int64_t n = 0;
  for (Sym s : c->names)
    if (canon(s) != canon(S_self)) n++;
  return n;
}

// Element n (1-based) of a value for the ordinal natives and pick: `none`
// when there is none. Series values are handled by the callers.
void element_of(Value& out, const Value& v, int64_t n) {
  out = make_none();
  switch (v.type) {
    case TypeId::Tuple: {
      int cnt = v.count ? v.count : 3;
      if (n >= 1 && n <= cnt) out = make_integer(v.bytes[n - 1]);
      return;
    }
    case TypeId::Pair:
      if (n == 1) out = make_integer(v.pair.x);
      if (n == 2) out = make_integer(v.pair.y);
      return;
    case TypeId::Time: out = time_part(v, n); return;
    case TypeId::Date: out = date_part(v, n); return;
    case TypeId::Object:
      if (n >= 1 && n <= 3) out = object_block(v.obj, int(n));
      return;
    case TypeId::Function: case TypeId::Native: case TypeId::Op: case TypeId::Routine:
      if (n == 1 && v.type == TypeId::Function) out = v.fn ? v.fn->spec : make_none();
      else if (n == 1) out = v;
      if (n == 2 && v.fn) out = v.fn->body;
      if (n == 3 && v.fn) out = v.fn->spec;
      return;
    case TypeId::Image:
      if (n >= 1 && n <= image_count(v)) out = pixel_tuple(v.img, n - 1);
      return;
    case TypeId::Struct:   // first answers the struct itself; pick 1 its field names
      if (n == 1) out = v;
      else out = g_foreign.struct_pick(v, n);
      return;
    default:
      if (n == 1) out = v;
      return;
  }
}

// first ... tenth: element n counted from the position.
void ordinal(Value& out, const Value& v, int64_t n) {
  if (is_seq(v.type)) {
    int64_t p = clamped_index(v) + n - 1;
    if (p >= v.ser.s->length) {
      if (n == 1) raise_error(ErrorId::PastEnd);
      out = make_none();
      return;
    }
    if (is_text(v.type)) out = make_char(v.ser.s->bytes[p]);
    else if (v.type == TypeId::Binary) out = make_integer(v.ser.s->bytes[p]);
    else if (v.type == TypeId::Block || n == 1) out = v.ser.s->values[p];
    else out = make_none();   // a paren answers only to first
    return;
  }
  element_of(out, v, n);
}

// The index argument of pick and poke: an integer (decimals truncated) or a
// logic (true 1, false 2); 0 for anything else.
int64_t index_arg(const Value& ix) {
  if (ix.type == TypeId::Logic) return ix.flag ? 1 : 2;
  return count_of(ix, 0);
}

// The byte poke stores: a char's code, an integer's low byte, else the first
// byte of the formed value. False when there is none.
bool poke_byte(const Value& data, uint8_t& b) {
  if (data.type == TypeId::Char || data.type == TypeId::Integer) {
    b = uint8_t(data.i);
    return true;
  }
  std::string t = form_text(data);
  if (t.empty()) return false;
  b = uint8_t(t[0]);
  return true;
}

// `first`, `length?`, `copy` and `insert` hand a port object to the port
// layer, which answers in `out`; false for any other value.
bool port_hand_off(const char* action, Value* args, int nargs, Value& out, const Value* part = nullptr) {
  return nargs >= 1 && (args[0].type == TypeId::Object || args[0].type == TypeId::Port) &&
         port_series_action(action, args, nargs, out, part);
}

}  // namespace

// ---- navigation ------------------------------------------------------------------

static NV_NATIVE(series_head) {
  out = arg(args, nargs, 0);
  if (is_seq(out.type)) out.ser.index = 0;
}

static NV_NATIVE(series_tail) {
  out = arg(args, nargs, 0);
  if (is_seq(out.type)) out.ser.index = out.ser.s->length;
}

static NV_NATIVE(series_next) {
  out = arg(args, nargs, 0);
  if (!is_seq(out.type)) return;
  int64_t i = clamped_index(out);
  out.ser.index = i < out.ser.s->length ? i + 1 : i;
}

static NV_NATIVE(series_back) {
  out = arg(args, nargs, 0);
  if (!is_seq(out.type)) return;
  int64_t i = clamped_index(out);
  out.ser.index = i > 0 ? i - 1 : 0;
}

static NV_NATIVE(series_skip) {
  out = arg(args, nargs, 0);
  if (!is_seq(out.type)) return;
  int64_t i = sat_add(clamped_index(out), count_of(arg(args, nargs, 1), 0));
  out.ser.index = std::clamp<int64_t>(i, 0, out.ser.s->length);
}

static NV_NATIVE(series_at) {
  out = arg(args, nargs, 0);
  if (!is_seq(out.type)) return;
  int64_t i = sat_add(count_of(arg(args, nargs, 1), 0), -1);
  out.ser.index = std::clamp<int64_t>(i, 0, out.ser.s->length);
}

static NV_NATIVE(series_index_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_integer(is_seq(v.type) ? clamped_index(v) + 1 : 1);
}

static NV_NATIVE(series_head_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_logic(is_seq(v.type) && clamped_index(v) == 0);
}

static NV_NATIVE(series_tail_q) {
  const Value& v = arg(args, nargs, 0);
  out = make_logic(!is_seq(v.type) || clamped_index(v) >= v.ser.s->length);
}

// The whole series is looked at, not the part after the position.
static NV_NATIVE(series_empty_q) {
  const Value& v = arg(args, nargs, 0);
  if (is_seq(v.type)) out = make_logic(v.ser.s->length == 0);
  else out = make_logic(v.type == TypeId::None);
}

static NV_NATIVE(series_length_q) {
  if (port_hand_off("length?", args, nargs, out)) return;
  const Value& v = arg(args, nargs, 0);
  int64_t n = 1;
  if (is_seq(v.type)) n = remaining(v);
  else if (v.type == TypeId::Tuple) n = v.count ? v.count : 3;
  else if (v.type == TypeId::Object) n = object_word_count(v.obj);
  else if (v.type == TypeId::Function || v.type == TypeId::Native || v.type == TypeId::Op) n = 2;
  else if (v.type == TypeId::Image) n = image_count(v);
  out = make_integer(n);
}

// ---- ordinal access -----------------------------------------------------------------

static NV_NATIVE(series_first) {
  if (port_hand_off("first", args, nargs, out)) return;
  ordinal(out, arg(args, nargs, 0), 1);
}
static NV_NATIVE(series_second) { ordinal(out, arg(args, nargs, 0), 2); }
static NV_NATIVE(series_third) { ordinal(out, arg(args, nargs, 0), 3); }
static NV_NATIVE(series_fourth) { ordinal(out, arg(args, nargs, 0), 4); }
static NV_NATIVE(series_fifth) { ordinal(out, arg(args, nargs, 0), 5); }
static NV_NATIVE(series_sixth) { ordinal(out, arg(args, nargs, 0), 6); }
static NV_NATIVE(series_seventh) { ordinal(out, arg(args, nargs, 0), 7); }
static NV_NATIVE(series_eighth) { ordinal(out, arg(args, nargs, 0), 8); }
static NV_NATIVE(series_ninth) { ordinal(out, arg(args, nargs, 0), 9); }
static NV_NATIVE(series_tenth) { ordinal(out, arg(args, nargs, 0), 10); }

static NV_NATIVE(series_last) {
  const Value& v = arg(args, nargs, 0);
  if (is_seq(v.type)) {
    Series* s = v.ser.s;
    if (clamped_index(v) >= s->length) return;
    int64_t p = s->length - 1;
    if (is_text(v.type)) out = make_char(s->bytes[p]);
    else if (v.type == TypeId::Binary) out = make_integer(s->bytes[p]);
    else out = s->values[p];
  } else if (v.type == TypeId::Tuple) {
    out = make_integer(v.bytes[(v.count ? v.count : 3) - 1]);
  }
}

static NV_NATIVE(series_pick) {
  const Value& v = arg(args, nargs, 0);
  const Value& ix = arg(args, nargs, 1);
  if (v.type == TypeId::Object) {
    if (!is_any_word(ix.type)) return;
    Value* p = ctx_lookup(v.obj, ix.word.sym);
    if (p) out = *p;
    return;
  }
  int64_t i = index_arg(ix);
  if (i < 1) return;
  if (is_seq(v.type)) {
    if (i > remaining(v)) return;
    int64_t p = clamped_index(v) + i - 1;
    Series* s = v.ser.s;
    if (is_text(v.type)) out = make_char(s->bytes[p]);
    else if (v.type == TypeId::Binary) out = make_integer(s->bytes[p]);
    else out = s->values[p];
    return;
  }
  switch (v.type) {
    case TypeId::Tuple: case TypeId::Pair: case TypeId::Image: element_of(out, v, i); return;
    case TypeId::Time: case TypeId::Date: if (i <= 3) element_of(out, v, i); return;
    case TypeId::Struct: out = g_foreign.struct_pick(v, i); return;
    default: return;
  }
}

static NV_NATIVE(series_poke) {
  const Value& v = arg(args, nargs, 0);
  const Value& data = arg(args, nargs, 2);
  int64_t i = index_arg(arg(args, nargs, 1));
  if (i < 1) return;
  if (is_seq(v.type)) {
    if (i > remaining(v)) return;
    int64_t p = clamped_index(v) + i - 1;
    Series* s = v.ser.s;
    if (is_blockish(v.type)) {
      series_set_cell(s, &s->values[p], data);
    } else {
      uint8_t b;
      if (poke_byte(data, b)) {
        series_touch(s);
        s->bytes[p] = b;
      }
    }
    out = data;
    return;
  }
  switch (v.type) {
    case TypeId::Tuple: case TypeId::Pair: element_of(out, v, i); return;
    case TypeId::Time: case TypeId::Date: if (i <= 3) element_of(out, v, i); return;
    case TypeId::Image: {
      if (!v.img || i > image_count(v)) return;
      uint8_t* px = &v.img->pixels[size_t(i - 1) * 4];
      if (data.type == TypeId::Tuple) {
        px[0] = data.bytes[0];
        px[1] = data.bytes[1];
        px[2] = data.bytes[2];
        px[3] = data.count >= 4 ? data.bytes[3] : 0;
      } else if (data.type == TypeId::Integer) {
        px[0] = px[1] = px[2] = uint8_t(data.i);
        px[3] = 0;
      } else {
        return;
      }
      out = data;
      return;
    }
    default: return;
  }
}

// ---- editing ----------------------------------------------------------------------

static NV_NATIVE(series_clear) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_bytes(v.type) && v.type != TypeId::Block) return;
  int64_t pos = clamped_index(v);
  if (pos < v.ser.s->length) series_set_length(v.ser.s, pos);
}

// append series value (the native; the boot modules' append replaces it).
static NV_NATIVE(series_append) {
  const Value& v = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  out = v;
  Series* s = is_seq(v.type) ? v.ser.s : nullptr;
  if (is_text(v.type)) {
    TextPiece t(value, s, form_text);
    splice(s, s->length, 0, t.p, t.n, 1);
  } else if (v.type == TypeId::Binary) {
    std::string t = edit_bytes(value);
    splice(s, s->length, 0, t.data(), int64_t(t.size()), 1);
  } else if (is_blockish(v.type)) {
    Items items(value, false, s);
    splice(s, s->length, 0, items.p, items.n, 1);
  }
}

namespace {
// insert of a series value (is_seq) at its position: the position past what
// went in (a binary its own position).
Value insert_items(const Value& v, const Value& value, bool only, int64_t count) {
  Series* s = v.ser.s;
  int64_t pos = clamped_index(v);
  if (is_blockish(v.type)) {
    Items items(value, only, s);
    return at_pos(v, pos + splice(s, pos, 0, items.p, items.n, count));
  } else if (is_text(v.type)) {
    TextPiece t(value, s, edit_text);
    return at_pos(v, pos + splice(s, pos, 0, t.p, t.n, count));
  } else {
    std::string t = edit_bytes(value);
    splice(s, pos, 0, t.data(), int64_t(t.size()), count);
    return at_pos(v, pos);
  }
}
}  // namespace

// insert series value /part range /only /dup count
constexpr RefNames kInsertRefs{"only", "dup"};
static NV_NATIVE(series_insert) {
  if (port_hand_off("insert", args, nargs, out)) return;
  const Value& v = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  Refs ref(args, nargs);
  bool only = ref.given(kInsertRefs["only"]);
  int64_t count = ref.given(kInsertRefs["dup"]) ? std::max<int64_t>(count_of(ref.arg(kInsertRefs["dup"]), 1), 0) : 1;
  out = v;
  if (!is_seq(v.type)) return;
  out = insert_items(v, value, only, count);
}

namespace {
// The words whose meaning append's plain case stands for, as its fallback
// block binds them: cells[0] is the block they were taken from (none until
// a first call), cells[1..] the first word of each spelling in it.
constexpr std::string_view kPlainAppendWords[] = {"head", "case", "insert", "tail"};
struct PlainAppendGuard {
  Value cells[5];
  NativeFn natives[4];   // the routines of the natives of those names
  uint32_t mods = 0;
  bool usable = false;
  PlainAppendGuard() {
    for (Value& c : cells) c = make_none();
    gc_register_root(cells, 5);
    for (int k = 0; k < 4; k++) {
      int i = native_index(kPlainAppendWords[k]);
      natives[k] = i >= 0 ? native_table()[size_t(i)].fn : nullptr;
    }
  }
};
PlainAppendGuard& plain_append_guard() {
  static PlainAppendGuard g;
  return g;
}

// Takes the guard's words from a fallback block (nested blocks included).
void take_plain_append_words(PlainAppendGuard& g, const Value& fallback) {
  g.cells[0] = fallback;
  g.mods = fallback.ser.s->mods;
  int missing = 4;
  for (int k = 1; k < 5; k++) g.cells[k] = make_none();
  std::vector<const Series*> todo{fallback.ser.s};
  for (size_t n = 0; n < todo.size() && n < 64 && missing; n++) {
    const Series* s = todo[n];
    for (int64_t i = 0; i < s->length && missing; i++) {
      const Value& e = s->values[i];
      if (is_block_like(e.type)) todo.push_back(e.ser.s);
      if (e.type != TypeId::Word) continue;
      for (int k = 0; k < 4; k++)
        if (g.cells[k + 1].type == TypeId::None && canon(e.word.sym) == canon(intern(kPlainAppendWords[k]))) {
          g.cells[k + 1] = e;
          missing--;
        }
    }
  }
  g.usable = missing == 0;
}

// True while the guard's words hold the natives (and case a native): the
// plain case would then run exactly the natives.
bool plain_append_holds(const Value& fallback) {
  PlainAppendGuard& g = plain_append_guard();
  if (g.cells[0].type != fallback.type || g.cells[0].ser.s != fallback.ser.s || g.mods != fallback.ser.s->mods)
    take_plain_append_words(g, fallback);
  if (!g.usable) return false;
  for (int k = 0; k < 4; k++) {
    const Value* v = lookup_word(g.cells[k + 1]);
    if (!v || v->type != TypeId::Native || !g.natives[k] || v->fn->fn != g.natives[k]) return false;
  }
  return true;
}
}  // namespace

// plain-append series value only dup fallback: append's body. Without /only
// and /dup, on a series, while head, case, insert and tail hold the natives,
// it does what `head insert tail series :value` does, without the calls;
// anything else runs the fallback block (append's own code), which answers.
static NV_NATIVE(series_plain_append) {
  const Value& v = arg(args, nargs, 0);
  const Value& fallback = arg(args, nargs, 4);
  if (!is_block_like(fallback.type)) return;
  if (is_seq(v.type) && !is_true(arg(args, nargs, 2)) && !is_true(arg(args, nargs, 3)) &&
      plain_append_holds(fallback)) {
    Value at_tail = v;
    at_tail.ser.index = v.ser.s->length;
    insert_items(at_tail, arg(args, nargs, 1), false, 1);
    out = v;
    out.ser.index = 0;
    return;
  }
  do_block(out, fallback);
}

// remove series /part range
constexpr RefNames kRemoveRefs{"part"};
static NV_NATIVE(series_remove) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_bytes(v.type) && v.type != TypeId::Block) return;
  int64_t n = 1;
  Refs ref(args, nargs);
  if (ref.given(kRemoveRefs["part"])) {
    n = part_of(v, ref.arg(kRemoveRefs["part"]));
    if (n < 0) n = 1;
  }
  series_remove(v.ser.s, clamped_index(v), n);
}

// change series value /part range /only /dup count: count times, the part
// length of elements at the current place is replaced by the new items, so
// at most part x count elements go (as many as remain) and the items come in
// count times.
constexpr RefNames kChangeRefs{"part", "only", "dup"};
static NV_NATIVE(series_change) {
  const Value& v = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  Refs ref(args, nargs);
  bool only = ref.given(kChangeRefs["only"]);
  out = v;
  if (!is_text(v.type) && !is_blockish(v.type)) return;
  int64_t part = 1;
  if (ref.given(kChangeRefs["part"])) {
    part = part_of(v, ref.arg(kChangeRefs["part"]));
    if (part < 0) part = 1;
  }
  int64_t count = ref.given(kChangeRefs["dup"]) ? count_of(ref.arg(kChangeRefs["dup"]), 1) : 1;
  Series* s = v.ser.s;
  int64_t pos = clamped_index(v);
  if (count <= 0) {
    out = at_pos(v, pos);
    return;
  }
  int64_t cut = std::min(sat_mul(part, count), s->length - pos);
  if (is_blockish(v.type)) {
    Items items(value, only, s);
    out = at_pos(v, pos + splice(s, pos, cut, items.p, items.n, count));
  } else {
    std::string t = edit_text(value);
    out = at_pos(v, pos + splice(s, pos, cut, t.data(), int64_t(t.size()), count));
  }
}

// reverse value /part range
constexpr RefNames kReverseRefs{"part"};
static NV_NATIVE(series_reverse) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type == TypeId::Pair) {
    std::swap(out.pair.x, out.pair.y);
    return;
  }
  if (!is_bytes(v.type) && v.type != TypeId::Block) return;
  Series* s = v.ser.s;
  int64_t pos = clamped_index(v), n = remaining(v);
  Refs ref(args, nargs);
  if (ref.given(kReverseRefs["part"])) {
    int64_t p = part_of(v, ref.arg(kReverseRefs["part"]));
    if (p >= 0) n = p;
  }
  series_touch(s);
  if (s->is_values()) std::reverse(s->values + pos, s->values + pos + n);
  else std::reverse(s->bytes + pos, s->bytes + pos + n);
}

// ---- copying ----------------------------------------------------------------------

namespace {

// A shallow copy of an object: same parent, every word and value; a `self`
// that named the original names the copy.
Context* copy_context(Context* c) {
  Context* n = ctx_new(c->parent);
  for (size_t k = 0; k < c->names.size(); k++) {
    Value v = c->values[k];
    if (canon(c->names[k]) == canon(S_self) && v.type == TypeId::Object && v.obj == c) v = make_object(n);
    ctx_append(n, c->names[k], v);
  }
  return n;
}

// copy/deep: every series reachable through blocks and parens is copied, each
// exactly once, so shared parts stay shared in the copy and a block that
// contains itself gives a copy that contains the copy. Objects met on the
// way are copied once, shallowly. Works from a list, not by recursion, so any
// depth is fine.
class DeepCopier {
 public:
  Series* series(Series* s) {
    auto it = series_.find(s);
    if (it != series_.end()) return it->second;
    Series* c = series_copy(s, 0, s->length);
    series_.emplace(s, c);
    if (c->is_values()) todo_.push_back(c);
    return c;
  }
  void adopt(Series* original, Series* copy) {
    if (original) series_.emplace(original, copy);
    if (copy->is_values()) todo_.push_back(copy);
  }
  void run() {
    while (!todo_.empty()) {
      Series* c = todo_.back();
      todo_.pop_back();
      for (int64_t k = 0; k < c->length; k++) fix(c->values[k]);
    }
  }

 private:
  void fix(Value& e) {
    if ((is_bytes(e.type) || is_block_like(e.type)) && e.ser.s) {
      e.ser.s = series(e.ser.s);
    } else if (e.type == TypeId::Object && e.obj) {
      auto it = objects_.find(e.obj);
      if (it == objects_.end()) it = objects_.emplace(e.obj, copy_context(e.obj)).first;
      e.obj = it->second;
    }
  }
  std::unordered_map<Series*, Series*> series_;
  std::unordered_map<Context*, Context*> objects_;
  std::vector<Series*> todo_;
};

}  // namespace

// copy value /part range /deep
constexpr RefNames kCopyRefs{"part", "deep"};
static NV_NATIVE(series_copy) {
  Refs ref(args, nargs);
  if (port_hand_off("copy", args, nargs, out, ref.arg_if_given(kCopyRefs["part"]))) return;
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type == TypeId::Object) {
    out = make_object(copy_context(v.obj));
    return;
  }
  if (!is_seq(v.type)) return;
  int64_t pos = clamped_index(v), n = remaining(v);
  if (ref.given(kCopyRefs["part"])) {
    int64_t p = part_of(v, ref.arg(kCopyRefs["part"]));
    if (p >= 0) n = p;
  }
  Series* c = series_copy(v.ser.s, pos, n);
  out = new_series_like(v.type, c);
  if (ref.given(kCopyRefs["deep"]) && c->is_values()) {
    DeepCopier dc;
    dc.adopt(pos == 0 && n == v.ser.s->length ? v.ser.s : nullptr, c);
    dc.run();
  }
}

// ---- unique --------------------------------------------------------------------------

namespace {

uint64_t mix(uint64_t h, uint64_t x) {
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return (h ^ x) * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
}

uint64_t hash_bytes(const void* p, size_t n, uint64_t h) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t k = 0; k < n; k++) h = (h ^ b[k]) * 0x100000001B3ull;
  return h;
}

// A hash that agrees with loose value equality (values_equal(a, b, false)):
// equal values hash alike. Integers and decimals hash by number, words by
// their case-folded spelling, dates by instant, text by its bytes from the
// position; blocks by their length and first elements.
uint64_t hash_value(const Value& v, int depth) {
  uint64_t h = mix(0, uint64_t(v.type));
  switch (v.type) {
    case TypeId::None: case TypeId::Unset: return h;
    case TypeId::Integer: case TypeId::Decimal: {
      double d = v.type == TypeId::Integer ? double(v.i) : v.d;
      if (d == 0) d = 0;   // -0.0 equals 0.0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return mix(mix(0, uint64_t(TypeId::Integer)), bits);
    }
    case TypeId::Char: case TypeId::Money: return mix(h, uint64_t(v.i));
    case TypeId::Logic: return mix(h, v.flag);
    case TypeId::Datatype: return mix(h, uint64_t(v.dtype));
    case TypeId::Tuple: return hash_bytes(v.bytes, size_t(v.count ? v.count : 3), h);
    case TypeId::Pair: return mix(mix(h, uint64_t(v.pair.x)), uint64_t(v.pair.y));
    case TypeId::String: case TypeId::Binary: case TypeId::File: case TypeId::Url:
    case TypeId::Email: case TypeId::Issue: case TypeId::Tag: {
      std::string_view t = text_of(v);
      return hash_bytes(t.data(), t.size(), h);
    }
    case TypeId::Block: case TypeId::Paren: {
      int64_t n = remaining(v);
      h = mix(h, uint64_t(n));
      if (depth < 3)
        for (int64_t k = 0; k < n && k < 4; k++) h = mix(h, hash_value(*value_at(v, k), depth + 1));
      return h;
    }
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord: case TypeId::LitWord: case TypeId::Refinement:
      return mix(h, canon(v.word.sym));
    case TypeId::Time: return mix(mix(h, uint64_t(v.time.secs)), v.aux);
    case TypeId::Date: {
      __int128 t = date_instant(v);
      return mix(mix(mix(h, uint64_t(t)), uint64_t(t >> 64)), v.aux);
    }
    default: return mix(h, uint64_t(reinterpret_cast<uintptr_t>(v.gc)));
  }
}

}  // namespace

// unique set /case /skip size: the first of each run of equal values, in order.
static NV_NATIVE(series_unique) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type != TypeId::Block) return;
  int64_t n = remaining(v), start = clamped_index(v);
  Value res = make_block(n + 1);
  Series* r = res.ser.s;
  size_t cap = 16;
  while (cap < size_t(n) * 2) cap *= 2;
  std::vector<int64_t> table(cap, -1);   // index into r, -1 empty
  std::vector<uint64_t> hashes;
  for (int64_t k = 0; k < n; k++) {
    const Value& e = v.ser.s->values[start + k];
    uint64_t h = hash_value(e, 0);
    size_t slot = size_t(h) & (cap - 1);
    bool seen = false;
    while (table[slot] >= 0) {
      int64_t j = table[slot];
      if (hashes[size_t(j)] == h && values_equal(r->values[j], e, false)) {
        seen = true;
        break;
      }
      slot = (slot + 1) & (cap - 1);
    }
    if (seen) continue;
    table[slot] = r->length;
    hashes.push_back(h);
    series_append_value(r, e);
  }
  out = res;
}

// ---- searching --------------------------------------------------------------------------
//
// Text is searched through byte patterns ("segments"): a plain search is one
// segment; a wildcard pattern is split at its stars. Each segment is found
// in time linear in the text: memmem when case does not matter for it;
// otherwise a vector filter on its first and last byte (memchr on its one
// byte for a segment of one) with a check at each hit, handing over to KMP
// over case-folded bytes once the checks cost more than the text itself;
// only segments holding the one-character wildcard are compared position by
// position.
//
// A wildcard match at a start position needs the first segment right there
// and then each later segment somewhere after the previous one; taking the
// earliest place for each gives the shortest match, which is what trying the
// stars shortest first with backtracking gives. Whether the later segments fit
// only gets harder as their starting point moves right, so a forward search
// tries them once, from the first place the first segment matches.

namespace {

struct Seg {
  const uint8_t* p;
  int64_t n;
  bool cased;
  int one;   // the one-character wildcard, or -1
};

inline bool byte_match(uint8_t t, uint8_t p, const Seg& g) {
  if (g.one >= 0 && p == g.one) return true;
  return g.cased ? t == p : fold(t) == fold(p);
}

bool seg_at(const uint8_t* t, int64_t i, const Seg& g) {
  for (int64_t k = 0; k < g.n; k++)
    if (!byte_match(t[i + k], g.p[k], g)) return false;
  return true;
}

bool seg_has_one(const Seg& g) { return g.one >= 0 && std::memchr(g.p, g.one, size_t(g.n)) != nullptr; }

bool seg_has_letters(const Seg& g) {
  for (int64_t k = 0; k < g.n; k++)
    if (fold(g.p[k]) != g.p[k] || (g.p[k] >= 'a' && g.p[k] <= 'z')) return true;
  return false;
}

// KMP over the (folded) pattern read forwards or backwards.
struct Kmp {
  std::vector<uint8_t> pat;
  std::vector<int64_t> fail;
  Kmp(const Seg& g, bool backwards) : pat(size_t(g.n)), fail(size_t(g.n), 0) {
    for (int64_t k = 0; k < g.n; k++) {
      uint8_t c = g.p[backwards ? g.n - 1 - k : k];
      pat[size_t(k)] = g.cased ? c : fold(c);
    }
    for (size_t k = 1, j = 0; k < pat.size(); k++) {
      while (j > 0 && pat[k] != pat[j]) j = size_t(fail[j - 1]);
      if (pat[k] == pat[j]) j++;
      fail[k] = int64_t(j);
    }
  }
};

inline bool is_letter(uint8_t c) { return uint8_t((c | 32) - 'a') < 26; }

// The case-folded search of a segment without wildcards, by memchr on one
// pivot byte of it (both cases when it is a letter; a byte that is not a
// letter is preferred) and a full check at each place it is found. Answers
// the first match or -1; or -2 when the checks have cost more than twice the
// text, leaving in *resume the first start not yet ruled out, so the caller
// can go on in linear time.
int64_t seg_first_pivot(const uint8_t* t, int64_t from, int64_t to, const Seg& g, int64_t* resume) {
  int64_t n = g.n, piv = n - 1;
  for (int64_t k = 0; k < n; k++)
    if (!is_letter(g.p[k])) {
      piv = k;
      break;
    }
  uint8_t a = fold(g.p[piv]), b = is_letter(a) ? uint8_t(a - 32) : a;
  // A start i has its pivot at i + piv; the last start is to - n.
  const uint8_t* lim = t + (to - n + piv) + 1;
  auto next = [&](const uint8_t* from_p, uint8_t c) {
    const void* r = std::memchr(from_p, c, size_t(lim - from_p));
    return r ? static_cast<const uint8_t*>(r) : lim;
  };
  const uint8_t* cur = t + from + piv;
  const uint8_t* na = next(cur, a);
  const uint8_t* nb = a == b ? na : next(cur, b);
  int64_t budget = 2 * (to - from) + 64;
  while (cur < lim) {
    if (na < cur) na = next(cur, a);
    if (nb < cur) nb = a == b ? na : next(cur, b);
    const uint8_t* hit = std::min(na, nb);
    if (hit >= lim) return -1;
    int64_t i = (hit - t) - piv, k = 0;
    while (k < n && fold(t[i + k]) == fold(g.p[k])) k++;
    if (k == n) return i;
    budget -= k + 1;
    if (budget < 0) {
      *resume = i + 1;
      return -2;
    }
    cur = hit + 1;
  }
  return -1;
}

#if defined(__SSE2__)
// The case-folded search of a segment of two or more bytes without wildcards,
// 16 or 32 starts at a time: a start is checked in full only when its first
// and its last byte both match (a letter matches in either case: OR-ing 0x20
// into a byte gives the lowercase letter exactly for that letter's two cases).
// Same answers and the same -2 / *resume contract as seg_first_pivot.
struct PairScan {
  const uint8_t* t;
  const Seg& g;
  int64_t n;
  uint8_t a, z;          // first and last byte, folded
  uint8_t or_a, or_z;    // 0x20 when that byte is a letter, else 0
  int64_t budget;
  int64_t* resume;
  PairScan(const uint8_t* t_, int64_t from, int64_t to, const Seg& g_, int64_t* resume_)
      : t(t_), g(g_), n(g_.n), a(fold(g_.p[0])), z(fold(g_.p[g_.n - 1])),
        or_a(is_letter(a) ? 0x20 : 0), or_z(is_letter(z) ? 0x20 : 0), budget(2 * (to - from) + 64),
        resume(resume_) {}
  // Start i, whose first and last bytes match: 1 when bytes 1 .. n-2 match
  // too, 0 when not, -1 when not and the checks have used up the budget
  // (*resume is then the first start not yet ruled out).
  int check(int64_t i) {
    int64_t k = 1;
    while (k < n - 1 && kFold[t[i + k]] == kFold[g.p[k]]) k++;
    if (k >= n - 1) return 1;
    budget -= k + 1;
    if (budget < 0) {
      *resume = i + 1;
      return -1;
    }
    return 0;
  }
  // The starts in `mask` (bit b: start i + b), lowest first: the match, -1
  // when none, -2 when out of budget.
  int64_t check_mask(int64_t i, unsigned mask) {
    while (mask) {
      int64_t j = i + __builtin_ctz(mask);
      int r = check(j);
      if (r > 0) return j;
      if (r < 0) return -2;
      mask &= mask - 1;
    }
    return -1;
  }
  // Starts i .. last one by one.
  int64_t tail(int64_t i, int64_t last) {
    for (; i <= last; i++) {
      if ((t[i] | or_a) != a || (t[i + n - 1] | or_z) != z) continue;
      int r = check(i);
      if (r > 0) return i;
      if (r < 0) return -2;
    }
    return -1;
  }
};

int64_t seg_first_pair_sse2(const uint8_t* t, int64_t from, int64_t to, const Seg& g, int64_t* resume) {
  PairScan ps(t, from, to, g, resume);
  const __m128i va = _mm_set1_epi8(char(ps.a)), vz = _mm_set1_epi8(char(ps.z));
  const __m128i oa = _mm_set1_epi8(char(ps.or_a)), oz = _mm_set1_epi8(char(ps.or_z));
  const int64_t n = g.n, last = to - n;   // the last start
  int64_t i = from;
  for (; i + 15 <= last; i += 16) {
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + n - 1));
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(f, oa), va), _mm_cmpeq_epi8(_mm_or_si128(l, oz), vz));
    unsigned mask = unsigned(_mm_movemask_epi8(hit));
    if (mask) {
      int64_t r = ps.check_mask(i, mask);
      if (r != -1) return r;
    }
  }
  return ps.tail(i, last);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NV_HAVE_AVX2_SEARCH 1
__attribute__((target("avx2"))) int64_t seg_first_pair_avx2(const uint8_t* t, int64_t from, int64_t to,
                                                            const Seg& g, int64_t* resume) {
  PairScan ps(t, from, to, g, resume);
  const __m256i va = _mm256_set1_epi8(char(ps.a)), vz = _mm256_set1_epi8(char(ps.z));
  const __m256i oa = _mm256_set1_epi8(char(ps.or_a)), oz = _mm256_set1_epi8(char(ps.or_z));
  const int64_t n = g.n, last = to - n;
  int64_t i = from;
  for (; i + 31 <= last; i += 32) {
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + n - 1));
    __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(f, oa), va),
                                   _mm256_cmpeq_epi8(_mm256_or_si256(l, oz), vz));
    unsigned mask = unsigned(_mm256_movemask_epi8(hit));
    if (mask) {
      int64_t r = ps.check_mask(i, mask);
      if (r != -1) return r;
    }
  }
  return ps.tail(i, last);
}
#endif

int64_t seg_first_pair(const uint8_t* t, int64_t from, int64_t to, const Seg& g, int64_t* resume) {
#if defined(NV_HAVE_AVX2_SEARCH)
  // Short spans go sixteen at a time, where the wide loop would leave most
  // of the starts to the byte-by-byte tail.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && to - from >= 64) return seg_first_pair_avx2(t, from, to, g, resume);
#endif
  return seg_first_pair_sse2(t, from, to, g, resume);
}
#endif

// First i in [from, to - n] where the segment matches, or -1.
int64_t seg_first(const uint8_t* t, int64_t from, int64_t to, const Seg& g) {
  if (from < 0) from = 0;
  if (g.n == 0) return from <= to ? from : -1;
  if (to - from < g.n) return -1;
  if (seg_has_one(g)) {
    for (int64_t i = from; i + g.n <= to; i++)
      if (seg_at(t, i, g)) return i;
    return -1;
  }
  if (g.cased || !seg_has_letters(g)) {
    const void* r = memmem(t + from, size_t(to - from), g.p, size_t(g.n));
    return r ? static_cast<const uint8_t*>(r) - t : -1;
  }
  int64_t resume = from;
#if defined(__SSE2__)
  int64_t r = g.n >= 2 ? seg_first_pair(t, from, to, g, &resume) : seg_first_pivot(t, from, to, g, &resume);
#else
  int64_t r = seg_first_pivot(t, from, to, g, &resume);
#endif
  if (r != -2) return r;
  Kmp k(g, false);
  size_t j = 0, n = size_t(g.n);
  for (int64_t i = resume; i < to; i++) {
    uint8_t c = fold(t[i]);
    while (j > 0 && c != k.pat[j]) j = size_t(k.fail[j - 1]);
    if (c == k.pat[j] && ++j == n) return i - g.n + 1;
  }
  return -1;
}

// Last i in [from, to - n] where the segment matches, or -1.
int64_t seg_last(const uint8_t* t, int64_t from, int64_t to, const Seg& g) {
  if (from < 0) from = 0;
  if (g.n == 0) return from <= to ? to : -1;
  if (to - from < g.n) return -1;
  if (seg_has_one(g)) {
    for (int64_t i = to - g.n; i >= from; i--)
      if (seg_at(t, i, g)) return i;
    return -1;
  }
  Kmp k(g, true);
  size_t j = 0, n = size_t(g.n);
  for (int64_t i = to - 1; i >= from; i--) {
    uint8_t c = g.cased ? t[i] : fold(t[i]);
    while (j > 0 && c != k.pat[j]) j = size_t(k.fail[j - 1]);
    if (c == k.pat[j] && ++j == n) return i;
  }
  return -1;
}

// A search pattern: segs[0] comes before the first star (the whole pattern
// when there is none).
struct Glob {
  std::vector<Seg> segs;
  bool starred = false;
  int64_t length = 0;   // bytes of the pattern as written
};

Glob make_glob(const uint8_t* p, int64_t n, bool cased, bool wild, uint8_t star, uint8_t one) {
  Glob g;
  g.length = n;
  int w1 = wild ? one : -1;
  int64_t from = 0;
  if (wild) {
    for (int64_t k = 0; k < n; k++) {
      if (p[k] != star) continue;
      g.segs.push_back({p + from, k - from, cased, w1});
      g.starred = true;
      from = k + 1;
    }
  }
  g.segs.push_back({p + from, n - from, cased, w1});
  return g;
}

// End of the earliest placement of segs[1..] from e within [e, to), or -1.
int64_t rest_end(const uint8_t* t, int64_t e, int64_t to, const Glob& g) {
  for (size_t k = 1; k < g.segs.size(); k++) {
    int64_t i = seg_first(t, e, to, g.segs[k]);
    if (i < 0) return -1;
    e = i + g.segs[k].n;
  }
  return e;
}

// The latest point from which segs[1..] still fit in [lo, to), or -1.
int64_t rest_latest(const uint8_t* t, int64_t lo, int64_t to, const Glob& g) {
  int64_t e = to;
  for (size_t k = g.segs.size(); k-- > 1;) {
    if (g.segs[k].n == 0) continue;
    int64_t i = seg_last(t, lo, e, g.segs[k]);
    if (i < 0) return -1;
    e = i;
  }
  return e;
}

// The first match starting in [lo, max_start] and ending by `to`.
int64_t glob_first(const uint8_t* t, int64_t lo, int64_t max_start, int64_t to, const Glob& g, int64_t* len) {
  const Seg& p0 = g.segs[0];
  int64_t s = seg_first(t, lo, std::min(to, sat_add(max_start, p0.n)), p0);
  if (s < 0) return -1;
  int64_t e = g.starred ? rest_end(t, s + p0.n, to, g) : s + p0.n;
  if (e < 0) return -1;
  *len = e - s;
  return s;
}

// The last match starting in [lo, max_start] and ending by `to`.
int64_t glob_last(const uint8_t* t, int64_t lo, int64_t max_start, int64_t to, const Glob& g, int64_t* len) {
  const Seg& p0 = g.segs[0];
  int64_t limit = std::min(to, sat_add(max_start, p0.n));
  if (g.starred) {
    int64_t latest = rest_latest(t, lo, to, g);
    if (latest < 0) return -1;
    limit = std::min(limit, latest);
  }
  int64_t s = seg_last(t, lo, limit, p0);
  if (s < 0) return -1;
  int64_t e = g.starred ? rest_end(t, s + p0.n, to, g) : s + p0.n;
  if (e < 0) return -1;
  *len = e - s;
  return s;
}

struct FindOpts {
  bool cased = false, wild = false, only = false, match = false, tail = false, last = false, reverse = false;
  bool has_part = false;
  Value part = make_none();
  int64_t skip = 1;   // candidate starts lie a multiple of this from the position
  uint8_t star = '*', one = '?';
};

// The start positions a search may try and where a match must end by.
struct Span {
  int64_t pos;        // the series value's position
  int64_t lo, hi;     // first and last start to try (none when hi < lo)
  int64_t end;        // a match ends at or before this
  bool earliest;      // the answer is the first (else the last) matching start
};

// How far a /part range reaches back from the position for /reverse: an
// integer counts values; a value of the same series counts from its position
// up to ours; another series its remaining length. -1 when not usable.
int64_t back_part_of(const Value& series, const Value& range) {
  if (!is_series(series.type) || !series.ser.s) return -1;
  int64_t pos = clamped_index(series), n;
  if (range.type == TypeId::Integer || range.type == TypeId::Decimal) n = count_of(range, 0);
  else if (is_series(range.type) && range.ser.s)
    n = range.ser.s == series.ser.s ? pos - clamped_index(range) : remaining(range);
  else return -1;
  return std::clamp<int64_t>(n, 0, pos);
}

// m is the pattern length as written: a reverse search starts m before the
// position; a forward one tries every start up to the limit and lets the
// matcher check the fit (wildcard patterns match fewer bytes than written).
Span search_span(const Value& series, int64_t m, const FindOpts& o) {
  Span sp;
  sp.pos = clamped_index(series);
  int64_t total = series.ser.s->length;
  int64_t part = o.has_part ? part_of(series, o.part) : -1;
  int64_t fwd_end = part >= 0 ? sp.pos + part : total;
  if (o.match) {
    sp.lo = sp.hi = sp.pos;
    sp.end = fwd_end;
    sp.earliest = true;
  } else if (o.reverse) {
    int64_t back = o.has_part ? back_part_of(series, o.part) : -1;
    sp.lo = back >= 0 ? sp.pos - back : 0;
    sp.hi = sp.pos - m;
    sp.end = total;
    sp.earliest = o.last;
  } else {
    sp.lo = sp.pos;
    sp.hi = fwd_end;
    sp.end = fwd_end;
    sp.earliest = !o.last;
  }
  return sp;
}

// Tries the starts of the span that lie a multiple of `step` from the
// position, from the end the span asks for; `at(s)` tells whether a match
// starts at s. The matching start, or -1.
template <class At>
int64_t scan_starts(const Span& sp, int64_t step, At&& at) {
  if (sp.hi < sp.lo) return -1;
  // Distance of a start from the position, rounded towards the span's inside.
  auto up = [&](int64_t s) {
    int64_t r = ((s - sp.pos) % step + step) % step;
    return r ? s + (step - r) : s;
  };
  auto down = [&](int64_t s) { return s - ((s - sp.pos) % step + step) % step; };
  if (sp.earliest) {
    for (int64_t s = up(sp.lo); s <= sp.hi; s += step)
      if (at(s)) return s;
  } else {
    for (int64_t s = down(sp.hi); s >= sp.lo; s -= step)
      if (at(s)) return s;
  }
  return -1;
}

// Searching a byte or text series for a byte pattern under the options.
int64_t find_pattern(const Value& series, const uint8_t* p, int64_t m, bool cased, bool wild, const FindOpts& o,
                     int64_t* len) {
  const uint8_t* t = series.ser.s->bytes;
  *len = 0;
  if (m == 0) return clamped_index(series);
  Glob g = make_glob(p, m, cased, wild, o.star, o.one);
  Span sp = search_span(series, m, o);
  if (sp.hi < sp.lo) return -1;
  if (o.skip > 1 || o.match)
    return scan_starts(sp, o.skip, [&](int64_t s) { return glob_first(t, s, s, sp.end, g, len) == s; });
  return sp.earliest ? glob_first(t, sp.lo, sp.hi, sp.end, g, len) : glob_last(t, sp.lo, sp.hi, sp.end, g, len);
}

// The first (or last, or nearest behind) byte of a byte series in a bitset.
int64_t find_in_bitset(const Value& series, const Value& bits, const FindOpts& o, int64_t* len) {
  const uint8_t* t = series.ser.s->bytes;
  const Series* b = bits.ser.s;
  auto in = [&](uint8_t c) { return (c >> 3) < b->length && (b->bytes[c >> 3] >> (c & 7)) & 1; };
  *len = 1;
  Span sp = search_span(series, 1, o);
  return scan_starts(sp, o.skip, [&](int64_t s) { return s < sp.end && in(t[s]); });
}

// The first start of a forward span holding a string equal to p (not
// empty) under the find comparison, or -1: the loop of find_in_block's
// string case with everything that does not depend on the element hoisted
// out. An element is looked at only when it is a string of p's remaining
// length starting with p's first byte (folded unless /case); the full
// comparison follows inline (ASCII case folded), or is find_equal under /case.
int64_t find_string_forward(const Value* e, const Span& sp, const FindOpts& o, const Value& p) {
  // Starts stay below 2^34 and so does the step: s + step cannot overflow.
  const int64_t step = std::min<int64_t>(o.skip, kMaxSeriesLength);
  int64_t s = sp.lo;
  int64_t r = ((s - sp.pos) % step + step) % step;
  if (r) s += step - r;
  const int64_t last = std::min(sp.hi, sp.end - 1);
  const int64_t plen = remaining(p);
  const uint8_t* pb = p.ser.s->bytes + clamped_index(p);
  const bool cased = o.cased;
  const uint8_t first = cased ? pb[0] : fold(pb[0]);
  for (; s <= last; s += step) {
    const Value& x = e[s];
    if (x.type != TypeId::String) continue;
    const Series* xs = x.ser.s;
    int64_t xl = xs->length, xi = x.ser.index;
    if (__builtin_expect(uint64_t(xi) > uint64_t(xl), 0)) xi = xi < 0 ? 0 : xl;   // clamped_index
    if (xl - xi != plen) continue;
    const uint8_t* xb = xs->bytes + xi;
    if ((cased ? xb[0] : kFold[xb[0]]) != first) continue;
    if (cased) {
      if (find_equal(x, p, true)) return s;
      continue;
    }
    int64_t k = 1;
    while (k < plen && kFold[xb[k]] == kFold[pb[k]]) k++;
    if (k == plen) return s;
  }
  return -1;
}

// The linear search of a block for the m values at pat over the span.
int64_t find_in_block_linear(const Value* e, const Span& sp, const FindOpts& o, const Value* pat, int64_t m) {
  // One string or word to find (a block used as a map): only elements of its
  // datatype can match, and a string only one of the same remaining length,
  // so most elements are passed over without the general comparison.
  if (m == 1 && pat->type == TypeId::String && sp.earliest && sp.hi >= sp.lo && remaining(*pat) > 0)
    return find_string_forward(e, sp, o, *pat);
  if (m == 1 && (pat->type == TypeId::String || pat->type == TypeId::Word)) {
    const Value& p = *pat;
    int64_t plen = p.type == TypeId::String ? remaining(p) : 0;
    Sym key = p.type == TypeId::Word ? canon(p.word.sym) : 0;
    auto fold = [&](uint8_t c) { return !o.cased && c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; };
    uint8_t first = plen > 0 ? fold(uint8_t(text_of(p)[0])) : 0;
    return scan_starts(sp, o.skip, [&](int64_t s) {
      if (s >= sp.end || e[s].type != p.type) return false;
      if (p.type == TypeId::Word) return canon(e[s].word.sym) == key;
      if (remaining(e[s]) != plen) return false;
      if (plen > 0 && fold(uint8_t(text_of(e[s])[0])) != first) return false;
      return find_equal(e[s], p, o.cased);
    });
  }
  return scan_starts(sp, o.skip, [&](int64_t s) {
    if (s + m > sp.end) return false;
    for (int64_t k = 0; k < m; k++)
      if (!find_equal(e[s + k], pat[k], o.cased)) return false;
    return true;
  });
}

// One string! or word! p through the block's hash index: the same test per
// position as the linear search, on the positions of p's chain only. -2 when
// the chain is a poor guide (see find_index_scan).
int64_t find_indexed(const FindIndex* ix, const Value* e, const Span& sp, const FindOpts& o, const Value& p) {
  const int64_t step = o.skip;
  Sym key = p.type == TypeId::Word ? canon(p.word.sym) : 0;
  return find_index_scan(ix, p, sp.lo, sp.hi, sp.earliest, [&](int64_t s) {
    if (s >= sp.end || e[s].type != p.type || ((s - sp.pos) % step + step) % step != 0) return false;
    if (p.type == TypeId::Word) return canon(e[s].word.sym) == key;
    return find_equal(e[s], p, o.cased);
  });
}

// Searching a block or paren: the pattern is a block! value's elements
// (unless /only), else the value; each is compared with the find comparison.
int64_t find_in_block(const Value& series, const Value& value, const FindOpts& o, int64_t* len) {
  const Value* pat = &value;
  int64_t m = 1;
  if (value.type == TypeId::Block && !o.only) {
    pat = value_at(value);
    m = remaining(value);
  }
  *len = m;
  if (m == 0) return clamped_index(series);
  const Value* e = series.ser.s->values;
  Span sp = search_span(series, m, o);
  if (m == 1 && index_kind(pat->type) && !o.match && sp.hi >= sp.lo) {
    const FindIndex* ix = find_index_of(series.ser.s);
    if (!ix) {
      int64_t at = find_in_block_linear(e, sp, o, pat, m);
      int64_t from = sp.earliest ? sp.lo : sp.hi;
      if (series.ser.s->flags & kSeriesIndexed)
        find_index_paid(series.ser.s, at >= 0 ? std::abs(at - from) + 1 : sp.hi - sp.lo + 1);
      return at;
    }
    int64_t at = find_indexed(ix, e, sp, o, *pat);
    if (at != -2) {
      if (find_index_mode() == FindIndexMode::Check) {
        int64_t lin = find_in_block_linear(e, sp, o, pat, m);
        if (lin != at) {
          std::fprintf(stderr, "find index: %lld where the linear search finds %lld\n", (long long)at,
                       (long long)lin);
          std::abort();
        }
      }
      return at;
    }
  }
  return find_in_block_linear(e, sp, o, pat, m);
}

// The match position in the series (-1: none) and its length. Any text or
// binary value is a byte pattern; a binary series is searched case-sensitively
// and an integer stands for one byte there.
int64_t find_any(const Value& series, const Value& value, const FindOpts& o, int64_t* len) {
  *len = 0;
  if (is_blockish(series.type)) return find_in_block(series, value, o, len);
  if (!is_bytes(series.type)) return -1;
  if (value.type == TypeId::Bitset) return find_in_bitset(series, value, o, len);
  bool binary = series.type == TypeId::Binary;
  uint8_t c;
  if (value.type == TypeId::Char || (binary && value.type == TypeId::Integer)) {
    if (binary && (value.i < 0 || value.i > 255)) return -1;
    c = uint8_t(value.i);
    return find_pattern(series, &c, 1, binary || o.cased, false, o, len);
  }
  if (is_bytes(value.type)) {
    std::string_view p = text_of(value);
    bool wild = o.wild && !binary && value.type != TypeId::Binary;
    return find_pattern(series, reinterpret_cast<const uint8_t*>(p.data()), int64_t(p.size()), binary || o.cased,
                        wild, o, len);
  }
  // Each character of a text is a char!: only the char! datatype finds one.
  if (!binary && value.type == TypeId::Datatype && value.dtype == TypeId::Char) {
    *len = 1;
    Span sp = search_span(series, 1, o);
    return scan_starts(sp, o.skip, [&](int64_t s) { return s < sp.end; });
  }
  return -1;
}

void read_wild(FindOpts& o, const Value& wild) {
  std::string_view w;
  uint8_t ch;
  if (wild.type == TypeId::Char) {
    ch = uint8_t(wild.i);
    w = std::string_view(reinterpret_cast<const char*>(&ch), 1);
  } else if (is_bytes(wild.type)) {
    w = text_of(wild);
  }
  if (w.size() >= 1) o.star = uint8_t(w[0]);
  if (w.size() >= 2) o.one = uint8_t(w[1]);
}

// The options find and select share: /part range /only /case /any /with
// wild /skip size (`names`: the calling routine's list).
template <const auto& names>
FindOpts common_find_opts(const Refs& ref) {
  FindOpts o;
  o.has_part = ref.given(names["part"]);
  o.part = ref.arg(names["part"]);
  o.only = ref.given(names["only"]);
  o.cased = ref.given(names["case"]);
  o.wild = ref.given(names["any"]) || ref.given(names["with"]);
  if (ref.given(names["with"])) read_wild(o, ref.arg(names["with"]));
  if (ref.given(names["skip"])) o.skip = std::max<int64_t>(count_of(ref.arg(names["skip"]), 1), 1);
  return o;
}

}  // namespace

// find series value /part range /only /case /any /with wild /skip size /match /tail /last /reverse
constexpr RefNames kFindRefs{"part", "only", "case", "any", "with", "skip", "match", "tail", "last", "reverse"};
static NV_NATIVE(series_find) {
  const Value& v = arg(args, nargs, 0);
  if (!is_seq(v.type)) return;
  Refs ref(args, nargs);
  FindOpts o = common_find_opts<kFindRefs>(ref);
  o.match = ref.given(kFindRefs["match"]);
  o.tail = o.match || ref.given(kFindRefs["tail"]);
  o.last = ref.given(kFindRefs["last"]);
  o.reverse = ref.given(kFindRefs["reverse"]);
  int64_t len;
  int64_t at = find_any(v, arg(args, nargs, 1), o, &len);
  if (at < 0) return;
  out = at_pos(v, o.tail ? at + len : at);
}

// select series value /part range /only /case /any /with wild /skip size
constexpr RefNames kSelectRefs{"part", "only", "case", "any", "with", "skip"};
static NV_NATIVE(series_select) {
  const Value& v = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  if (v.type == TypeId::Object) {
    if (!is_any_word(value.type)) return;
    Value* p = ctx_lookup(v.obj, value.word.sym);
    if (p) out = *p;
    return;
  }
  if (!is_seq(v.type) || v.type == TypeId::Binary) return;
  FindOpts o = common_find_opts<kSelectRefs>(Refs(args, nargs));
  int64_t len;
  int64_t at = find_any(v, value, o, &len);
  if (at < 0) return;
  int64_t p = at + len;
  Series* s = v.ser.s;
  if (p >= s->length) return;
  out = is_text(v.type) ? make_char(s->bytes[p]) : s->values[p];
}

// ---- sorting ----------------------------------------------------------------------------

namespace {

// A stable merge sort; `after(a, b)` says that b must come before a. The
// comparisons need not be consistent (values that cannot be ordered, user
// comparators): each step only asks that question of one pair and every
// index stays in range whatever the answers are.
template <class T, class After>
void merge_sort(std::vector<T>& v, After&& after) {
  size_t n = v.size();
  constexpr size_t kRun = 8;
  for (size_t lo = 0; lo < n; lo += kRun) {
    interrupt_point();   // a long sort stops for Ctrl-C
    size_t hi = std::min(lo + kRun, n);
    for (size_t i = lo + 1; i < hi; i++) {
      T x = v[i];
      size_t j = i;
      while (j > lo && after(v[j - 1], x)) {
        v[j] = v[j - 1];
        j--;
      }
      v[j] = x;
    }
  }
  if (n <= kRun) return;
  std::vector<T> tmp(n);
  for (size_t w = kRun; w < n; w *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * w) {
      interrupt_point();
      size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
      size_t i = lo, j = mid, k = lo;
      if (mid >= hi || !after(v[mid - 1], v[mid])) {   // already in order
        while (i < hi) tmp[k++] = v[i++];
        continue;
      }
      while (i < mid && j < hi) tmp[k++] = after(v[i], v[j]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

// Text and binary values of one datatype: bytes from the positions, folded
// unless cased, the shorter first when one is a prefix of the other.
int text_order(const Value& a, const Value& b, bool cased) {
  std::string_view x = text_of(a), y = text_of(b);
  size_t n = std::min(x.size(), y.size());
  for (size_t k = 0; k < n; k++) {
    uint8_t p = uint8_t(x[k]), q = uint8_t(y[k]);
    if (!cased) p = fold(p), q = fold(q);
    if (p != q) return p < q ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

int sort_order(const Value& a, const Value& b, bool cased, bool all) {
  if (all && a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.type == b.type && is_bytes(a.type)) return text_order(a, b, cased);
  return compare_values(a, b);
}

// The sign of a user comparator's answer for (a, b).
int call_comparator(const Value& fn, const Value& a, const Value& b) {
  StackMark mark;
  int n = fn.fn->nslots;
  Value* cell = stack_push(1 + std::max(n, 1));
  Value* slots = cell + 1;
  if (n >= 1) slots[0] = a;
  if (n >= 2) slots[1] = b;
  call_value(*cell, fn, slots, n);
  const Value& r = *cell;
  if (r.type == TypeId::Integer) return r.i < 0 ? -1 : (r.i > 0 ? 1 : 0);
  if (r.type == TypeId::Decimal) return r.d < 0 ? -1 : (r.d > 0 ? 1 : 0);
  if (r.type == TypeId::Logic) return r.flag ? 1 : -1;
  return 0;
}

}  // namespace

// sort series /case /skip size /compare comparator /part length /all /reverse
//
// The range (from the position, or /part long) is taken as records of `size`
// values. A snapshot of the range goes into a block held by a Rooted guard;
// the records' indexes are merge-sorted by their key values read from it, and
// the records are written back in the new order at the end. A comparator that
// changes the series meanwhile cannot make the sort read or write outside it:
// keys come from the snapshot, and the write-back stops at the series' length
// at that time.
constexpr RefNames kSortRefs{"case", "skip", "compare", "part", "all", "reverse"};
static NV_NATIVE(series_sort) {
  const Value& v = arg(args, nargs, 0);
  Refs ref(args, nargs);
  bool cased = ref.given(kSortRefs["case"]);
  bool all = ref.given(kSortRefs["all"]);
  bool reverse = ref.given(kSortRefs["reverse"]);
  out = v;
  if (!is_blockish(v.type)) return;
  int64_t pos = clamped_index(v), n = remaining(v);
  if (ref.given(kSortRefs["part"])) {
    const Value& len = ref.arg(kSortRefs["part"]);
    int64_t p = is_series(len.type) ? part_of(v, len) : count_of(len, 0);
    if (p > 0 && p <= n) n = p;
  }
  int64_t size = ref.given(kSortRefs["skip"]) ? count_of(ref.arg(kSortRefs["skip"]), 1) : 1;
  if (size < 1) size = 1;
  int64_t records = n / size;
  if (records < 2) return;
  int64_t key = 0;
  Value comparator = make_none();
  if (ref.given(kSortRefs["compare"])) {
    const Value& c = ref.arg(kSortRefs["compare"]);
    if (c.type == TypeId::Function || c.type == TypeId::Native) comparator = c;
    int64_t k = count_of(c, 1);
    if (k >= 1 && k <= size) key = k - 1;
  }
  Rooted snap(make_series(TypeId::Block, series_copy(v.ser.s, pos, records * size)));
  std::vector<int64_t> idx(static_cast<size_t>(records));
  for (int64_t k = 0; k < records; k++) idx[size_t(k)] = k;
  bool stopped = false;
  auto key_of = [&](int64_t r) {
    const Series* s = snap.v.ser.s;
    int64_t i = r * size + key;
    return i < s->length ? s->values[i] : make_none();
  };
  auto after = [&](int64_t a, int64_t b) {
    if (stopped) return false;
    int c;
    if (comparator.type != TypeId::None) {
      c = call_comparator(comparator, key_of(a), key_of(b));
      if (g_pending != Pending::Normal) {
        stopped = true;
        return false;
      }
    } else {
      c = sort_order(key_of(a), key_of(b), cased, all);
    }
    return reverse ? c < 0 : c > 0;
  };
  // Integer keys (the common case) are sorted as plain numbers beside their
  // record indexes, which gives the same order as the ordering comparison.
  bool ints = comparator.type == TypeId::None;
  for (int64_t r = 0; ints && r < records; r++) ints = key_of(r).type == TypeId::Integer;
  if (ints) {
    std::vector<std::pair<int64_t, int64_t>> keyed(static_cast<size_t>(records));
    for (int64_t r = 0; r < records; r++) keyed[size_t(r)] = {key_of(r).i, r};
    merge_sort(keyed, [&](const std::pair<int64_t, int64_t>& a, const std::pair<int64_t, int64_t>& b) {
      return reverse ? a.first < b.first : a.first > b.first;
    });
    for (int64_t r = 0; r < records; r++) idx[size_t(r)] = keyed[size_t(r)].second;
  } else {
    merge_sort(idx, after);
  }
  if (stopped) return;
  Series* s = v.ser.s;
  const Series* src = snap.v.ser.s;
  series_touch(s);
  for (int64_t r = 0; r < records; r++)
    for (int64_t k = 0; k < size; k++) {
      int64_t dst = pos + r * size + k;
      if (dst >= s->length) return;
      s->values[dst] = src->values[idx[size_t(r)] * size + k];
    }
}

// ---- text helpers ----------------------------------------------------------------------

// trim series /head /tail /auto /lines /all /with str: a new string; only
// string! values are trimmed.
constexpr RefNames kTrimRefs{"head", "tail", "auto", "lines", "all", "with"};
static NV_NATIVE(series_trim) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type != TypeId::String) return;
  Refs ref(args, nargs);
  bool head = ref.given(kTrimRefs["head"]), tail = ref.given(kTrimRefs["tail"]);
  bool autoi = ref.given(kTrimRefs["auto"]), lines = ref.given(kTrimRefs["lines"]);
  bool all = ref.given(kTrimRefs["all"]), with = ref.given(kTrimRefs["with"]);
  bool set[256] = {};
  set[' '] = set['\t'] = set['\r'] = set['\n'] = true;
  if (with) {
    const Value& w = ref.arg(kTrimRefs["with"]);
    if (w.type == TypeId::Char) set[uint8_t(w.i)] = true;
    else if (is_bytes(w.type))
      for (char c : text_of(w)) set[uint8_t(c)] = true;
  }
  std::string_view t = text_of(v);
  std::string r;
  if (all || with) {
    for (char c : t)
      if (!set[uint8_t(c)]) r += c;
  } else if (autoi) {
    size_t p = 0;
    // Skip leading blank lines.
    for (;;) {
      size_t q = p;
      while (q < t.size() && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r')) q++;
      if (q < t.size() && t[q] == '\n') p = q + 1;
      else break;
    }
    size_t indent = 0;
    while (p + indent < t.size() && (t[p + indent] == ' ' || t[p + indent] == '\t')) indent++;
    while (p < t.size()) {
      size_t k = 0;
      while (k < indent && p < t.size() && (t[p] == ' ' || t[p] == '\t')) p++, k++;
      size_t e = t.find('\n', p);
      if (e == std::string_view::npos) e = t.size();
      else e++;
      r.append(t.substr(p, e - p));
      p = e;
    }
  } else if (lines) {
    size_t p = 0;
    while (p < t.size()) {
      while (p < t.size() && set[uint8_t(t[p])]) p++;
      size_t q = p;
      while (q < t.size() && !set[uint8_t(t[q])]) q++;
      if (q > p) {
        if (!r.empty()) r += ' ';
        r.append(t.substr(p, q - p));
      }
      p = q;
    }
  } else {
    if (!head && !tail) head = tail = true;
    size_t b = 0, e = t.size();
    if (head)
      while (b < e && set[uint8_t(t[b])]) b++;
    if (tail)
      while (e > b && set[uint8_t(t[e - 1])]) e--;
    r.assign(t.substr(b, e - b));
  }
  out = make_string(r);
}

// split series delimiter: the pieces of a string! between the delimiters.
static NV_NATIVE(series_split) {
  const Value& v = arg(args, nargs, 0);
  const Value& d = arg(args, nargs, 1);
  out = make_block();
  if (v.type != TypeId::String) return;
  char delim = ' ';
  if (d.type == TypeId::Char) delim = char(d.i);
  else if (d.type == TypeId::String && remaining(d) > 0) delim = text_of(d)[0];
  std::string_view t = text_of(v);
  size_t p = 0;
  for (;;) {
    size_t q = t.find(delim, p);
    if (q == std::string_view::npos) q = t.size();
    series_append_value(out.ser.s, make_string(t.substr(p, q - p)));
    if (q >= t.size()) break;
    p = q + 1;
  }
}

// join block (the native; the boot modules' join replaces it).
static NV_NATIVE(series_join) {
  const Value& v = arg(args, nargs, 0);
  std::string t;
  if (v.type == TypeId::Block)
    for (int64_t k = 0; k < v.ser.s->length; k++) mold_value(t, v.ser.s->values[k], false);
  out = make_string(t);
}

// replace series search replace (the native; the boot modules' replace
// replaces it): a new block from the head with every value equal to search
// replaced by the replacement.
static NV_NATIVE(series_replace) {
  const Value& v = arg(args, nargs, 0);
  const Value& search = arg(args, nargs, 1);
  const Value& rep = arg(args, nargs, 2);
  out = v;
  if (v.type != TypeId::Block) return;
  Series* s = v.ser.s;
  Value r = make_block(s->length + 1);
  for (int64_t k = 0; k < s->length; k++)
    series_append_value(r.ser.s, values_equal(s->values[k], search, false) ? rep : s->values[k]);
  out = r;
}

namespace {

// entab and detab: string /size number
constexpr RefNames kTabRefs{"size"};
int64_t tab_size(Value* args, int nargs) {
  Refs ref(args, nargs);
  int64_t n = ref.given(kTabRefs["size"]) ? count_of(ref.arg(kTabRefs["size"]), 4) : 4;
  return std::clamp<int64_t>(n, 1, 4096);
}

// Replaces the text from the value's position to the tail.
void replace_rest(const Value& v, const std::string& r) {
  Series* s = v.ser.s;
  int64_t pos = clamped_index(v);
  splice(s, pos, s->length - pos, r.data(), int64_t(r.size()), 1);
}

}  // namespace

// detab string /size number: tabs become spaces up to the next tab stop
// (every `number` columns, 4 by default), in place from the position.
static NV_NATIVE(series_detab) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_text(v.type)) return;
  int64_t size = tab_size(args, nargs);
  std::string_view t = text_of(v);
  // The length of the result first, so that nothing grows past the limit.
  int64_t total = 0, col = 0;
  for (char c : t) {
    int64_t w = c == '\t' ? size - col % size : 1;
    total += w;
    col = (c == '\n' || c == '\r') ? 0 : col + w;
  }
  if (total > kMaxEditLength) raise_error(ErrorId::OutOfRange);
  std::string r;
  r.reserve(size_t(total));
  col = 0;
  for (char c : t) {
    if (c == '\t') {
      int64_t pad = size - col % size;
      r.append(size_t(pad), ' ');
      col += pad;
      continue;
    }
    r += c;
    col = (c == '\n' || c == '\r') ? 0 : col + 1;
  }
  replace_rest(v, r);
}

// entab string /size number: the spaces and tabs that begin each line become
// as many tabs as fit (every `number` columns, 4 by default) and the spaces
// left over; the rest of each line is kept.
static NV_NATIVE(series_entab) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_text(v.type)) return;
  int64_t size = tab_size(args, nargs);
  std::string_view t = text_of(v);
  std::string r;
  size_t p = 0;
  while (p < t.size()) {
    int64_t col = 0;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) {
      col = t[p] == '\t' ? col + size - col % size : col + 1;
      p++;
    }
    r.append(size_t(col / size), '\t');
    r.append(size_t(col % size), ' ');
    size_t e = t.find('\n', p);
    e = e == std::string_view::npos ? t.size() : e + 1;
    r.append(t.substr(p, e - p));
    p = e;
  }
  replace_rest(v, r);
}

// new-line, path: no line-break markers or path selection here; the first
// argument is the answer.
static NV_NATIVE(series_first_arg) { out = arg(args, nargs, 0); }

static const NativeRow rows[] = {
    {"first", "value", series_first},
    {"second", "value", series_second},
    {"third", "value", series_third},
    {"fourth", "value", series_fourth},
    {"fifth", "value", series_fifth},
    {"sixth", "value", series_sixth},
    {"seventh", "value", series_seventh},
    {"eighth", "value", series_eighth},
    {"ninth", "value", series_ninth},
    {"tenth", "value", series_tenth},
    {"last", "value", series_last},
    {"pick", "value index", series_pick},
    {"poke", "value index new-value", series_poke},
    {"length?", "value", series_length_q},
    {"head", "series", series_head},
    {"tail", "series", series_tail},
    {"next", "series", series_next},
    {"back", "series", series_back},
    {"head?", "series", series_head_q},
    {"tail?", "series", series_tail_q},
    {"skip", "series offset", series_skip},
    {"at", "series index", series_at},
    {"index?", "series", series_index_q},
    {"empty?", "series", series_empty_q},
    {"append", "series value", series_append},
    {"insert", "series value", series_insert, kInsertRefs},
    {"plain-append", "series value only dup fallback", series_plain_append},
    {"remove", "series", series_remove, kRemoveRefs},
    {"clear", "series", series_clear},
    {"change", "series value", series_change, kChangeRefs},
    {"copy", "value", series_copy, kCopyRefs},
    {"reverse", "value", series_reverse, kReverseRefs},
    {"find", "series value", series_find, kFindRefs},
    {"select", "series value", series_select, kSelectRefs},
    {"sort", "series", series_sort, kSortRefs},
    {"unique", "series", series_unique},
    {"trim", "value", series_trim, kTrimRefs},
    {"split", "series delimiter", series_split},
    {"join", "block", series_join},
    {"replace", "series search replace", series_replace},
    {"new-line", "position value", series_first_arg},
    {"entab", "value", series_entab, kTabRefs},
    {"detab", "value", series_detab, kTabRefs},
    {"path", "value", series_first_arg},
};
extern const NativeGroup natives_series = {rows, std::size(rows)};

}  // namespace nv
