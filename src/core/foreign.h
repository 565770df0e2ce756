// Struct and library values as the layers below the ffi layer meet them.
//
// Only the ffi layer (src/ffi) makes library!, routine! and struct! values.
// At start-up (ffi_init) it fills these hooks, through which `make`,
// `load/library`, paths, ordinals and molding reach those values; code that
// holds such a value can therefore count on the hooks being set. Before that
// (or in a program without the ffi layer) they are null.
#pragma once
#include <cstdint>
#include <string>
#include "core/value.h"

namespace nv {

struct ForeignHooks {
  // make struct! spec init: a struct! value (raises on a bad spec).
  Value (*make_struct)(const Value& spec, const Value& init) = nullptr;
  // make routine! spec library name: a routine! value.
  Value (*make_routine)(const Value& spec, const Value& library, const Value& name) = nullptr;
  // load/library: the library! value of the library named by the text.
  Value (*open_library)(const Value& name) = nullptr;
  // A struct's field, by name ignoring case; false when it has none so named.
  bool (*struct_get)(const Value& st, Sym name, Value& out) = nullptr;
  bool (*struct_set)(const Value& st, Sym name, const Value& v) = nullptr;
  // pick n of a struct: 1 its field names, 2 its field values, 3 a copy of
  // its bytes; none for any other n.
  Value (*struct_pick)(const Value& st, int64_t n) = nullptr;
  // The field list as a struct molds it: "a [char] b [integer!]".
  std::string (*struct_spec_text)(const Value& st) = nullptr;
};
extern ForeignHooks g_foreign;

}  // namespace nv
