// The tracing collector: mark from the roots, sweep the object list.
//
// Marking is iterative (an explicit gray stack), so arbitrarily deep or cyclic
// structures never recurse on the C++ stack. A collection is scheduled when
// the bytes allocated since the last one exceed the live size after it (with
// a floor), so memory stays within a small factor of what is reachable.
#include "core/gc.h"
#include <cstdlib>
#include "core/context.h"
#include "core/series.h"
#include "core/stack.h"

namespace nv {

namespace {
GcObject* g_objects = nullptr;
size_t g_allocated_since = 0;
size_t g_live = 0;
size_t g_threshold = 8u << 20;
size_t g_collections = 0;
unsigned g_stress_every = 0;   // 0 off, else collect at every Nth safe point
unsigned g_stress_count = 0;
Rooted* g_rooted = nullptr;
std::vector<std::pair<Value*, size_t>>& root_cells() {
  static std::vector<std::pair<Value*, size_t>> v;
  return v;
}
std::vector<GcObject**>& object_roots() {
  static std::vector<GcObject**> v;
  return v;
}
std::vector<void (*)()>& weak_hooks() {
  static std::vector<void (*)()> v;
  return v;
}
}  // namespace

volatile bool g_attention = false;
bool g_gc_pending = false;

void Marker::mark_value(const Value& v) {
  switch (v.type) {
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord:
    case TypeId::LitWord: case TypeId::Refinement:
      mark(v.word.ctx);
      break;
    case TypeId::Object: mark(v.obj); break;
    case TypeId::Function: case TypeId::Native: case TypeId::Routine: mark(v.gc); break;
    case TypeId::Image: case TypeId::Error: case TypeId::Library: case TypeId::Struct:
      mark(v.gc);
      break;
    default:
      if (is_series(v.type)) mark(v.ser.s);
      break;
  }
}

void gc_link(GcObject* o, size_t bytes) {
  o->gc_next = g_objects;
  g_objects = o;
  gc_account(bytes);
}

void gc_account(size_t bytes) {
  g_allocated_since += bytes;
  if (g_allocated_since > g_threshold && !g_gc_pending) {
    g_gc_pending = true;
    g_attention = true;
  }
}

void gc_set_stress(unsigned every) {
  g_stress_every = every;
  g_stress_count = 0;
  if (every) { g_gc_pending = true; g_attention = true; }
}

size_t gc_live_bytes() { return g_live; }
size_t gc_collections() { return g_collections; }

void gc_register_root(Value* cells, size_t n) { root_cells().push_back({cells, n}); }
void gc_register_object_root(GcObject** slot) { object_roots().push_back(slot); }
void gc_register_weak_hook(void (*hook)()) { weak_hooks().push_back(hook); }

void gc_request() {
  g_gc_pending = true;
  g_attention = true;
}

Rooted::Rooted(const Value& init) : v(init), prev(g_rooted) { g_rooted = this; }
Rooted::Rooted() : v(make_none()), prev(g_rooted) { g_rooted = this; }
Rooted::~Rooted() { g_rooted = prev; }

void gc_collect() {
  Marker m;
  m.gray.reserve(1024);
  // Roots: the data stack first, then the contexts, guards and global cells.
  for (Value* p = g_stack_base; p && p < g_sp; p++) m.mark_value(*p);
  m.mark(g_root);
  m.mark(g_current);
  for (Rooted* r = g_rooted; r; r = r->prev) m.mark_value(r->v);
  for (auto& [cells, n] : root_cells()) m.mark_values(cells, n);
  for (GcObject** slot : object_roots()) m.mark(*slot);
  while (!m.gray.empty()) {
    GcObject* o = m.gray.back();
    m.gray.pop_back();
    o->trace(m);
  }
  for (auto hook : weak_hooks()) hook();
  // Sweep.
  size_t live = 0;
  GcObject** link = &g_objects;
  while (GcObject* o = *link) {
    if (o->gc_mark) {
      o->gc_mark = false;
      live += o->extra_bytes() + 64;
      link = &o->gc_next;
    } else {
      *link = o->gc_next;
      delete o;
    }
  }
  chain_cache_forget();   // freed contexts may come back at the same address
  g_live = live;
  g_allocated_since = 0;
  g_threshold = live < (8u << 20) ? (8u << 20) : live;
  g_collections++;
}

void gc_safe_point() {
  if (!g_gc_pending) return;
  // Stressed every Nth point: the points between are skipped unless the
  // allocation threshold was passed as well.
  if (g_stress_every > 1 && g_allocated_since <= g_threshold && ++g_stress_count < g_stress_every) return;
  g_stress_count = 0;
  g_gc_pending = g_stress_every != 0;
  gc_collect();
}

}  // namespace nv
