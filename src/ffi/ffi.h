// Foreign functions: libraries, routines and structs (a stub so far).
#pragma once

namespace nv {

// Installs the routine caller in the evaluator (start-up).
void ffi_init();

}  // namespace nv
