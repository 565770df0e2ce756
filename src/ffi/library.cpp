// library! values: opening a library by name (load/library) and `free`.
#include <dlfcn.h>
#include <string>
#include "core/error.h"
#include "core/foreign.h"
#include "core/series.h"
#include "eval/native.h"
#include "ffi/ffi_internal.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// Longest name tried (the name given, or with ".so" or "lib" added).
constexpr size_t kMaxLibraryName = 511;

void* open_handle(const std::string& name) {
  if (name.size() > kMaxLibraryName) return nullptr;
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The name as given; when that fails and it holds no ".", NAME.so and then
// libNAME.so. An empty name (which would open the interpreter itself) and a
// name holding a zero byte open nothing.
Value hook_open_library(const Value& name) {
  std::string text = is_text(name.type) ? std::string(text_of(name)) : form_text(name);
  if (text.empty() || text.find('\0') != std::string::npos) raise_error(ErrorId::CannotOpen, text);
  void* h = open_handle(text);
  if (!h && text.find('.') == std::string::npos) {
    h = open_handle(text + ".so");
    if (!h) h = open_handle("lib" + text + ".so");
  }
  if (!h) raise_error(ErrorId::CannotOpen, text);
  LibraryRec* lib = gc_new<LibraryRec>();
  lib->handle = h;
  lib->name = text;
  return make_cell(TypeId::Library, uint64_t(uintptr_t(lib)));
}

}  // namespace

void library_install_hooks() { g_foreign.open_library = hook_open_library; }

// ---- natives --------------------------------------------------------------------

// free: closes a library once (every copy of the value sees it closed, and
// routines made from it refuse to run); anything else is left alone.
static NV_NATIVE(ffi_free) {
  const Value& v = arg(args, nargs, 0);
  if (v.type == TypeId::Library) {
    LibraryRec* lib = library_of(v);
    if (!lib->closed) {
      dlclose(lib->handle);
      lib->handle = nullptr;
      lib->closed = true;
    }
  }
  out = make_none();
}

static const NativeRow rows[] = {
    {"free", "value", ffi_free},
};
extern const NativeGroup natives_ffi = {rows, std::size(rows)};

}  // namespace nv
