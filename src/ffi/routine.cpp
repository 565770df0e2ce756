// Calls of foreign routines. Libraries and routines are not available in this
// build yet: calling a routine raises "native-not-implemented".
#include "ffi/ffi.h"
#include "core/error.h"
#include "eval/eval_internal.h"

namespace nv {

static void ffi_call_routine(Value* out, FuncRec* r, Value* slots, int n) {
  raise_error(ErrorId::NativeNotImplemented, "routine");
}

void ffi_init() { g_routine_caller = ffi_call_routine; }

}  // namespace nv
