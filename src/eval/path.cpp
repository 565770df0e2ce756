// Paths: reading (path!), getting (get-path!) and setting (set-path!).
//
// Elements are always read from the head of the path's series. E1..En are
// "prepared" first: a get-word is replaced by its value, a lit-word becomes a
// word. Setting walks through objects and blocks to the last element and
// changes the value there; scalars (pairs, tuples, dates) change in place in
// the slot that holds them.
#include <cmath>
#include <string>
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "core/image.h"
#include "core/calendar.h"
#include "core/compare.h"
#include "core/date_fields.h"
#include "core/foreign.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// A get-word whose word has no value comes back unchanged, still a get-word, so later steps see
// that get-word rather than a value. A lit-word keeps its symbol and only changes type.
Value prepare(const Value& e) {
  if (e.type == TypeId::GetWord) {
    Value* v = lookup_word(e);
    return v ? *v : e;
  }
  if (e.type == TypeId::LitWord) {
    Value w = e;
    w.type = TypeId::Word;
    return w;
  }
  return e;
}

// Puts the word's spelling in the error when the element is any kind of word, and the generic
// "path" otherwise.
[[noreturn]] void invalid_path(const Value& e) {
  if (is_any_word(e.type)) raise_error(ErrorId::InvalidPath, spelling_cstr(e.word.sym));
  raise_error(ErrorId::InvalidPath, "path");
}

[[noreturn]] void no_field(const Value& e) {
  raise_error(ErrorId::NoField, is_any_word(e.type) ? spelling_cstr(e.word.sym) : "?");
}

// Index in s (from `from`) of the value after a word equal to w, or -1.
int64_t select_word(const Value& blk, const Value& w) {
  // The search starts at the block's clamped current index, not its head. A match in the last cell
  // has no value after it and answers -1. Example: in [a 1 b], looking up b finds index 2, and 3
  // is not below the length 3, so the answer is -1.
  Series* s = blk.ser.s;
  for (int64_t k = clamped_index(blk); k < s->length; k++)
    if (values_equal(s->values[k], w, false)) return k + 1 < s->length ? k + 1 : -1;
  return -1;
}

// Unlike select_word, this answers the index of the word itself. set_path uses it to choose
// between overwriting the following value and appending a new pair.
int64_t find_word(const Value& blk, const Value& w) {
  Series* s = blk.ser.s;
  for (int64_t k = clamped_index(blk); k < s->length; k++)
    if (values_equal(s->values[k], w, false)) return k;
  return -1;
}

// Collects the word! elements of the path after position k as refinements.
int path_refinements(Series* ps, int64_t k, Sym* refs) {
  // At most 32 refinements are taken, matching the size of refs in eval_path. Every later element
  // goes through prepare, so a lit-word counts too. Elements that are not words afterwards are
  // skipped without an error.
  int n = 0;
  for (int64_t j = k; j < ps->length && n < 32; j++) {
    Value e = prepare(ps->values[j]);
    if (e.type == TypeId::Word) refs[n++] = e.word.sym;
  }
  return n;
}

// One step of a reading path: V -> V/e. Answers false when V is a callable
// that the caller must apply (objects holding functions).
void read_step(Value& V, const Value& e) {
  switch (V.type) {
    case TypeId::Object: {
      if (!is_any_word(e.type)) no_field(e);
      Value* f = ctx_lookup(V.obj, e.word.sym);
      if (!f) no_field(e);
      V = *f;
      return;
    }
    case TypeId::File: case TypeId::Url: case TypeId::Email: {
      // The element is joined with a '/' unless the text is empty or already ends in one, and the
      // result keeps V's type. Example: %dir with 2 gives %dir/2.
      std::string text(text_of(V));
      std::string add;
      if (e.type == TypeId::Integer) add = std::to_string(e.i);
      else if (e.type == TypeId::String || e.type == TypeId::File) add = std::string(text_of(e));
      else if (e.type == TypeId::Word) add = std::string(spelling(e.word.sym));
      else raise_error(ErrorId::InvalidPath, "path");
      if (!text.empty() && text.back() != '/') text += '/';
      V = make_string(text + add, V.type);
      return;
    }
    case TypeId::String: case TypeId::Binary: case TypeId::Block: {
      // Integers count from the series' current position. Example: a block at index 2 with length
      // 5 has 3 remaining, so element 3 reads cell 2+3-1 = 4.
      if (e.type == TypeId::Integer) {
        if (e.i < 1 || e.i > remaining(V)) raise_error(ErrorId::OutOfRange);
        int64_t k = clamped_index(V) + e.i - 1;
        if (V.type == TypeId::Block) V = V.ser.s->values[k];
        else V = make_char(V.ser.s->bytes[k]);
        return;
      }
      if (e.type == TypeId::Word) {
        // Selecting by word only works on blocks; a string or binary with a word element raises
        // InvalidPath.
        if (V.type != TypeId::Block) raise_error(ErrorId::InvalidPath, spelling_cstr(e.word.sym));
        int64_t k = select_word(V, e);
        if (k < 0) no_field(e);
        V = V.ser.s->values[k];
        return;
      }
      return;   // other elements leave a series unchanged
    }
    case TypeId::Image: {
      ImageRec* im = V.img;
      if (e.type == TypeId::Word) {
        Sym s = canon(e.word.sym);
        // The symbol is compared after canon(). A value with no image record reads as size 0x0,
        // and its integer range is then empty.
        if (s == S_size) { V = make_pair(im ? im->width : 0, im ? im->height : 0); return; }
        if (s == S_width) { V = make_integer(im ? im->width : 0); return; }
        if (s == S_height) { V = make_integer(im ? im->height : 0); return; }
        no_field(e);
      }
      if (e.type == TypeId::Integer) {
        // Pixels take four bytes each. Example: pixel 3 is bytes 8 through 11, answered as a
        // four-byte tuple.
        int64_t n = im ? im->width * im->height : 0;
        if (e.i < 1 || e.i > n) raise_error(ErrorId::OutOfRange);
        const uint8_t* p = &im->pixels[size_t(e.i - 1) * 4];
        uint8_t b[4] = {p[0], p[1], p[2], p[3]};
        V = make_tuple(b, 4);
        return;
      }
      raise_error(ErrorId::InvalidPath, "path");
    }
    case TypeId::Tuple:
      if (e.type == TypeId::Integer) {
        // A count of 0 is read as a three-byte tuple.
        int n = V.count ? V.count : 3;
        if (e.i < 1 || e.i > n) raise_error(ErrorId::OutOfRange);
        V = make_integer(V.bytes[e.i - 1]);
        return;
      }
      // invalid_path never returns, so control cannot fall into the Date case.
      invalid_path(e);
    case TypeId::Date: {
      if (!is_any_word(e.type)) raise_error(ErrorId::InvalidPath, "path");
      Value f;
      if (!date_field_get(V, e.word.sym, f)) no_field(e);
      V = f;
      return;
    }
    case TypeId::Time: {
      if (!is_any_word(e.type)) invalid_path(e);
      Value f;
      if (!time_field_get(V, e.word.sym, f)) no_field(e);
      V = f;
      return;
    }
    case TypeId::Struct: {
      if (!is_any_word(e.type)) invalid_path(e);
      Value f;
      if (!g_foreign.struct_get(V, e.word.sym, f)) no_field(e);
      V = f;
      return;
    }
    case TypeId::Pair:
      // Integers other than 1 and 2 give 0 rather than an error, while an unknown word raises
      // NoField.
      if (e.type == TypeId::Integer) { V = make_integer(e.i == 1 ? V.pair.x : e.i == 2 ? V.pair.y : 0); return; }
      if (e.type == TypeId::Word) {
        if (canon(e.word.sym) == S_x) { V = make_integer(V.pair.x); return; }
        if (canon(e.word.sym) == S_y) { V = make_integer(V.pair.y); return; }
        no_field(e);
      }
      raise_error(ErrorId::InvalidPath, "path");
    default: invalid_path(e);
  }
}

// std::round moves halves away from zero: 2.5 gives 3 and -2.5 gives -3. The negated test also
// catches NaN, which raises OutOfRange just like values beyond about 9.2e18.
int64_t round_half_away(double d) {
  double r = std::round(d);
  if (!(r > -9.2e18 && r < 9.2e18)) raise_error(ErrorId::OutOfRange);
  return int64_t(r);
}

}  // namespace

void eval_path(Value* out, const Value& path, const Value& blk, int64_t& i) {
  StackMark mark;
  // The path and the current value V stay on the value stack until StackMark unwinds it on return.
  Value* cell = stack_push(2);   // [path][V]
  cell[0] = path;
  Series* ps = path.ser.s;
  if (ps->length == 0) { *out = make_none(); return; }
  Value& V = cell[1];
  const Value& e0 = ps->values[0];
  if (e0.type == TypeId::Word) {
    V = get_word_value(e0);
  } else {
    // A first element that is not a word (a paren, for instance) is evaluated on its own to give
    // the starting value.
    eval_lone(V, e0);
  }
  Sym refs[32];
  // When the head itself is a function, every later word becomes a refinement, and its arguments
  // are taken from blk at i, which advances i.
  if (is_function(V.type)) {
    int n = path_refinements(ps, 1, refs);
    apply_from_block(out, &V, blk, i, refs, n);
    return;
  }
  // The usual reads, obj/field and blk/n, when they reach no function: the
  // loop below does the same through prepare() and read_step().
  if (ps->length == 2) {
    const Value& e1 = ps->values[1];
    if (V.type == TypeId::Object && e1.type == TypeId::Word) {
      // The path's own cell is passed as the lookup hint. The shortcut gives up on functions, so
      // the general loop can apply them.
      int j = ctx_find_hinted(V.obj, ps->values[1]);
      if (j >= 0 && !is_function(V.obj->values[size_t(j)].type)) {
        *out = V.obj->values[size_t(j)];
        return;
      }
    } else if (V.type == TypeId::Block && e1.type == TypeId::Integer && e1.i >= 1 && e1.i <= remaining(V)) {
      const Value& f = V.ser.s->values[clamped_index(V) + e1.i - 1];
      if (!is_function(f.type)) {
        *out = f;
        return;
      }
    }
  }
  for (int64_t k = 1; k < ps->length; k++) {
    Value& cell_k = ps->values[k];
    // An object stepped by a plain word skips prepare and uses the hinted lookup. Every other case
    // goes through prepare and read_step.
    if (V.type == TypeId::Object && cell_k.type == TypeId::Word) {
      int j = ctx_find_hinted(V.obj, cell_k);   // read_step's object case, with the cell's hint
      if (j < 0) no_field(cell_k);
      V = V.obj->values[size_t(j)];
    } else {
      Value e = prepare(cell_k);
      read_step(V, e);
    }
    // A function reached at the last element is applied as well, with no refinements.
    if (is_function(V.type) && k + 1 <= ps->length) {
      // A function reached through an object field is applied with the
      // remaining words as refinements.
      int n = path_refinements(ps, k + 1, refs);
      apply_from_block(out, &V, blk, i, refs, n);
      return;
    }
  }
  *out = V;
}

// Misses never raise here. A missing object field gives none, but a bad block index or unmatched
// word leaves V as it was. Example: blk/9 on a three-value block yields the block itself.
void get_path(Value* out, const Value& path) {
  Series* ps = path.ser.s;
  if (ps->length == 0) { *out = make_none(); return; }
  Value V;
  const Value& e0 = ps->values[0];
  if (e0.type == TypeId::Word) {
    Value* v = lookup_word(e0);
    // An unbound first word gives none instead of an error.
    V = v ? *v : make_none();
  } else {
    eval_lone(V, e0);
  }
  for (int64_t k = 1; k < ps->length; k++) {
    Value e = prepare(ps->values[k]);
    if (V.type == TypeId::Object) {
      Value* f = is_any_word(e.type) ? ctx_lookup(V.obj, e.word.sym) : nullptr;
      V = f ? *f : make_none();
    } else if (V.type == TypeId::Block) {
      if (e.type == TypeId::Integer) {
        if (e.i >= 1 && e.i <= remaining(V)) V = *value_at(V, e.i - 1);
      } else if (e.type == TypeId::Word) {
        int64_t j = select_word(V, e);
        if (j >= 0) V = V.ser.s->values[j];
      }
    } else if (V.type == TypeId::Struct && e.type == TypeId::Word) {
      // Other types, and non-word elements on structs, are passed over and leave V unchanged.
      Value f;
      V = g_foreign.struct_get(V, e.word.sym, f) ? f : make_none();   // get-paths never raise
    }
  }
  *out = V;
}

void set_path(Value* out, const Value& path, const Value& blk, int64_t& i) {
  StackMark mark;
  Value* cell = stack_push(1);
  cell[0] = path;
  Series* ps = path.ser.s;
  Value& N = *out;
  // The new value is evaluated first, which advances i. It is also the result left in *out. At the
  // end of the block it is unset.
  if (i < blk.ser.s->length) eval_expression(N, blk, i);
  else N = make_unset();
  // An empty path still consumes its value but sets nothing.
  if (ps->length == 0) return;
  Value* slot = nullptr;
  Series* slot_series = nullptr;   // the block holding slot, when one does
  Value V;
  const Value& e0 = ps->values[0];
  if (e0.type == TypeId::Word) {
    slot = lookup_word(e0);
    V = slot ? *slot : make_none();
  } else {
    eval_lone(V, e0);
  }
  int64_t last = ps->length - 1;
  if (last == 0) {   // a one-element set-path sets the word itself
    if (e0.type == TypeId::Word) set_word_value(e0, N);
    return;
  }
  // Walks the middle elements while remembering slot, the cell that holds V. This lets a scalar at
  // the end be changed in place. slot_series records the block owning that cell, or null for
  // object fields.
  for (int64_t k = 1; k < last; k++) {
    Value e = prepare(ps->values[k]);
    if (V.type == TypeId::Object) {
      if (!is_any_word(e.type)) no_field(e);
      // Only plain word cells carry a hint; other word kinds are looked up by the prepared symbol.
      int j = ps->values[k].type == TypeId::Word ? ctx_find_hinted(V.obj, ps->values[k]) : V.obj->find(e.word.sym);
      if (j < 0) no_field(e);
      slot = &V.obj->values[size_t(j)];
      slot_series = nullptr;
    } else if (V.type == TypeId::Block || V.type == TypeId::Paren) {
      if (e.type == TypeId::Integer) {
        if (e.i < 1 || e.i > remaining(V)) raise_error(ErrorId::OutOfRange);
        slot = value_at(V, e.i - 1);
      } else if (e.type == TypeId::Word) {
        int64_t j = select_word(V, e);
        if (j < 0) no_field(e);
        slot = &V.ser.s->values[j];
      } else {
        // Breaking stops the walk early, and the last element is then applied to the V reached so
        // far.
        break;
      }
      slot_series = V.ser.s;
    } else {
      break;   // a set-path walks only through objects and blocks
    }
    V = *slot;
  }
  Value en = prepare(ps->values[last]);
  switch (V.type) {
    case TypeId::Object:
      if (!is_any_word(en.type)) no_field(en);
      if (ps->values[last].type == TypeId::Word) {   // ctx_define, with the cell's hint
        int j = ctx_find_hinted(V.obj, ps->values[last]);
        if (j >= 0) ctx_store(V.obj, j, N);
        else ctx_append(V.obj, en.word.sym, N);
        return;
      }
      ctx_define(V.obj, en.word.sym, N);
      return;
    case TypeId::Pair:
      // Without a slot there is no place to write, so nothing changes. Decimals are rounded: 2.5
      // sets 3. Any other type of value sets 0.
      if (!slot || !is_any_word(en.type)) return;
      {
        int64_t n = N.type == TypeId::Integer ? N.i : N.type == TypeId::Decimal ? round_half_away(N.d) : 0;
        // The owning block is touched before its cell is written in place.
        if (slot_series) series_touch_cell(slot_series, TypeId::Pair);
        if (canon(en.word.sym) == S_x) slot->pair.x = n;
        else if (canon(en.word.sym) == S_y) slot->pair.y = n;
        else no_field(en);
      }
      return;
    case TypeId::Tuple:
      if (!slot || en.type != TypeId::Integer) return;
      // Indexes 1 to 10 are accepted whatever the tuple's count. A non-integer value writes 0, and
      // integers keep their low byte: 300 writes 44.
      if (en.i < 1 || en.i > 10) raise_error(ErrorId::OutOfRange);
      if (slot_series) series_touch_cell(slot_series, TypeId::Tuple);
      slot->bytes[en.i - 1] = N.type == TypeId::Integer ? uint8_t(N.i) : 0;
      return;
    case TypeId::Block: case TypeId::Paren:
      // A word that is found has the value after it overwritten. Otherwise the word and the value
      // are appended: [a 1] with /b becomes [a 1 b N]. Parens take integer indexes only.
      if (en.type == TypeId::Word && V.type == TypeId::Block) {
        int64_t j = find_word(V, en);
        if (j >= 0 && j + 1 < V.ser.s->length) {
          series_set_cell(V.ser.s, &V.ser.s->values[j + 1], N);
        } else {
          series_append_value(V.ser.s, en);
          series_append_value(V.ser.s, N);
        }
      } else if (en.type == TypeId::Integer) {
        if (en.i < 1 || en.i > remaining(V)) raise_error(ErrorId::OutOfRange);
        series_set_cell(V.ser.s, value_at(V, en.i - 1), N);
      }
      return;
    case TypeId::String: case TypeId::Binary:
      if (en.type != TypeId::Integer) return;
      if (en.i < 1 || en.i > remaining(V)) raise_error(ErrorId::OutOfRange);
      {
        uint8_t b;
        // Chars and integers keep their low byte. Other values use the first byte of their formed
        // text, or 0 when that text is empty.
        if (N.type == TypeId::Char || N.type == TypeId::Integer) b = uint8_t(N.i);
        else {
          std::string f = form_text(N);
          b = f.empty() ? 0 : uint8_t(f[0]);
        }
        series_touch(V.ser.s);
        V.ser.s->bytes[clamped_index(V) + en.i - 1] = b;
      }
      return;
    case TypeId::Image:
      // Bad indexes and values that are not tuples are ignored without an error. A tuple with
      // fewer than four bytes sets alpha to 0.
      if (en.type == TypeId::Integer && V.img && en.i >= 1 && en.i <= V.img->width * V.img->height &&
          N.type == TypeId::Tuple) {
        uint8_t* p = &V.img->pixels[size_t(en.i - 1) * 4];
        p[0] = N.bytes[0]; p[1] = N.bytes[1]; p[2] = N.bytes[2];
        p[3] = N.count >= 4 ? N.bytes[3] : 0;
      }
      return;
    case TypeId::Date:
      // The date is changed in the slot that holds it; a date with no slot is left unchanged.
      if (!slot || !is_any_word(en.type)) return;
      date_field_set(*slot, en.word.sym, N);
      return;
    case TypeId::Struct:
      // An unknown struct field raises NoField; a non-word element is ignored.
      if (en.type == TypeId::Word && !g_foreign.struct_set(V, en.word.sym, N)) no_field(en);
      return;
    // Paths ending at any other type set nothing, though the value was still evaluated.
    default: return;
  }
}

}  // namespace nv
