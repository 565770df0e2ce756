// The evaluator's data stack.
#include "core/stack.h"
#include <sys/mman.h>
#include <new>

namespace nv {

Value* g_stack_base = nullptr;
Value* g_sp = nullptr;
Value* g_stack_end = nullptr;

void stack_init(size_t cells) {
  if (g_stack_base) return;
  // Reserved up front, committed by the kernel only as it is touched.
  void* p = mmap(nullptr, cells * sizeof(Value), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  g_stack_base = g_sp = static_cast<Value*>(p);
  g_stack_end = g_stack_base + cells;
}

}  // namespace nv
