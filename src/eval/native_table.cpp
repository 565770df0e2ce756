// The native table: every group's registration rows, in a fixed order.
#include <unordered_map>
#include <utility>
#include <vector>
#include "core/symbols.h"
#include "eval/eval_internal.h"
#include "eval/native.h"

namespace nv {

// One line per group of natives.
extern const NativeGroup natives_control, natives_function, natives_mold, natives_load,
    natives_math, natives_compare, natives_construct, natives_series, natives_bitset,
    natives_reflect, natives_parse, natives_dates, natives_files, natives_ports,
    natives_encode, natives_net;

static const NativeGroup* const kGroups[] = {
    &natives_control, &natives_function, &natives_mold, &natives_load,
    &natives_math, &natives_compare, &natives_construct,
    &natives_series, &natives_bitset, &natives_reflect,
    &natives_parse, &natives_dates, &natives_files, &natives_ports,
    &natives_encode, &natives_net,
};

namespace {
struct Table {
  std::vector<NativeEntry> rows;
  std::unordered_map<std::string_view, int> first;
  Table() {
    for (const NativeGroup* g : kGroups)
      for (size_t k = 0; k < g->count; k++) rows.push_back({g->rows[k].name, g->rows[k].spec, g->rows[k].fn});
    for (size_t k = 0; k < rows.size(); k++) first.emplace(rows[k].name, int(k));
  }
};
const Table& table() {
  static Table t;
  return t;
}
const Value kNoneCell = make_none();
}  // namespace

const std::vector<NativeEntry>& native_table() { return table().rows; }

int native_index(std::string_view name) {
  auto it = table().first.find(name);
  return it == table().first.end() ? -1 : it->second;
}

const Value& arg(Value* args, int nargs, int i) { return i < nargs ? args[i] : kNoneCell; }

NativeFn native_make_fn() {
  static NativeFn fn = [] {
    int i = native_index("make");
    return i < 0 ? NativeFn(nullptr) : native_table()[size_t(i)].fn;
  }();
  return fn;
}

void set_native_fn(FuncRec* r, NativeFn fn) {
  static const std::pair<const char*, FastOp> kFast[] = {
      {"add", FastOp::Add},           {"subtract", FastOp::Subtract},
      {"multiply", FastOp::Multiply}, {"remainder", FastOp::Remainder},
      {"lesser?", FastOp::Lesser},
      {"greater?", FastOp::Greater},  {"lesser-or-equal?", FastOp::LesserEq},
      {"greater-or-equal?", FastOp::GreaterEq}, {"equal?", FastOp::Equal},
      {"not-equal?", FastOp::NotEqual},
  };
  static const std::vector<std::pair<NativeFn, FastOp>> by_fn = [] {
    std::vector<std::pair<NativeFn, FastOp>> v;
    for (auto& [name, op] : kFast) {
      int i = native_index(name);
      if (i >= 0) v.push_back({native_table()[size_t(i)].fn, op});
    }
    return v;
  }();
  r->fn = fn;
  r->fast = FastOp::None;
  for (auto& [f, op] : by_fn)
    if (f == fn) r->fast = op;
}

int refinement_slot(const char* name) {
  FuncRec* r = g_current_native;
  if (!r) return -1;
  int k = r->find_ref_ci(intern(name));
  return k < 0 ? -1 : r->ref_slot(k);
}

}  // namespace nv
