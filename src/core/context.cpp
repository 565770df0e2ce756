// Contexts and the binding walks.
#include "core/context.h"
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>
#include "core/error.h"
#include "core/free_list.h"
#include "core/series.h"
#include "core/func_rec.h"

namespace nv {

Context* g_root = nullptr;
Context* g_current = nullptr;

namespace {
// The caller masks the product to the index size, a power of two.
inline uint32_t hash_sym(Sym k) { return k * 2654435761u; }
}  // namespace


void note_native_stored(Sym name, const Value& v) {
  // The canonical id is marked, so every spelling of the name is treated as possibly infix.
  if (v.fn->infix) mark_infix_name(canon(name));
}

Context::Context(Context* p) : GcObject(GcKind::Context), parent(p) {}

// Context records come from a free list (core/free_list.h): objects and
// function frames are made by the thousand.
namespace {
FreeList g_context_records(sizeof(Context), 64);
}

void* Context::operator new(size_t n) { return record_new(g_context_records, n, sizeof(Context)); }
void Context::operator delete(void* p, size_t n) { record_delete(g_context_records, p, n, sizeof(Context)); }

void Context::trace(Marker& m) {
  m.mark(parent);
  m.mark_values(values.data(), values.size());
}

size_t Context::extra_bytes() const {
  // Tables still inside the record cost nothing beyond it.
  size_t n = values.capacity() > size_t(kSmallContext) ? values.capacity() : 0;
  return n * (sizeof(Value) + 8) + index.capacity() * 4;
}

int Context::find_canon(Sym key) const {
  int n = int(keys.size());
  // Without an index the keys are scanned from the newest, so the newest of duplicate names wins.
  if (index.empty()) {
    for (int i = n - 1; i >= 0; i--)
      if (keys[i] == key) return i;
    return -1;
  }
  uint32_t mask = uint32_t(index.size() - 1);
  // Slots hold entry + 1 so that 0 means empty; the index is kept at least twice the key count, so
  // probing always reaches an empty slot and ends.
  for (uint32_t h = hash_sym(key) & mask;; h = (h + 1) & mask) {
    int32_t e = index[h];
    if (e == 0) return -1;
    if (keys[size_t(e - 1)] == key) return e - 1;
  }
}

static void index_put(std::vector<int32_t>& index, const Sym* keys, int entry) {
  uint32_t mask = uint32_t(index.size() - 1);
  Sym key = keys[size_t(entry)];
  for (uint32_t h = hash_sym(key) & mask;; h = (h + 1) & mask) {
    int32_t e = index[h];
    // A slot already holding the same key is overwritten, so the index points only at the newest
    // entry of each key.
    if (e == 0 || keys[size_t(e - 1)] == key) { index[h] = entry + 1; return; }
  }
}

void Context::rebuild_index() {
  size_t n = keys.size();
  if (n <= size_t(kSmallContext)) { index.clear(); return; }
  size_t size = 16;
  while (size < n * 2) size *= 2;
  index.assign(size, 0);
  for (size_t i = 0; i < n; i++) index_put(index, keys.data(), int(i));   // newest wins
}

void Context::truncate(int64_t n) {
  if (n >= count()) return;
  if (chain_walked) chain_cache_forget();
  names.resize(size_t(n));
  keys.resize(size_t(n));
  values.resize(size_t(n));
  // A dropped entry may have hidden an older one of the same name, so the index is rebuilt to
  // point at it again; at kSmallContext entries or fewer this just clears it.
  if (!index.empty() || has_dups) rebuild_index();
}

Context* ctx_new(Context* parent) { return gc_new<Context>(parent); }

int ctx_append(Context* c, Sym name, const Value& v) {
  Sym key = canon(name);
  // Duplicates disable the word hints (ctx_hint_holds).
  if (c->find_canon(key) >= 0) c->has_dups = true;
  if (c->chain_walked) chain_cache_forget();
  int entry = int(c->values.size());
  // push_back may reallocate values and leave v dangling.
  Value copy = v;   // v may live in c->values
  c->names.push_back(name);
  c->keys.push_back(key);
  c->values.push_back(copy);
  if (c->index.empty()) {
    if (c->keys.size() > size_t(kSmallContext)) c->rebuild_index();
  } else if (c->keys.size() * 2 > c->index.size()) {
    c->rebuild_index();
  } else {
    index_put(c->index, c->keys.data(), entry);
  }
  // Charges the collector 64 entries at once each time the count reaches a multiple of 64.
  if (c->values.size() % 64 == 0) gc_account(64 * (sizeof(Value) + 12));
  note_value_stored(name, copy);
  return entry;
}

void ctx_append_absent(Context* c, const Sym* names, size_t n) {
  if (n == 0) return;
  if (c->chain_walked) chain_cache_forget();
  size_t old = c->values.size(), total = old + n;
  c->names.reserve(total);
  c->keys.reserve(total);
  c->values.reserve(total);
  Value none = make_none();
  for (size_t k = 0; k < n; k++) {
    c->names.push_back(names[k]);
    c->keys.push_back(canon(names[k]));
    c->values.push_back(none);
  }
  if (c->index.empty() ? total > size_t(kSmallContext) : total * 2 > c->index.size()) {
    c->rebuild_index();
  } else if (!c->index.empty()) {
    for (size_t k = old; k < total; k++) index_put(c->index, c->keys.data(), int(k));
  }
  // Charges each multiple of 64 crossed: 60 entries plus 10 charges once, at 64.
  for (size_t size = old + 1; size <= total; size++)
    if (size % 64 == 0) gc_account(64 * (sizeof(Value) + 12));
}

int ctx_define(Context* c, Sym name, const Value& v) {
  int i = c->find(name);
  if (i < 0) return ctx_append(c, name, v);
  // Keys are unchanged, so neither the index nor the chain cache needs updating.
  c->values[size_t(i)] = v;
  note_value_stored(name, v);
  return i;
}

Value* ctx_lookup(Context* c, Sym name) {
  int i = c->find(name);
  return i < 0 ? nullptr : &c->values[size_t(i)];
}

ChainCacheEntry g_chain_cache[size_t(1) << kChainCacheBits];
uint32_t g_chain_epoch = 1;

Value* chain_slot_slow(Context* start, Sym key, Context** found) {
  for (Context* c = start; c; c = c->parent) {
    // Every context passed is marked, including those without the key, so a later key change in
    // any of them drops the cached answer. Misses are not cached and walk the chain each time.
    c->chain_walked = true;
    int i = c->find_canon(key);
    if (i >= 0) {
      Value* slot = &c->values[size_t(i)];
      chain_cache_entry(start, key) = {start, c, slot, key, g_chain_epoch};
      *found = c;
      return slot;
    }
  }
  return nullptr;
}

Value* ctx_chain_lookup(Context* c, Sym name, Context** found_in) {
  if (!c) return nullptr;
  return chain_slot(c, canon(name), found_in);
}

// ---- binding walks ----------------------------------------------------------

namespace {
// Walks every considered word of a block-like value, each series once (so
// blocks that contain themselves end), without recursion on the C++ stack.
uint32_t g_walk_epoch = 0;
// `rebinds`: fn may rewrite the word cells, so each series walked records
// a write.
template <bool rebinds = true, class F>
void walk_words(const Value& root, F&& fn) {
  if (!is_block_like(root.type)) return;
  // Each walk takes a fresh epoch, and a series stamped with it is not entered again; the stack
  // holds each series with its next element index.
  uint32_t epoch = ++g_walk_epoch;
  std::vector<std::pair<Series*, int64_t>> stack;
  stack.push_back({root.ser.s, 0});
  root.ser.s->visit = epoch;
  while (!stack.empty()) {
    Series* s = stack.back().first;
    int64_t i = stack.back().second;
    if (i >= s->length) { stack.pop_back(); continue; }
    stack.back().second = i + 1;
    Value& v = s->values[i];
    if (v.type == TypeId::Word || v.type == TypeId::SetWord || v.type == TypeId::GetWord) {
      // Records a write before every word cell fn may change.
      if (rebinds) series_touch_binding(s);
      fn(v);
    } else if (is_block_like(v.type) && v.ser.s->visit != epoch) {
      v.ser.s->visit = epoch;
      stack.push_back({v.ser.s, 0});
    }
  }
}
inline void bind_to(Value& w, Context* c, int idx) {
  w.word.ctx = c;
  // aux is only an index hint that ctx_find_hinted checks before use, so bind_all's 0 never
  // changes which entry a lookup finds.
  w.aux = uint32_t(idx);
}
}  // namespace

void bind_known(const Value& block, Context* c) {
  walk_words(block, [c](Value& w) {
    int i = c->find(w.word.sym);
    if (i >= 0) bind_to(w, c, i);
  });
}

void bind_all(const Value& block, Context* c) {
  walk_words(block, [c](Value& w) { bind_to(w, c, 0); });
}

void bind_with_names(const Value& block, Context* c, const std::vector<Sym>& names) {
  std::unordered_set<Sym> keys;
  for (Sym s : names) keys.insert(canon(s));
  walk_words(block, [&](Value& w) {
    int i = c->find(w.word.sym);
    // Words named in names but not yet in c are bound with hint 0, so they can be bound before
    // their entries exist.
    if (i >= 0 || keys.count(canon(w.word.sym))) bind_to(w, c, i < 0 ? 0 : i);
  });
}

void bind_set_words(const Value& block, Context* c) {
  std::vector<Sym> names;
  if (is_block_like(block.type)) {
    Series* s = block.ser.s;
    // Only the block's top level is scanned for set-words, but words with those names are bound at
    // every depth.
    for (int64_t i = 0; i < s->length; i++)
      if (s->values[i].type == TypeId::SetWord) names.push_back(s->values[i].word.sym);
  }
  bind_with_names(block, c, names);
}

void define_set_words(const Value& block, Context* c) {
  if (!is_block_like(block.type)) return;
  Series* s = block.ser.s;
  for (int64_t i = 0; i < s->length; i++) {
    const Value& v = s->values[i];
    // A set-word repeated in the block is appended once, since the find sees the earlier append.
    if (v.type == TypeId::SetWord && c->find(v.word.sym) < 0) ctx_append(c, v.word.sym, make_none());
  }
}

Context* first_binding(const Value& block) {
  Context* found = nullptr;
  // Reads the cells without changing them, so no write is recorded; the walk still runs to its end
  // after a binding is found.
  walk_words<false>(block, [&](Value& w) {
    if (!found && w.word.ctx) found = w.word.ctx;
  });
  return found;
}

}  // namespace nv
