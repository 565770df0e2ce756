// struct! values: type names, laying out a spec, reading and writing fields,
// ordinal access and the text a struct molds with.
#include <cmath>
#include <cstring>
#include "core/error.h"
#include "core/foreign.h"
#include "core/series.h"
#include "core/symbols.h"
#include "ffi/ffi_internal.h"
#include "syntax/mold.h"

namespace nv {

// ---- type names -----------------------------------------------------------------

namespace {

struct TypeRow { const char* name; CType code; };
constexpr TypeRow kTypeNames[] = {
    {"integer!", CType::Integer}, {"integer", CType::Integer}, {"int", CType::Integer},
    {"int32", CType::Integer}, {"word", CType::Integer},
    {"char!", CType::Char}, {"char", CType::Char}, {"byte", CType::Char}, {"int8", CType::Char},
    {"logic!", CType::Logic}, {"logic", CType::Logic},
    {"bool", CType::Bool}, {"boolean", CType::Bool},
    {"string!", CType::String}, {"string", CType::String}, {"file!", CType::String},
    {"c-string", CType::String},
    {"struct!", CType::Struct}, {"struct", CType::Struct},
    {"decimal!", CType::Decimal}, {"decimal", CType::Decimal}, {"float", CType::Decimal},
    {"double", CType::Decimal},
    {"pair!", CType::Pair}, {"pair", CType::Pair},
    {"long", CType::Int64}, {"int64", CType::Int64}, {"pointer", CType::Int64}, {"handle", CType::Int64},
};

bool same_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

CType ctype_of_name(std::string_view name) {
  for (const TypeRow& r : kTypeNames)
    if (same_ci(name, r.name)) return r.code;
  return CType::Unknown;
}

bool spec_type_name(const Value& block, std::string& name) {
  if (block.type != TypeId::Block || remaining(block) < 1) return false;
  const Value& first = *value_at(block);
  switch (first.type) {
    case TypeId::String: name = std::string(text_of(first)); return true;
    case TypeId::Word: case TypeId::LitWord: name = std::string(spelling(first.word.sym)); return true;
    case TypeId::Datatype: name = type_name(first.dtype); return true;
    case TypeId::Struct: name = "struct!"; return true;
    default: return false;
  }
}

int64_t saturating_int64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= kInt64Limit) return INT64_MAX;
  if (d <= -kInt64Limit) return INT64_MIN;
  return int64_t(d);
}

// ---- layout ---------------------------------------------------------------------

namespace {

// Limits of a spec: nesting depth, the bytes of one struct, and the field
// entries visited while laying out one spec (nested specs may repeat one
// block many times over).
constexpr int kMaxNesting = 32;
constexpr int64_t kMaxStructBytes = int64_t(1) << 28;
constexpr int64_t kMaxEntries = int64_t(1) << 20;

[[noreturn]] void bad_spec() { raise_error(ErrorId::InvalidArg, "struct!"); }

// Sizes of a field or a whole struct: packed (no padding), and as a C
// compiler lays it out (natural, with its alignment).
struct Sizes { int64_t packed = 0, natural = 0, align = 1; };

Sizes scalar_sizes(CType t) {
  switch (t) {
    case CType::Char: case CType::Bool: return {1, 1, 1};
    case CType::Integer: case CType::Logic: return {4, 4, 4};
    case CType::Pair: return {8, 8, 4};
    default: return {8, 8, 8};   // strings, struct references, doubles, 64-bit integers
  }
}

int64_t align_up(int64_t n, int64_t a) { return (n + a - 1) / a * a; }

struct Walk { int64_t entries = 0; };

// Lays out the fields a spec block declares from its index: appends them to
// `fields` when given (nested specs are only measured).
Sizes lay_out(const Value& spec, int depth, std::vector<StructRec::Field>* fields, Walk& walk) {
  check_stack();
  if (depth > kMaxNesting) bad_spec();
  Sizes total;
  Series* s = spec.ser.s;
  for (int64_t k = clamped_index(spec); k + 1 < s->length; k++) {
    const Value& w = s->values[k];
    const Value& blk = s->values[k + 1];
    if ((w.type != TypeId::Word && w.type != TypeId::LitWord) || blk.type != TypeId::Block) continue;
    if (++walk.entries > kMaxEntries) bad_spec();
    StructRec::Field f{w.word.sym, "integer!", CType::Integer, false, 0, 0};
    std::string name;
    if (spec_type_name(blk, name)) {
      f.kind = ctype_of_name(name);
      if (f.kind == CType::Unknown) raise_error(ErrorId::InvalidArg, name);
      f.type_text = name;
    }
    Sizes fs;
    if (f.kind == CType::Struct && remaining(blk) >= 2 && value_at(blk, 1)->type == TypeId::Block) {
      fs = lay_out(*value_at(blk, 1), depth + 1, nullptr, walk);
      f.inline_nested = true;
    } else {
      fs = scalar_sizes(f.kind);
    }
    f.offset = total.packed;
    f.size = fs.packed;
    total.packed += fs.packed;
    total.natural = align_up(total.natural, fs.align) + fs.natural;
    if (fs.align > total.align) total.align = fs.align;
    if (total.packed > kMaxStructBytes || total.natural > kMaxStructBytes) bad_spec();
    if (fields) fields->push_back(std::move(f));
    k++;
  }
  total.natural = align_up(total.natural, total.align);
  return total;
}

// Little-endian loads and stores at p.
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void store(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// What an integer field (and an integer argument) takes from a value: a
// logic 0 or 1, an integer itself, a decimal truncated (saturating), a char
// its code, anything else 0.
int64_t integer_of(const Value& v) {
  switch (v.type) {
    case TypeId::Logic: return v.flag ? 1 : 0;
    case TypeId::Integer: case TypeId::Char: return v.i;
    case TypeId::Decimal: return saturating_int64(v.d);
    default: return 0;
  }
}

double decimal_of(const Value& v) {
  if (v.type == TypeId::Decimal) return v.d;
  if (v.type == TypeId::Integer) return double(v.i);
  return 0.0;
}

// An inline nested struct is read and written as an integer over at most
// its first four bytes (it may be smaller, even empty).
int64_t nested_width(const StructRec::Field& f) { return f.size < 4 ? f.size : 4; }

}  // namespace

int StructRec::find(Sym name) const {
  Sym c = canon(name);
  for (size_t k = 0; k < fields.size(); k++)
    if (canon(fields[k].name) == c) return int(k);
  return -1;
}

StructRec* struct_from_spec(const Value& spec) {
  if (spec.type != TypeId::Block) bad_spec();
  StructRec* s = gc_new<StructRec>();
  Walk walk;
  Sizes sz = lay_out(spec, 0, &s->fields, walk);
  s->size = sz.packed;
  int64_t room = sz.packed > sz.natural ? sz.packed : sz.natural;
  s->capacity = size_t(align_up(room > 0 ? room : 1, 16));
  s->data.reset(new uint8_t[s->capacity]());
  gc_account(s->capacity);
  size_t n = s->fields.size();
  s->owned.resize(n);
  s->refs.assign(n, make_none());
  s->from_script.assign(n, 0);
  return s;
}

Value struct_read(StructRec* s, size_t k) {
  const StructRec::Field& f = s->fields[k];
  const uint8_t* p = s->data.get() + f.offset;
  switch (f.kind) {
    case CType::Integer: return make_integer(load<int32_t>(p));
    case CType::Logic: return make_logic(load<uint32_t>(p) != 0);
    case CType::Bool: return make_logic(p[0] != 0);
    case CType::Char: return make_char(p[0]);
    case CType::Int64: return make_integer(load<int64_t>(p));
    case CType::Decimal: return make_decimal(load<double>(p));
    case CType::Pair: return make_pair(load<int32_t>(p), load<int32_t>(p + 4));
    case CType::String: {
      const char* text = load<const char*>(p);
      if (!text || s->from_script[k]) return make_none();
      return make_string(text);   // the field's own copy, or text C put there
    }
    case CType::Struct:
      if (f.inline_nested) {
        int64_t w = nested_width(f);
        if (w == 4) return make_integer(load<int32_t>(p));
        uint32_t v = 0;
        std::memcpy(&v, p, size_t(w));
        return make_integer(v);
      }
      return s->refs[k];
    default: return make_none();
  }
}

void struct_write(StructRec* s, size_t k, const Value& v) {
  const StructRec::Field& f = s->fields[k];
  uint8_t* p = s->data.get() + f.offset;
  switch (f.kind) {
    case CType::Integer: store<int32_t>(p, int32_t(uint32_t(integer_of(v)))); return;
    case CType::Logic: store<uint32_t>(p, is_true(v) ? 1 : 0); return;
    case CType::Bool: p[0] = is_true(v) ? 1 : 0; return;
    case CType::Char: p[0] = (v.type == TypeId::Char || v.type == TypeId::Integer) ? uint8_t(v.i) : 0; return;
    case CType::Int64: store<int64_t>(p, integer_of(v)); return;
    case CType::Decimal: store<double>(p, decimal_of(v)); return;
    case CType::Pair:
      if (v.type == TypeId::Pair) {
        store<int32_t>(p, int32_t(uint32_t(v.pair.x)));
        store<int32_t>(p + 4, int32_t(uint32_t(v.pair.y)));
      } else {
        std::memset(p, 0, 8);
      }
      return;
    case CType::String: {
      std::unique_ptr<char[]> copy;
      if (v.type != TypeId::None) {
        std::string text = is_text(v.type) ? std::string(text_of(v)) : form_text(v);
        copy.reset(new char[text.size() + 1]);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
      }
      store<const char*>(p, copy.get());
      s->owned[k] = std::move(copy);   // frees the previous copy
      s->from_script[k] = 0;
      return;
    }
    case CType::Struct:
      if (f.inline_nested) {
        uint32_t n = uint32_t(integer_of(v));
        std::memcpy(p, &n, size_t(nested_width(f)));
      } else if (v.type == TypeId::Struct) {
        s->refs[k] = v;
        store<const uint8_t*>(p, struct_of(v)->data.get());
      }
      return;
    default: return;
  }
}

void struct_touched_by_c(StructRec* s) { std::fill(s->from_script.begin(), s->from_script.end(), 0); }

// ---- hooks ----------------------------------------------------------------------

namespace {

// make struct! spec init: the initial value is a block assigned field by
// field from its index, or a binary whose bytes from its index are exactly
// the struct's size, copied in.
Value hook_make_struct(const Value& spec, const Value& init) {
  StructRec* s = struct_from_spec(spec);
  Value v = make_struct_value(s);
  if (init.type == TypeId::Block) {
    int64_t n = remaining(init);
    for (size_t k = 0; k < s->fields.size() && int64_t(k) < n; k++) struct_write(s, k, *value_at(init, int64_t(k)));
  } else if (init.type == TypeId::Binary && remaining(init) == s->size) {
    std::memcpy(s->data.get(), init.ser.s->bytes + clamped_index(init), size_t(s->size));
    // Pointers that came with the bytes are the script's: never followed here.
    for (size_t k = 0; k < s->fields.size(); k++)
      if (s->fields[k].kind == CType::String && load<const char*>(s->data.get() + s->fields[k].offset))
        s->from_script[k] = 1;
  }
  return v;
}

bool hook_struct_get(const Value& st, Sym name, Value& out) {
  StructRec* s = struct_of(st);
  int k = s->find(name);
  if (k < 0) return false;
  out = struct_read(s, size_t(k));
  return true;
}

bool hook_struct_set(const Value& st, Sym name, const Value& v) {
  StructRec* s = struct_of(st);
  int k = s->find(name);
  if (k < 0) return false;
  struct_write(s, size_t(k), v);
  return true;
}

Value hook_struct_pick(const Value& st, int64_t n) {
  StructRec* s = struct_of(st);
  switch (n) {
    case 1: case 2: {
      Value b = make_block(int64_t(s->fields.size()));
      for (size_t k = 0; k < s->fields.size(); k++)
        series_append_value(b.ser.s, n == 1 ? make_word(TypeId::Word, s->fields[k].name) : struct_read(s, k));
      return b;
    }
    case 3: return make_binary(s->data.get(), size_t(s->size));
    default: return make_none();
  }
}

std::string hook_struct_spec_text(const Value& st) {
  StructRec* s = struct_of(st);
  std::string t;
  for (size_t k = 0; k < s->fields.size(); k++) {
    if (k) t += ' ';
    t += spelling(s->fields[k].name);
    t += " [";
    t += s->fields[k].type_text;
    t += ']';
  }
  return t;
}

}  // namespace

void struct_install_hooks() {
  g_foreign.make_struct = hook_make_struct;
  g_foreign.struct_get = hook_struct_get;
  g_foreign.struct_set = hook_struct_set;
  g_foreign.struct_pick = hook_struct_pick;
  g_foreign.struct_spec_text = hook_struct_spec_text;
}

}  // namespace nv
