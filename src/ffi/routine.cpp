// routine! values: making a routine from a spec, a library and a function
// name, and calling it through libffi.
//
// A routine's record is a FuncRec (is_routine) whose arguments are exactly
// the typed arguments of its spec, so the values the evaluator collects and
// the arguments C receives always agree. Its RoutineDesc holds the C side:
// the entry address, the argument and result types, and the prepared call
// interface.
#include <dlfcn.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/error.h"
#include "core/foreign.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval_internal.h"
#include "eval/function.h"
#include "eval/native.h"
#include "ffi/ffi.h"
#include "ffi/ffi_internal.h"
#include "ffi/libffi_api.h"
#include "syntax/mold.h"

namespace nv {

namespace {

struct RoutineDesc final : GcObject {
  Value library;                     // the library! it came from
  void* entry = nullptr;
  std::vector<CType> args;
  CType result = CType::Unknown;     // Unknown: no result declared (void)
  StructRec* result_template = nullptr;   // a struct result is copied here
  std::vector<ffi_type*> arg_types;  // cif.arg_types points here
  ffi_cif cif{};
  RoutineDesc() : GcObject(GcKind::Handle), library(make_none()) {}
  void trace(Marker& m) override {
    m.mark_value(library);
    m.mark(result_template);
  }
};

ffi_type* ffi_type_of(const LibffiApi& api, CType t) {
  switch (t) {
    case CType::Integer: case CType::Logic: return api.t_sint32;
    case CType::Char: case CType::Bool: return api.t_uint8;
    case CType::String: case CType::Struct: return api.t_pointer;
    case CType::Decimal: return api.t_double;
    case CType::Pair: return const_cast<ffi_type*>(&api.t_pair);
    case CType::Int64: return api.t_sint64;
    default: return api.t_void;
  }
}

bool spelled_ci(Sym s, std::string_view text) {
  std::string_view sp = spelling(s);
  if (sp.size() != text.size()) return false;
  for (size_t i = 0; i < sp.size(); i++)
    if (char(tolower((unsigned char)sp[i])) != text[i]) return false;
  return true;
}

// The type of a spec entry's block; an unknown or missing name raises
// invalid-arg with the name (or, when the block names nothing, with `what`).
CType declared_type(const Value& blk, const char* what) {
  std::string name;
  if (!spec_type_name(blk, name)) raise_error(ErrorId::InvalidArg, what);
  CType t = ctype_of_name(name);
  if (t == CType::Unknown) raise_error(ErrorId::InvalidArg, name);
  return t;
}

// make routine! spec library name.
Value hook_make_routine(const Value& spec, const Value& library, const Value& fname) {
  if (library.type != TypeId::Library) raise_error(ErrorId::InvalidArg, "library!");
  if (spec.type != TypeId::Block) raise_error(ErrorId::InvalidArg, "routine!");
  LibraryRec* lib = library_of(library);
  if (lib->closed) raise_error(ErrorId::InvalidArg, "library!");
  std::string name = is_text(fname.type) ? std::string(text_of(fname))
                     : is_any_word(fname.type) ? std::string(spelling(fname.word.sym))
                                               : form_text(fname);
  if (name.empty() || name.find('\0') != std::string::npos) raise_error(ErrorId::CannotOpen, name);
  dlerror();
  void* entry = dlsym(lib->handle, name.c_str());
  if (dlerror() || !entry) raise_error(ErrorId::CannotOpen, name);
  const LibffiApi& api = need_libffi();

  FuncRec* r = gc_new<FuncRec>();
  r->is_routine = true;
  Rooted keep(make_native_value(r));
  RoutineDesc* d = gc_new<RoutineDesc>();
  r->routine_desc = d;
  r->spec = spec;
  d->library = library;
  d->entry = entry;
  Series* s = spec.ser.s;
  for (int64_t k = clamped_index(spec); k < s->length; k++) {
    const Value& v = s->values[k];
    bool typed = k + 1 < s->length && s->values[k + 1].type == TypeId::Block;
    if (v.type == TypeId::SetWord && spelled_ci(v.word.sym, "return")) {
      if (!typed) continue;
      const Value& blk = s->values[++k];
      std::string tname;
      if (!spec_type_name(blk, tname)) continue;   // an empty block declares no result
      d->result = declared_type(blk, "return");
      if (d->result == CType::Struct && remaining(blk) >= 2 && value_at(blk, 1)->type == TypeId::Block)
        d->result_template = struct_from_spec(*value_at(blk, 1));
      continue;
    }
    if (v.type != TypeId::Word && v.type != TypeId::LitWord) continue;
    // Every argument word needs a type: the evaluator and C must agree on
    // the count.
    if (!typed) raise_error(ErrorId::InvalidArg, spelling_cstr(v.word.sym));
    d->args.push_back(declared_type(s->values[++k], spelling_cstr(v.word.sym)));
    r->args.push_back({v.word.sym, ArgKind::Normal});
    if (r->args.size() > size_t(kMaxArgs)) raise_error(ErrorId::InvalidArg, "routine!");
  }
  r->nslots = int(r->args.size());
  r->normal_args = true;
  note_call_shape(r);
  for (CType t : d->args) d->arg_types.push_back(ffi_type_of(api, t));
  if (api.prep_cif(&d->cif, FFI_DEFAULT_ABI, unsigned(d->arg_types.size()), ffi_type_of(api, d->result),
                   d->arg_types.data()) != FFI_OK)
    raise_error(ErrorId::InvalidArg, "routine!");
  return keep.v;
}

// ---- calling --------------------------------------------------------------------

int64_t integer_arg(const Value& v) {
  switch (v.type) {
    case TypeId::Logic: return v.flag ? 1 : 0;
    case TypeId::Integer: case TypeId::Char: return v.i;
    case TypeId::Decimal: return saturating_int64(v.d);
    default: return 0;
  }
}

// Arguments up to this count live on the C++ stack during a call.
constexpr size_t kInlineArgs = 16;

// Text passed for a string argument: a string's characters from its index
// (clamped to the tail) without a copy when its series is NUL-terminated
// text; otherwise a copy kept in `temps`. `none` passes "".
const char* text_arg(const Value& v, std::vector<std::string>& temps, size_t most) {
  if (v.type == TypeId::None) return "";
  if (is_text(v.type)) {
    Series* s = v.ser.s;
    if (s->is_text() && s->bytes[s->length] == 0) return s->chars() + clamped_index(v);
    if (temps.capacity() < most) temps.reserve(most);   // no reallocation: the pointers stay valid
    temps.emplace_back(text_of(v));
    return temps.back().c_str();
  }
  if (temps.capacity() < most) temps.reserve(most);
  temps.emplace_back(form_text(v));
  return temps.back().c_str();
}

void call_routine_ffi(Value* out, FuncRec* r, Value* slots, int n) {
  auto* d = static_cast<RoutineDesc*>(r->routine_desc);
  if (!d) raise_error(ErrorId::NativeNotImplemented, "routine");
  if (library_of(d->library)->closed) raise_error(ErrorId::InvalidArg, "library!");
  const LibffiApi& api = need_libffi();
  size_t na = d->args.size();
  uint64_t inline_store[kInlineArgs];
  void* inline_ptrs[kInlineArgs];
  std::vector<uint64_t> big_store;
  std::vector<void*> big_ptrs;
  uint64_t* store = inline_store;
  void** ptrs = inline_ptrs;
  if (na > kInlineArgs) {
    big_store.resize(na);
    big_ptrs.resize(na);
    store = big_store.data();
    ptrs = big_ptrs.data();
  }
  std::vector<std::string> temps;
  bool structs = false;
  for (size_t k = 0; k < na; k++) {
    const Value& v = int(k) < n ? slots[k] : g_none_cell;
    uint64_t& cell = store[k];
    cell = 0;
    switch (d->args[k]) {
      case CType::Integer: case CType::Logic: {
        int32_t x = int32_t(uint32_t(integer_arg(v)));
        std::memcpy(&cell, &x, sizeof x);
        break;
      }
      case CType::Char: {
        uint8_t c = uint8_t(integer_arg(v));
        std::memcpy(&cell, &c, 1);
        break;
      }
      case CType::Bool: {
        uint8_t b = (v.type == TypeId::Decimal ? v.d != 0.0 : integer_arg(v) != 0) ? 1 : 0;
        std::memcpy(&cell, &b, 1);
        break;
      }
      case CType::Int64: {
        int64_t x = integer_arg(v);
        std::memcpy(&cell, &x, sizeof x);
        break;
      }
      case CType::Decimal: {
        double x = v.type == TypeId::Decimal ? v.d : v.type == TypeId::Integer ? double(v.i) : 0.0;
        std::memcpy(&cell, &x, sizeof x);
        break;
      }
      case CType::Pair: {
        int32_t xy[2] = {0, 0};
        if (v.type == TypeId::Pair) { xy[0] = int32_t(uint32_t(v.pair.x)); xy[1] = int32_t(uint32_t(v.pair.y)); }
        std::memcpy(&cell, xy, sizeof xy);
        break;
      }
      case CType::String: {
        const char* p = text_arg(v, temps, na);
        std::memcpy(&cell, &p, sizeof p);
        break;
      }
      case CType::Struct: {
        const uint8_t* p = nullptr;
        if (v.type == TypeId::Struct) {
          p = struct_of(v)->data.get();
          structs = true;
        } else if (v.type != TypeId::None) {
          raise_error(ErrorId::InvalidArg, "struct!");
        }
        std::memcpy(&cell, &p, sizeof p);
        break;
      }
      default: break;
    }
    ptrs[k] = &cell;
  }
  alignas(16) uint64_t ret[2] = {0, 0};
  api.call(&d->cif, FFI_FN(d->entry), ret, ptrs);
  if (structs)
    for (size_t k = 0; k < na && int(k) < n; k++)
      if (d->args[k] == CType::Struct && slots[k].type == TypeId::Struct) struct_touched_by_c(struct_of(slots[k]));
  switch (d->result) {
    case CType::Unknown: *out = make_unset(); return;
    case CType::Integer: *out = make_integer(int32_t(uint32_t(ret[0]))); return;
    case CType::Logic: *out = make_logic(uint32_t(ret[0]) != 0); return;
    case CType::Char: *out = make_char(uint8_t(ret[0])); return;
    case CType::Bool: *out = make_logic(uint8_t(ret[0]) != 0); return;
    case CType::Int64: *out = make_integer(int64_t(ret[0])); return;
    case CType::Decimal: {
      double x;
      std::memcpy(&x, ret, sizeof x);
      *out = make_decimal(x);
      return;
    }
    case CType::Pair: {
      int32_t xy[2];
      std::memcpy(xy, ret, sizeof xy);
      *out = make_pair(xy[0], xy[1]);
      return;
    }
    case CType::String: {
      const char* p = reinterpret_cast<const char*>(uintptr_t(ret[0]));
      *out = p ? make_string(p) : make_none();
      return;
    }
    case CType::Struct: {
      const void* p = reinterpret_cast<const void*>(uintptr_t(ret[0]));
      StructRec* t = d->result_template;
      if (!t || !p) { *out = make_none(); return; }
      std::memcpy(t->data.get(), p, size_t(t->size));
      struct_touched_by_c(t);
      *out = make_struct_value(t);
      return;
    }
  }
  *out = make_none();
}

}  // namespace

void routine_install_hooks() { g_foreign.make_routine = hook_make_routine; }

void ffi_init() {
  g_routine_caller = call_routine_ffi;
  struct_install_hooks();
  library_install_hooks();
  routine_install_hooks();
}

}  // namespace nv
