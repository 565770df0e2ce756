// libffi, opened with dlopen on the first `make routine!` so that start-up
// binds no library for it: its functions and its type descriptions (exported
// data) are looked up by name. Only the header's types and constants are used
// at build time.
#pragma once
#include <ffi.h>

namespace nv {

struct LibffiApi {
  bool ok = false;
  ffi_status (*prep_cif)(ffi_cif*, ffi_abi, unsigned, ffi_type*, ffi_type**) = nullptr;
  void (*call)(ffi_cif*, void (*)(void), void*, void**) = nullptr;
  ffi_type* t_void = nullptr;
  ffi_type* t_uint8 = nullptr;
  ffi_type* t_sint32 = nullptr;
  ffi_type* t_sint64 = nullptr;
  ffi_type* t_pointer = nullptr;
  ffi_type* t_double = nullptr;
  // struct { int32 x, y; }: how pairs pass by value.
  ffi_type t_pair{};
  ffi_type* pair_elements[3] = {nullptr, nullptr, nullptr};
};

// The API, opening the library on first use; raises cannot-open with the
// library's name when it cannot be had.
const LibffiApi& need_libffi();

}  // namespace nv
