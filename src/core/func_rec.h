// Function records: the record behind function!, native! and routine! values
// (parsed spec, flags, native routine, frame). Made and called by eval/.
#pragma once
#include <cstdint>
#include <vector>
#include "core/gc.h"
#include "core/value.h"

namespace nv {

struct Value;
using NativeFn = void (*)(Value& out, Value* args, int nargs);

// Natives whose common case the evaluator computes inline, with the answer
// the native gives: the integer-with-integer case of the arithmetic and
// comparison natives (wrapping 64-bit arithmetic, signed order), and the
// branch of `if`, `either` and `unless` and the loop of `while` when they are
// blocks.
enum class FastOp : uint8_t {
  None, Add, Subtract, Multiply, Remainder, Lesser, Greater, LesserEq, GreaterEq, Equal, NotEqual,
  If, Either, Unless, While
};

enum class ArgKind : uint8_t { Normal = 0, Quoted = 1, Get = 2 };

struct Param { Sym name; ArgKind kind; };
struct Refinement {
  Sym name;
  int first_arg;   // into ref_args
  int nargs;
  int slot = 0;    // the flag's slot: plain args, then each earlier refinement's flag and args
};

// Limits of a record; spec words beyond them are ignored.
constexpr int kMaxArgs = 255, kMaxRefinements = 64, kMaxRefArgs = 256, kMaxLocals = 255;
constexpr int kMaxSlots = 500;
// Refinements one native routine may read by name (see eval/native.h).
constexpr int kMaxNamedRefs = 16;

struct FuncRec final : GcObject {
  Sym name = 0;                 // 0: unnamed
  bool has_name = false;
  Context* def_ctx = nullptr;
  Context* frame = nullptr;
  Value spec, body;
  bool is_native = false, infix = false, is_routine = false;
  int native_index = -1;
  NativeFn fn = nullptr;
  FastOp fast = FastOp::None;   // set with fn by set_native_fn()
  bool own_args = false;        // do and make: the routine collects its arguments (set with fn)
  GcObject* routine_desc = nullptr;   // routines: the ffi layer's description of the C function
  std::vector<Param> args;
  std::vector<Refinement> refs;
  std::vector<Param> ref_args;
  std::vector<Sym> locals;
  int nslots = 0;               // args + sum(1 + ref nargs), at most kMaxSlots
  bool normal_args = false;     // every plain argument evaluated, none quoted (set by parse_spec)
  bool branch_call = false;     // if, either or unless with the native's own argument shape (see note_call_shape)
  // Natives: the flag slot of each refinement the routine reads by name, in
  // the order its row declares them; -1 when the spec lacks it.
  int16_t named_slots[kMaxNamedRefs] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  FuncRec();
  void trace(Marker& m) override;
  // Slot of refinement r's flag.
  int ref_slot(int r) const { return refs[size_t(r)].slot; }
  // Index of the refinement spelled `s` (exact), or -1.
  int find_ref(Sym s) const;
  int find_ref_ci(Sym s) const;   // ignoring case
};

}  // namespace nv
