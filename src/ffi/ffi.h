// Foreign functions: libraries (load/library, free), routines (make routine!,
// calls through libffi) and structs (make struct!, fields, ordinals, mold).
#pragma once

namespace nv {

// Installs the routine caller in the evaluator and the struct, library and
// routine hooks of core/foreign.h (start-up).
void ffi_init();

}  // namespace nv
