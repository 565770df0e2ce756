// Calls of foreign routines. Libraries and routines are not available in this
// build yet: calling a routine raises "native-not-implemented".
#include "core/error.h"
#include "eval/eval_internal.h"

namespace nv {

void call_routine(Value* out, FuncRec* r, Value* slots, int n) {
  raise_error(ErrorId::NativeNotImplemented, "routine");
}

}  // namespace nv
