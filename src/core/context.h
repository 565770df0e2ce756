// Contexts: flat tables of names and values chained to a parent. The global
// word space, every object, every function frame and every `use` block is one.
//
// Entries stay in insertion order (molding and words-of show that order).
// Lookup ignores case and finds the newest entry of a name. No lookup scans a
// large context: small contexts (up to kSmallContext entries) are searched by
// comparing canonical ids, larger ones through an open-addressing index from
// canonical id to the newest entry, so a global lookup costs the same with 50
// or 5,000 words defined.
//
// Writes of a value into a context go through ctx_store()/ctx_define()/
// ctx_append(): they note names that come to hold infix operators, which lets
// the evaluator skip the infix test for every other word.
#pragma once
#include <cstdint>
#include <vector>
#include "core/gc.h"
#include "core/small_vec.h"
#include "core/symbols.h"
#include "core/value.h"

namespace nv {

constexpr int kSmallContext = 8;

struct Context final : GcObject {
  Context* parent;
  // Up to kSmallContext entries live inside the record itself.
  SmallVec<Sym, kSmallContext> names;     // spellings as given
  SmallVec<Sym, kSmallContext> keys;      // canonical ids, parallel to names
  SmallVec<Value, kSmallContext> values;
  std::vector<int32_t> index; // open addressing: entry + 1, 0 empty; size power of two
  bool has_dups = false;      // some name occurs twice (the newer hides the older)
  bool chain_walked = false;  // a cached chain lookup has passed through it

  explicit Context(Context* parent_);
  // Records come from a free list (objects and frames are made by the
  // thousand); see context.cpp.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n);
  void trace(Marker& m) override;
  size_t extra_bytes() const override;
  int64_t count() const { return int64_t(values.size()); }
  // Entry index of the newest entry named like `s`, or -1.
  int find(Sym s) const { return find_canon(canon(s)); }
  int find_canon(Sym key) const;
  void rebuild_index();
  // Drops entries beyond n (function frames shrink back after a call).
  void truncate(int64_t n);
};

// Entry index of the field named by the word cell w in c (this context only),
// or -1. The word's aux remembers the index as a hint for the next time; the
// hint is used only when it still names the same key and the context has no
// duplicate names, so it never changes an answer.
inline bool ctx_hint_holds(const Context* c, uint32_t hint, Sym key) {
  return hint < c->keys.size() && c->keys[hint] == key && !c->has_dups;
}
inline int ctx_find_hinted(Context* c, Value& w) {
  Sym key = canon(w.word.sym);
  if (ctx_hint_holds(c, w.aux, key)) return int(w.aux);
  int j = c->find_canon(key);
  if (j >= 0) w.aux = uint32_t(j);
  return j;
}

Context* ctx_new(Context* parent);
// Appends without checking for an existing entry.
int ctx_append(Context* c, Sym name, const Value& v);
// Appends n entries holding none, for distinct names c does not hold yet.
void ctx_append_absent(Context* c, const Sym* names, size_t n);
// Overwrites the newest entry of the name, or appends.
int ctx_define(Context* c, Sym name, const Value& v);
inline void ctx_store(Context* c, int idx, const Value& v);
// This context only / the whole chain. Null when missing.
Value* ctx_lookup(Context* c, Sym name);
Value* ctx_chain_lookup(Context* c, Sym name, Context** found_in = nullptr);

// ---- cached chain lookups ----------------------------------------------------
// Unbound words are looked up along the current context's chain on every
// evaluation. A direct-mapped cache remembers, per (start context, canonical
// id), the context and entry where the name was found. Any change that could
// alter an answer makes every entry stale at once by bumping the epoch: a key
// added to or dropped from a context some cached lookup walked through, and
// every collection (a freed context's address may be reused).
struct ChainCacheEntry {
  Context* start;
  Context* found;
  Value* slot;   // the entry's value cell: a context's values move only when
                 // it gains or loses keys, which bumps the epoch
  Sym key;
  uint32_t epoch;
};
constexpr size_t kChainCacheBits = 12;
extern ChainCacheEntry g_chain_cache[size_t(1) << kChainCacheBits];
extern uint32_t g_chain_epoch;
Value* chain_slot_slow(Context* start, Sym key, Context** found);
inline void chain_cache_forget() { g_chain_epoch++; }

// The cache entry for a lookup. Canonical ids are small consecutive numbers, so
// the ids of one context's words fall on consecutive entries.
inline ChainCacheEntry& chain_cache_entry(Context* start, Sym key) {
  uint32_t h = uint32_t(uintptr_t(start) >> 6) * 0x9E3779B1u + key;
  return g_chain_cache[h & ((uint32_t(1) << kChainCacheBits) - 1)];
}

// The value cell of the newest entry with canonical id `key` along the chain
// from start, and (when asked) the context holding it; null when missing.
inline Value* chain_slot(Context* start, Sym key, Context** found = nullptr) {
  const ChainCacheEntry& e = chain_cache_entry(start, key);
  if (e.start == start && e.key == key && e.epoch == g_chain_epoch) {
    if (found) *found = e.found;
    return e.slot;
  }
  Context* f;
  Value* slot = chain_slot_slow(start, key, &f);
  if (found) *found = f;
  return slot;
}

// Storing an infix operator under a name marks the name (maybe_infix_sym()).
void note_native_stored(Sym name, const Value& v);
inline void note_value_stored(Sym name, const Value& v) {
  if (v.type == TypeId::Native) note_native_stored(name, v);
}
inline void ctx_store(Context* c, int idx, const Value& v) {
  c->values[size_t(idx)] = v;
  note_value_stored(c->names[size_t(idx)], v);
}

// Process-wide contexts.
extern Context* g_root;
extern Context* g_current;

// RAII: sets the current context and puts the previous one back on every exit.
struct CurrentContext {
  Context* saved;
  explicit CurrentContext(Context* c) : saved(g_current) { g_current = c; }
  ~CurrentContext() { g_current = saved; }
};

// ---- binding walks --------------------------------------------------------
// Each walks a block-like value's whole series from element 0, descending into
// nested blocks, parens and paths, considering word!, set-word! and get-word!.
void bind_known(const Value& block, Context* c);
void bind_all(const Value& block, Context* c);
void bind_with_names(const Value& block, Context* c, const std::vector<Sym>& names);
void bind_set_words(const Value& block, Context* c);
void define_set_words(const Value& block, Context* c);
// Binding of the first bound word in walk order, or null.
Context* first_binding(const Value& block);

}  // namespace nv
