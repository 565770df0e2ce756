// The hooks through which the lower layers reach struct! and library! values
// (filled by the ffi layer at start-up).
#include "core/foreign.h"

namespace nv {

ForeignHooks g_foreign;

}  // namespace nv
