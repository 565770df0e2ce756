// Process entry: runs the interpreter on a thread with a large stack, so deep
// recursion in scripts ends in a "stack-overflow" error instead of a crash.
#include <malloc.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include "boot/startup.h"
#include "core/error.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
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

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena for the whole process: without this the interpreter
  // thread gets an arena of its own, grown page by page with an mprotect
  // call each (about a hundred during start-up); the main heap grows by brk
  // in large steps. Nothing else allocates concurrently with the interpreter.
  mallopt(M_ARENA_MAX, 1);
  Run run{argc, argv, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, interpreter_thread, &run) != 0) {
    interpreter_thread(&run);   // fall back to the main thread's stack
    return run.status;
  }
  pthread_join(thread, nullptr);
  return run.status;
}
