/*
 * Refills a free list from one malloc'd slab cut into equal blocks, kept forever.
 */
#include "core/free_list.h"
#include <cstdlib>
#include <new>
#include <vector>

namespace nv {

namespace {
std::vector<void*>* g_slabs = nullptr;   // never freed: blocks live in them
}

void FreeList::refill() {
  char* slab = static_cast<char*>(std::malloc(size_ * per_slab_));
  if (!slab) throw std::bad_alloc();
  if (!g_slabs) g_slabs = new std::vector<void*>;
  g_slabs->push_back(slab);
  // Given from last to first, so take() returns slab order: lowest address first.
  for (size_t k = per_slab_; k-- > 0;) give(slab + k * size_);
}

}  // namespace nv
