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
// list to native_table_init() at start-up. A native `foo-bar` of
// group `series` is the C++ function `series_foo_bar`.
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

struct NativeRow {
  const char* name;
  const char* spec;      // argument spec as NUVIK text
  NativeFn fn;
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
struct NativeEntry { std::string_view name; std::string_view spec; NativeFn fn; };
const std::vector<NativeEntry>& native_table();
int native_index(std::string_view name);

// The record of the native whose routine is running.
extern FuncRec* g_current_native;

// ---- argument helpers -------------------------------------------------------

// Slot i, or a none cell when the native was called with fewer slots.
extern const Value g_none_cell;
inline const Value& arg(Value* args, int nargs, int i) { return i < nargs ? args[i] : g_none_cell; }
// True when slot i exists and is truthy (a refinement flag).
inline bool ref_given(Value* args, int nargs, int i) { return i < nargs && is_true(args[i]); }
// The flag slot of the current native's refinement named `name`, or -1.
int refinement_slot(const char* name);
inline bool ref_named(Value* args, int nargs, const char* name) {
  int s = refinement_slot(name);
  return s >= 0 && ref_given(args, nargs, s);
}

}  // namespace nv
