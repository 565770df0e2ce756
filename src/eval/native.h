// The native calling convention and the native table.
//
// A native's routine receives the result cell (preset to none; whatever it
// holds at return is the call's result), its argument slots and the slot
// count. The slots are the plain arguments in spec order, then per refinement
// of the native's *current* spec (the boot block's fuller list) a flag slot
// (true when given, else none) followed by that refinement's argument slots.
//
// Natives are grouped one file per group, e.g. natives/series.cpp; each file
// ends with its registration table:
//
//     static const NativeRow rows[] = {{"append", "series value", series_append}, ...};
//     extern const NativeGroup natives_series = {rows, std::size(rows)};
//
// and the group is listed once in boot/native_groups.cpp, which hands the
// list to native_table_init() at start-up.
//
// Names: native `foo-bar` of group `series` is the C++ function
// `series_foo_bar`: the group, an underscore, then the native's name with
// each `-` written `_`, a final `?` written `_q`, `!` `_x` and `~` `_t`
// (`equal?` is compare_equal_q, `and~` math_and_t). A routine that serves
// several natives is named by the group and what it does (construct_to_type,
// control_answer_none), and the rows show which natives use it.
//
// The argument and result slots are on the evaluator's data stack, so a native
// may keep values there while it evaluates script code (see gc.h for the rule).
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "core/error.h"
#include "core/value.h"
#include "eval/function.h"

namespace nv {

// The refinements a routine reads, by name (see "refinements by name" below).
struct RefList {
  const char* const* names = nullptr;
  int count = 0;
};

struct NativeRow {
  const char* name;
  const char* spec;      // argument spec as NUVIK text
  NativeFn fn;
  RefList refs = {};     // the refinements the routine reads
};
struct NativeGroup {
  const NativeRow* rows;
  size_t count;
};

#define NV_NATIVE(fname) void fname([[maybe_unused]] ::nv::Value& out, [[maybe_unused]] ::nv::Value* args, [[maybe_unused]] int nargs)

// Builds the table from the groups' rows, in the order given (start-up calls
// it once, before anything looks a native up).
void native_table_init(std::span<const NativeGroup* const> groups);
// The assembled table, in group order. Index = first row with that exact name.
// Name and spec view the rows' static text (no copies).
struct NativeEntry { std::string_view name; std::string_view spec; NativeFn fn; RefList refs; };
const std::vector<NativeEntry>& native_table();
int native_index(std::string_view name);

// Unoptimised builds (debug, sanitizer) check the native table and the
// native specs at start-up and stop with the problems on standard error;
// the unit tests run the same checks in every build.
#if !defined(__OPTIMIZE__) && !defined(NDEBUG)
#define NV_STARTUP_CHECKS 1
#else
#define NV_STARTUP_CHECKS 0
#endif

// What is wrong with the table, one line per fault (a name registered twice,
// one routine given different refinement lists by two rows); empty when sound.
std::vector<std::string> native_table_problems();
// The same checks over other groups (tests).
std::vector<std::string> native_table_problems(std::span<const NativeGroup* const> groups);
// Writes the lines to standard error and aborts when there are any.
void fail_when_unsound(const std::vector<std::string>& problems);
// Refinements a routine reads that a spec its native may be called with
// lacks: the spec that `boot` declares for the native (`name: native [...]`
// anywhere in it), and its row's spec unless the boot block declares the
// native and the row names no refinements. One line per missing name.
std::vector<std::string> native_spec_problems(const Value& boot);

// The record of the native whose routine is running.
extern FuncRec* g_current_native;

// ---- argument helpers -------------------------------------------------------

// Slot i, or a none cell when the native was called with fewer slots.
extern const Value g_none_cell;
inline const Value& arg(Value* args, int nargs, int i) { return i < nargs ? args[i] : g_none_cell; }

// ---- refinements by name ----------------------------------------------------
//
// A routine that reads refinements declares their names beside it, and its
// row names the list:
//
//     constexpr RefNames kFindRefs{"part", "only", "case"};
//     static NV_NATIVE(series_find) {
//       Refs ref(args, nargs);
//       bool only = ref.given(kFindRefs["only"]);   // a name not in the list does not compile
//       const Value& len = ref.arg(kFindRefs["part"]);   // the refinement's first argument
//     ...
//     {"find", "series value /part range /only /case", series_find, kFindRefs},
//
// When a spec is attached to a native's record (at registration, and when the
// boot block's `name: native [...]` names a row), the flag slot of each
// declared name in that spec (ignoring case) is computed once and kept in the
// record (FuncRec::named_slots, -1 when the spec lacks it); a call reads it
// from the running native's record. native_spec_problems() checks that every
// declared name is in the spec its native is called with.

template <size_t N>
struct RefNames {
  static_assert(N <= size_t(kMaxNamedRefs), "raise kMaxNamedRefs");
  const char* names[N];
  // The index of `name` in the list; a name that is not there does not compile.
  consteval int operator[](std::string_view name) const {
    for (size_t k = 0; k < N; k++)
      if (std::string_view(names[k]) == name) return int(k);
    throw "this routine does not declare that refinement";
  }
  constexpr operator RefList() const { return {names, int(N)}; }
};
template <class... T>
RefNames(T...) -> RefNames<sizeof...(T)>;

// The declared refinements of the running native's call.
class Refs {
 public:
  Refs(Value* args, int nargs)
      : args_(args), nargs_(nargs), slots_(g_current_native ? g_current_native->named_slots : kNoSlots) {}
  // True when refinement k of the list was given.
  bool given(int k) const {
    int s = slots_[k];
    return s >= 0 && s < nargs_ && is_true(args_[s]);
  }
  // Argument j of refinement k (none when the call has no such slot).
  const Value& arg(int k, int j = 0) const {
    int s = slots_[k];
    return s >= 0 ? nv::arg(args_, nargs_, s + 1 + j) : g_none_cell;
  }
  // Argument j of refinement k when it was given, else null.
  const Value* arg_if_given(int k, int j = 0) const {
    int s = slots_[k];
    return given(k) && s + 1 + j < nargs_ ? &args_[s + 1 + j] : nullptr;
  }

 private:
  static const int16_t kNoSlots[kMaxNamedRefs];
  Value* args_;
  int nargs_;
  const int16_t* slots_;
};

// Computes r->named_slots from r's spec and its row's declared refinements
// (after the spec, the routine or the row of the record changed).
void resolve_named_slots(FuncRec* r);

}  // namespace nv
