// Process entry: runs the interpreter on a thread with a large stack, so deep
// recursion in scripts ends in a "stack-overflow" error instead of a crash.
#include <malloc.h>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "boot/startup.h"
#include "core/error.h"
#include "core/sanitizer.h"

#if NUVIK_ASAN
// A request larger than memory makes malloc answer null (and new throw), as
// it does without the sanitizer, so that out-of-memory stays a script error.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

#if NUVIK_ASAN
// The address sanitizer only unwinds stacks below 64 MB cleanly on a throw.
constexpr size_t kStackSize = size_t(48) << 20;
#else
constexpr size_t kStackSize = size_t(256) << 20;     // reserved, committed as used
#endif
constexpr size_t kStackMargin = size_t(8) << 20;     // room for unwinding and handlers

struct Run {
  int argc;
  char** argv;
  int status;
};

void* interpreter_thread(void* p) {
  Run* run = static_cast<Run*>(p);
  nv::set_stack_limit_here(kStackSize - kStackMargin);
  run->status = nv::nuvik_main(run->argc, run->argv);
  fflush(stdout);
  fflush(stderr);
  // The process ends here, on this thread: exit() runs the exit handlers and
  // closes the streams as the return from main would, without first taking
  // this thread down (giving back its stack) and waking the main thread.
  std::exit(run->status);
}

// Start-up allocates some 300 KB of records, series and tables from the
// heap before the first line runs, and touching a fresh heap page costs a
// page fault apiece (several microseconds in a virtual machine). Having the
// kernel fill that much in one call is markedly cheaper: the room is taken
// from the top of the heap as blocks followed by one more block, the fence,
// populated, and the blocks are freed again. Kept apart from the heap's top
// by the fence, the freed room is not given back to the system and is where
// the next allocations come from. Populating changes no byte of memory: with
// an allocator or kernel that behaves otherwise it only fails to help.
void populate_startup_heap() {
#if defined(MADV_POPULATE_WRITE) && !NUVIK_ASAN
  static void* g_heap_fence = nullptr;          // never freed
  constexpr size_t kBlock = size_t(64) << 10;   // below the mmap threshold: heap memory
  constexpr size_t kBlocks = 5;                 // about what start-up takes
  void* blocks[kBlocks + 1];
  for (size_t i = 0; i <= kBlocks; i++) blocks[i] = std::malloc(kBlock);
  g_heap_fence = blocks[kBlocks];
  bool in_order = blocks[0] != nullptr;
  for (size_t i = 0; i < kBlocks; i++) in_order &= blocks[i + 1] > blocks[i];
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t lo = (uintptr_t(blocks[0]) + page - 1) & ~(page - 1);
  uintptr_t hi = uintptr_t(g_heap_fence) & ~(page - 1);
  if (in_order && hi > lo && hi - lo <= 2 * kBlocks * kBlock)
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
  for (size_t i = kBlocks; i-- > 0;) std::free(blocks[i]);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena for the whole process: without this the interpreter
  // thread gets an arena of its own, grown page by page with an mprotect
  // call each (about a hundred during start-up); the main heap grows by brk
  // in large steps. Nothing else allocates concurrently with the interpreter.
  mallopt(M_ARENA_MAX, 1);
  // A write to a pipe whose reader has gone, or beyond the file-size limit,
  // fails with an error like any other failed write instead of killing the
  // process (print ends the process itself when its output has gone).
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  populate_startup_heap();
  Run run{argc, argv, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, interpreter_thread, &run) != 0) {
    interpreter_thread(&run);   // fall back to the main thread's stack
    return run.status;
  }
  // Ctrl-C goes to the interpreter thread, so that it interrupts the call
  // that thread is blocked in (a sleep, a read).
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  pthread_join(thread, nullptr);
  return run.status;
}
