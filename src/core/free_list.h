// Free lists of equal-size blocks, for records made and dropped by the
// thousand (series, contexts) and for small element buffers. A freed block
// goes on its list and is handed out again before new memory is taken; new
// memory comes in slabs of many blocks that are kept for the life of the
// process. Allocation and the collector run on the interpreter's one thread.
//
// Under the address sanitizer the lists are not used (kPooled is false): the
// blocks then come from the ordinary heap, so that the sanitizer still sees
// every use of a freed one.
#pragma once
#include <cstddef>
#include <new>
#include "core/sanitizer.h"

namespace nv {

#if NUVIK_ASAN
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

class FreeList {
 public:
  // Blocks of `size` bytes (rounded up to 16), `per_slab` to a slab.
  constexpr FreeList(size_t size, size_t per_slab) : size_((size + 15) / 16 * 16), per_slab_(per_slab) {}
  void* take() {
    if (!head_) refill();
    Block* b = head_;
    head_ = b->next;
    return b;
  }
  void give(void* p) {
    auto* b = static_cast<Block*>(p);
    b->next = head_;
    head_ = b;
  }

 private:
  struct Block { Block* next; };
  void refill();
  size_t size_, per_slab_;
  Block* head_ = nullptr;
};

// The bodies of a record class's operator new and delete: records of the
// class's own size (not of a derived class) come from and go back to `list`.
inline void* record_new(FreeList& list, size_t n, size_t record_size) {
  if (kPooled && n == record_size) return list.take();
  return ::operator new(n);
}
inline void record_delete(FreeList& list, void* p, size_t n, size_t record_size) {
  if (!p) return;
  if (kPooled && n == record_size) list.give(p);
  else ::operator delete(p);
}

}  // namespace nv
