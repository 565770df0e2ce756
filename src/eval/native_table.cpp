// The native table: every group's registration rows, in a fixed order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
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

uint32_t name_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// The rows (views of the groups' static text, one allocation) and an
// open-addressed index of first rows by name: slot = row + 1, 0 when empty.
// A name registered twice is kept in `problems` (its later row is never found).
struct Table {
  std::vector<NativeEntry> rows;
  std::vector<uint32_t> slots;
  uint32_t mask = 0;
  std::vector<std::string> problems;
  explicit Table(std::span<const NativeGroup* const> groups) {
    size_t n = 0;
    for (const NativeGroup* g : groups) n += g->count;
    rows.reserve(n);
    for (const NativeGroup* g : groups)
      for (size_t k = 0; k < g->count; k++) rows.push_back({g->rows[k].name, g->rows[k].spec, g->rows[k].fn});
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots.assign(cap, 0);
    mask = uint32_t(cap - 1);
    for (size_t k = 0; k < n; k++) {
      uint32_t i = name_hash(rows[k].name) & mask;
      for (;; i = (i + 1) & mask) {
        if (slots[i] == 0) { slots[i] = uint32_t(k + 1); break; }
        if (rows[slots[i] - 1].name == rows[k].name) {
          problems.push_back("native " + std::string(rows[k].name) + " registered twice");
          break;
        }
      }
    }
  }
  int find(std::string_view name) const {
    for (uint32_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots[i];
      if (s == 0) return -1;
      if (rows[s - 1].name == name) return int(s - 1);
    }
  }
};
const Table& table() {
  static const Table t = [] {
    Table built(kGroups);
    fail_when_unsound(built.problems);
    return built;
  }();
  return t;
}
}  // namespace

void fail_when_unsound(const std::vector<std::string>& problems) {
#ifndef NDEBUG
  if (problems.empty()) return;
  for (const std::string& p : problems) fprintf(stderr, "** native table: %s\n", p.c_str());
  abort();
#else
  (void)problems;
#endif
}

std::vector<std::string> native_table_problems(std::span<const NativeGroup* const> groups) {
  return Table(groups).problems;
}

std::vector<std::string> native_table_problems() { return table().problems; }

const Value g_none_cell = make_none();

const std::vector<NativeEntry>& native_table() { return table().rows; }

int native_index(std::string_view name) { return table().find(name); }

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
      {"if", FastOp::If},             {"either", FastOp::Either},
      {"unless", FastOp::Unless},     {"while", FastOp::While},
  };
  struct ByFn {
    NativeFn fn[std::size(kFast)];
    FastOp op[std::size(kFast)];
    size_t n = 0;
  };
  static const ByFn by_fn = [] {
    ByFn b{};
    for (auto& [name, op] : kFast) {
      int i = native_index(name);
      if (i >= 0) { b.fn[b.n] = native_table()[size_t(i)].fn; b.op[b.n] = op; b.n++; }
    }
    return b;
  }();
  r->fn = fn;
  r->own_args = fn && (fn == native_do_fn() || fn == native_make_fn());
  r->fast = FastOp::None;
  for (size_t k = 0; k < by_fn.n; k++)
    if (by_fn.fn[k] == fn) r->fast = by_fn.op[k];
  note_call_shape(r);
}

int refinement_slot(const char* name) {
  FuncRec* r = g_current_native;
  if (!r) return -1;
  int k = r->find_ref_ci(intern(name));
  return k < 0 ? -1 : r->ref_slot(k);
}

}  // namespace nv
