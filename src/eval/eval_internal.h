// Evaluator pieces shared between eval.cpp, path.cpp and the control natives.
#pragma once
#include "core/value.h"
#include "eval/function.h"

namespace nv {

// True in a build configured with -DNUVIK_PLAIN_WALK=ON: every fast path of
// the evaluator is off and only the plain walk runs (the reference the
// differential test compares the normal build with).
#ifdef NUVIK_PLAIN_WALK
inline constexpr bool kPlainWalk = true;
#else
inline constexpr bool kPlainWalk = false;
#endif

// Paths (path.cpp). out must be a data-stack cell.
void eval_path(Value* out, const Value& path, const Value& blk, int64_t& i);
void get_path(Value* out, const Value& path);
void set_path(Value* out, const Value& path, const Value& blk, int64_t& i);

// Applies the callable held in the stack cell fcell with arguments taken from
// blk at i, with refinements named by a path.
void apply_from_block(Value* out, Value* fcell, const Value& blk, int64_t& i, const Sym* refs, int nrefs);
// Foreign routines: the caller the ffi layer installs at start-up
// (ffi_init); calling a routine without one raises "native-not-implemented".
using RoutineCaller = void (*)(Value* out, FuncRec* r, Value* slots, int n);
extern RoutineCaller g_routine_caller;
void call_routine(Value* out, FuncRec* r, Value* slots, int n);
// The routines of `do` and `make`, which collect their arguments themselves.
NativeFn native_do_fn();
NativeFn native_make_fn();
// Ctrl-C: the evaluator stops at its next safe point.
void eval_request_interrupt();
// Whether a Ctrl-C came since the last call (the request is dropped).
bool eval_take_interrupt();
// Whether a Ctrl-C waits for the next safe point (blocking natives poll it).
bool eval_interrupt_pending();

}  // namespace nv
