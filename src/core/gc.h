// The tracing collector.
//
// Every shared record (series, contexts, function records, images, errors,
// handles of ports and libraries) derives from GcObject and is allocated with
// `gc_new<T>(...)`. Records are linked into one list; a collection marks from
// the roots and deletes what it did not reach.
//
// HOW A NATIVE KEEPS ITS TEMPORARIES ALIVE -- the one rule for C++ code:
//
//   A collection only ever starts at a *safe point* of the evaluator: when it
//   begins a new expression of a block (see gc_safe_point()). It never starts
//   inside an allocation. So:
//
//   1. Code that does not evaluate script code (no eval_*, do_block, reduce,
//      call of a function value) may hold any Value, Series* or Context* in C++
//      locals freely: nothing can be collected under it.
//   2. Code that evaluates while it holds a value which no script-visible place
//      refers to must root it for that time: either keep it in a slot of the
//      evaluator's data stack (the native's own argument and result slots are
//      such slots), or hold it in a `Rooted` guard:
//          Rooted tmp(make_block());   // tmp.v is marked until scope exit
//      Guards are strictly nested (RAII) and cost one pointer push.
//
// Roots are marked from one function, gc_collect(): the data stack first, then
// the root and current contexts, the Rooted guards, and the registered global
// cells (gc_register_root) of the subsystems.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "core/value.h"

namespace nv {

enum class GcKind : uint8_t { Series, Context, Func, Image, Error, Handle };

struct Marker;

struct GcObject {
  GcObject* gc_next = nullptr;
  GcKind gc_kind;
  bool gc_mark = false;
  explicit GcObject(GcKind k) : gc_kind(k) {}
  virtual ~GcObject() = default;
  // Push every GcObject this record refers to (besides those reachable through
  // plain Values, which go through mark_value()).
  virtual void trace(Marker& m) = 0;
  // Bytes owned outside the object itself, for the collector's accounting.
  virtual size_t extra_bytes() const { return 0; }
};

struct Marker {
  std::vector<GcObject*> gray;
  void mark(GcObject* o) {
    if (o && !o->gc_mark) { o->gc_mark = true; gray.push_back(o); }
  }
  void mark_value(const Value& v);
  void mark_values(const Value* v, size_t n) { for (size_t i = 0; i < n; i++) mark_value(v[i]); }
};

// ---- heap -----------------------------------------------------------------

void gc_link(GcObject* o, size_t bytes);
// Called by records whose owned buffers grow, so the next collection is
// scheduled by the real amount of memory in use.
void gc_account(size_t bytes);

template <class T, class... A>
T* gc_new(A&&... args) {
  T* o = new T(static_cast<A&&>(args)...);
  gc_link(o, sizeof(T));
  return o;
}

// Set when enough has been allocated since the last collection; the evaluator
// polls it (together with the interrupt flag) at each safe point.
extern volatile bool g_attention;
extern bool g_gc_pending;
void gc_safe_point();        // collects when a collection is pending
void gc_collect();           // collect now (only from a safe point!)
// Stress: collect at every safe point (1), at every Nth one (N), or only when
// enough was allocated (0). Set by tests and by N2_GC_STRESS at start-up.
void gc_set_stress(unsigned every);
size_t gc_live_bytes();
size_t gc_collections();

// A global cell (or array of cells) that the collector marks, for subsystems
// that keep values between calls (the error state, the collect target ...).
void gc_register_root(Value* cells, size_t n = 1);
// A global GcObject pointer the collector marks.
void gc_register_object_root(GcObject** slot);
// A routine every collection runs after marking and before the sweep, for
// tables that name records without keeping them alive: a record whose
// gc_mark is false then is about to be freed.
void gc_register_weak_hook(void (*hook)());
// Asks for a collection at the next safe point (records holding resources
// other than memory, such as open files, use it).
void gc_request();

// ---- guards ---------------------------------------------------------------

// Keeps one Value alive for its scope. Strictly nested.
struct Rooted {
  Value v;
  Rooted* prev;
  explicit Rooted(const Value& init);
  Rooted();
  ~Rooted();
  Rooted(const Rooted&) = delete;
  Rooted& operator=(const Rooted&) = delete;
};

}  // namespace nv
