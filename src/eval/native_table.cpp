// The native table: the registration rows of the groups start-up hands over
// (boot/native_groups.cpp), in their order, with an index by name.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>
#include "core/symbols.h"
#include "eval/eval_internal.h"
#include "eval/native.h"

namespace nv {

namespace {

uint32_t name_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// The rows (views of the groups' static text, one allocation) and an
// open-addressed index of first rows by name: slot = row + 1, 0 when empty.
struct Table {
  std::vector<NativeEntry> rows;
  std::vector<uint32_t> slots;
  uint32_t mask = 0;
  Table() = default;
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
        if (rows[slots[i] - 1].name == rows[k].name) break;   // a later row of the same name
      }
    }
  }
  int find(std::string_view name) const {
    if (slots.empty()) return -1;
    for (uint32_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots[i];
      if (s == 0) return -1;
      if (rows[s - 1].name == name) return int(s - 1);
    }
  }
};
Table& table() {
  static Table t;
  return t;
}
}  // namespace

void native_table_init(std::span<const NativeGroup* const> groups) { table() = Table(groups); }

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
