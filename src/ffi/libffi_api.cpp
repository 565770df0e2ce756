// Opening libffi and resolving what the routine caller uses of it.
#include "ffi/libffi_api.h"
#include <dlfcn.h>
#include "core/error.h"

namespace nv {

namespace {

constexpr const char* kLibffi = "libffi.so.8";

template <class F>
bool resolve(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

bool resolve_type(void* lib, ffi_type*& t, const char* name) {
  t = static_cast<ffi_type*>(dlsym(lib, name));
  return t != nullptr;
}

}  // namespace

const LibffiApi& need_libffi() {
  static LibffiApi api;
  static bool tried = false;
  // tried is set before the dlopen, so a failed open or lookup is never retried: every later call
  // finds api.ok false and raises cannot-open again.
  if (!tried) {
    tried = true;
    if (void* lib = dlopen(kLibffi, RTLD_NOW | RTLD_LOCAL)) {
      // The &= chain still looks up every later name after a miss, but ok ends false if any one of
      // them is missing.
      bool ok = resolve(lib, api.prep_cif, "ffi_prep_cif");
      ok &= resolve(lib, api.call, "ffi_call");
      ok &= resolve_type(lib, api.t_void, "ffi_type_void");
      ok &= resolve_type(lib, api.t_uint8, "ffi_type_uint8");
      ok &= resolve_type(lib, api.t_sint32, "ffi_type_sint32");
      ok &= resolve_type(lib, api.t_sint64, "ffi_type_sint64");
      ok &= resolve_type(lib, api.t_pointer, "ffi_type_pointer");
      ok &= resolve_type(lib, api.t_double, "ffi_type_double");
      if (ok) {
        // pair_elements[2] stays null, which ends the element list libffi reads for the pair
        // struct.
        api.pair_elements[0] = api.t_sint32;
        api.pair_elements[1] = api.t_sint32;
        api.t_pair.type = FFI_TYPE_STRUCT;
        api.t_pair.elements = api.pair_elements;   // size and alignment: filled by the first prep_cif
      }
      api.ok = ok;
    }
  }
  if (!api.ok) raise_error(ErrorId::CannotOpen, kLibffi);
  return api;
}

}  // namespace nv
