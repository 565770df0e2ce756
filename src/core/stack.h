// The evaluator's data stack: argument slots, results and temporaries of every
// call in progress live here, so the collector finds them (it marks
// [g_stack_base, g_sp)). Pushes are undone by StackMark on every way out.
#pragma once
#include "core/error.h"
#include "core/value.h"

namespace nv {

extern Value* g_stack_base;
extern Value* g_sp;
extern Value* g_stack_end;

void stack_init(size_t cells);

// True when n more cells fit (in bytes: no division by the cell size).
inline bool stack_has_room(int64_t n) {
  return size_t(reinterpret_cast<char*>(g_stack_end) - reinterpret_cast<char*>(g_sp)) >= size_t(n) * sizeof(Value);
}

// Pushes n cells set to none and answers the first.
inline Value* stack_push(int64_t n) {
  if (!stack_has_room(n)) raise_stack_overflow();
  Value* p = g_sp;
  for (int64_t k = 0; k < n; k++) p[k] = make_none();
  g_sp += n;
  return p;
}

struct StackMark {
  Value* saved;
  StackMark() : saved(g_sp) {}
  ~StackMark() { g_sp = saved; }
};

}  // namespace nv
