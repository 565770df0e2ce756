// Pieces shared by the files of the ffi layer: C type codes, the library and
// struct records.
//
// Types of struct fields, routine arguments and results are named in specs
// ("int", "string", "double" ...) and map to one code each. Sizes are those of
// x86-64 Linux: strings and struct references are pointers (8 bytes); `long`,
// `int64`, `pointer` and `handle` are 8-byte integers; `bool` is a one-byte C
// bool, while `logic` stays a 4-byte int; `float` names a double.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "core/gc.h"
#include "core/value.h"

namespace nv {

enum class CType : uint8_t {
  Unknown = 0,
  Integer = 1,   // int32
  Char = 2,      // uint8
  Logic = 3,     // int32 holding 0 or 1
  String = 4,    // char*
  Struct = 5,    // pointer to a struct's bytes (or an inline nested struct in a field)
  Decimal = 6,   // double
  Pair = 7,      // struct { int32 x, y; } by value
  Int64 = 8,     // long, int64, pointer, handle
  Bool = 9,      // C bool (one byte)
};

// The code of a type name (ignoring case); Unknown when it names none.
CType ctype_of_name(std::string_view name);
// The type name of a spec entry's block: the text of its first value (a
// string's text, a word's spelling, a datatype's name, "struct!" for a
// struct value). False when the block is empty or starts with anything else.
bool spec_type_name(const Value& block, std::string& name);

// ---- libraries ----------------------------------------------------------------

// An opened library. `free` closes it once; the collector never does (a
// library may still be in use by pointers C holds, and closing a library the
// interpreter opened for itself would unload it under its feet).
struct LibraryRec final : GcObject {
  void* handle = nullptr;
  std::string name;
  bool closed = false;
  LibraryRec() : GcObject(GcKind::Handle) {}
  void trace(Marker&) override {}
};

inline LibraryRec* library_of(const Value& v) { return static_cast<LibraryRec*>(v.gc); }

// ---- structs ------------------------------------------------------------------

// A block of memory with named, typed fields. Offsets are packed (the
// running sum of the sizes, no padding), as scripts lay them out; the buffer
// is nevertheless large enough for the naturally aligned layout of the same
// fields, so a C function that writes the struct as its compiler lays it out
// stays inside it.
struct StructRec final : GcObject {
  struct Field {
    Sym name;
    std::string type_text;   // as written, "integer!" when the block named none
    CType kind;
    bool inline_nested;      // a nested struct laid out in place (read and written as an integer)
    int64_t offset, size;
  };
  std::vector<Field> fields;
  int64_t size = 0;                          // packed size: what `third` answers
  size_t capacity = 0;                       // bytes of the buffer (>= size, zero-filled)
  std::unique_ptr<uint8_t[]> data;
  std::vector<std::unique_ptr<char[]>> owned;   // string fields: the copy the field points at
  std::vector<Value> refs;                   // struct-reference fields: the struct stored
  // String fields whose pointer came from a binary initialiser: never
  // followed by the interpreter until C may have written the field.
  std::vector<uint8_t> from_script;

  StructRec() : GcObject(GcKind::Handle) {}
  void trace(Marker& m) override { m.mark_values(refs.data(), refs.size()); }
  size_t extra_bytes() const override { return capacity; }
  int find(Sym name) const;   // field index, ignoring case; -1 when none
};

inline StructRec* struct_of(const Value& v) { return static_cast<StructRec*>(v.gc); }
inline Value make_struct_value(StructRec* s) { return make_cell(TypeId::Struct, uint64_t(uintptr_t(s))); }

// A new struct laid out from a spec block (raises invalid-arg "struct!" on a
// spec that is not a block, too deep or too large, and invalid-arg with the
// name on an unknown type name).
StructRec* struct_from_spec(const Value& spec);
// Reads field k as a value; writes a value into field k.
Value struct_read(StructRec* s, size_t k);
void struct_write(StructRec* s, size_t k, const Value& v);
// C may have written the struct (it was passed to a call, or a result was
// copied into it): its string fields are read again from what they hold.
void struct_touched_by_c(StructRec* s);

// Decimal to integer conversions that saturate (NaN gives 0).
int64_t saturating_int64(double d);

// Install the hooks of core/foreign.h that structs (struct.cpp), libraries
// (library.cpp) and routines (routine.cpp) answer.
void struct_install_hooks();
void library_install_hooks();
void routine_install_hooks();

}  // namespace nv
