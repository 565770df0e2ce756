// The native table: the registration rows of the groups start-up hands over
// (boot/native_groups.cpp), in their order, with an index by name.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include "core/series.h"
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
// A name registered twice is kept in `problems` (its later row is never found).
struct Table {
  std::vector<NativeEntry> rows;
  std::vector<uint32_t> slots;
  uint32_t mask = 0;
  std::vector<std::string> problems;
  Table() = default;
  explicit Table(std::span<const NativeGroup* const> groups) {
    size_t n = 0;
    for (const NativeGroup* g : groups) n += g->count;
    rows.reserve(n);
    for (const NativeGroup* g : groups)
      for (size_t k = 0; k < g->count; k++) rows.push_back({g->rows[k].name, g->rows[k].spec, g->rows[k].fn, g->rows[k].refs});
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
  // All problems: the duplicates found while indexing, and routines that
  // two rows give different lists of refinements (one routine reads one list).
  std::vector<std::string> all_problems() const {
    std::vector<std::string> out = problems;
    std::vector<size_t> order(rows.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return std::less<>()(reinterpret_cast<void*>(rows[a].fn), reinterpret_cast<void*>(rows[b].fn));
    });
    for (size_t k = 1; k < order.size(); k++) {
      const NativeEntry &a = rows[order[k - 1]], &b = rows[order[k]];
      if (a.fn == b.fn && !same_list(a.refs, b.refs))
        out.push_back("natives " + std::string(a.name) + " and " + std::string(b.name) +
                      " share a routine but declare different refinements");
    }
    return out;
  }
  static bool same_list(const RefList& a, const RefList& b) {
    if (a.count != b.count) return false;
    for (int k = 0; k < a.count; k++)
      if (std::string_view(a.names[k]) != b.names[k]) return false;
    return true;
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

void native_table_init(std::span<const NativeGroup* const> groups) {
  table() = Table(groups);
#if NV_STARTUP_CHECKS
  fail_when_unsound(table().all_problems());
#endif
}

void fail_when_unsound(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  for (const std::string& p : problems) fprintf(stderr, "** native table: %s\n", p.c_str());
  abort();
}

std::vector<std::string> native_table_problems(std::span<const NativeGroup* const> groups) {
  return Table(groups).all_problems();
}

std::vector<std::string> native_table_problems() { return table().all_problems(); }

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
  resolve_named_slots(r);
}

const int16_t Refs::kNoSlots[kMaxNamedRefs] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1};

// Only the first `count` slots are ever read, by the row's own routine; a
// record without a row never runs its routine.
void resolve_named_slots(FuncRec* r) {
  if (!r->is_native || r->native_index < 0) return;
  const RefList& list = native_table()[size_t(r->native_index)].refs;
  for (int k = 0; k < list.count; k++) {
    int i = r->find_ref_ci(intern(list.names[k]));
    r->named_slots[k] = int16_t(i < 0 ? -1 : r->ref_slot(i));
  }
}

namespace {

bool same_spelling_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (tolower(uint8_t(a[k])) != tolower(uint8_t(b[k]))) return false;
  return true;
}

// The refinement spellings of a spec: refinement! values of a block, or the
// "/name" words of a row's text.
std::vector<std::string_view> spec_refinements(const Value& spec) {
  std::vector<std::string_view> out;
  if (spec.type != TypeId::Block) return out;
  Series* s = spec.ser.s;
  for (int64_t i = 0; i < s->length; i++)
    if (s->values[i].type == TypeId::Refinement) out.push_back(spelling(s->values[i].word.sym));
  return out;
}
std::vector<std::string_view> spec_refinements(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i + 1 && text[i] == '/') out.push_back(text.substr(i + 1, j - i - 1));
    i = j + 1;
  }
  return out;
}

// Every `name: native [spec]` (or action) in a block, at any depth.
void find_declarations(const Value& blk, std::vector<std::pair<std::string_view, Value>>& out, int depth) {
  if (!is_block_like(blk.type) || depth > 64) return;
  Series* s = blk.ser.s;
  for (int64_t i = 0; i < s->length; i++) {
    const Value& v = s->values[i];
    if (is_block_like(v.type)) find_declarations(v, out, depth + 1);
    if (v.type != TypeId::SetWord || i + 2 >= s->length) continue;
    const Value& kind = s->values[i + 1];
    const Value& spec = s->values[i + 2];
    if (kind.type != TypeId::Word || spec.type != TypeId::Block) continue;
    std::string_view k = spelling(kind.word.sym);
    if (k == "native" || k == "action") out.push_back({spelling(v.word.sym), spec});
  }
}

}  // namespace

std::vector<std::string> native_spec_problems(const Value& boot) {
  std::vector<std::pair<std::string_view, Value>> declared;
  find_declarations(boot, declared, 0);
  std::vector<std::string> problems;
  auto check = [&](const NativeEntry& e, const std::vector<std::string_view>& refs, const char* from) {
    for (int n = 0; n < e.refs.count; n++) {
      bool found = false;
      for (std::string_view r : refs) found = found || same_spelling_ci(r, e.refs.names[n]);
      if (!found)
        problems.push_back("native " + std::string(e.name) + " reads /" + e.refs.names[n] + ", which " + from +
                           " lacks");
    }
  };
  for (const NativeEntry& e : native_table()) {
    if (e.refs.count == 0) continue;
    const Value* boot_spec = nullptr;
    for (auto& [name, spec] : declared)
      if (name == e.name) boot_spec = &spec;
    // A row's own spec serves natives the boot block does not declare and
    // those registered again after it; one that names refinements at all
    // names every one its routine reads.
    std::vector<std::string_view> row_refs = spec_refinements(e.spec);
    if (boot_spec) check(e, spec_refinements(*boot_spec), "its boot spec");
    if (!boot_spec || !row_refs.empty()) check(e, row_refs, "its row's spec");
  }
  return problems;
}

}  // namespace nv
