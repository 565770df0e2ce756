// A test harness: runs `nuvik --do code` in a forked child with the collector
// stressed (a collection at every safe point of the evaluator) and answers
// its standard output and error, the banner line dropped.
//
// The interpreter runs in the child (its start-up fills process-wide state)
// on a thread with a large stack; its output comes back through a pipe.
#pragma once
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "boot/startup.h"
#include "core/error.h"
#include "core/gc.h"

namespace nv_test {

constexpr size_t kStack = size_t(64) << 20;

struct Run {
  const char* code;
  int status;
};

inline void* interpreter(void* p) {
  Run* run = static_cast<Run*>(p);
  nv::set_stack_limit_here(kStack - (size_t(8) << 20));
  nv::gc_set_stress(1);
  char name[] = "nuvik", flag[] = "--do";
  std::string code = run->code;
  char* argv[] = {name, flag, code.data(), nullptr};
  run->status = nv::nuvik_main(3, argv);
  fflush(stdout);
  fflush(stderr);
  return nullptr;
}

// Standard output and error of `nuvik --do code` with the stressed collector,
// the banner line dropped.
inline std::string run_stressed(const char* code) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    setenv("N2_SKIP_VIEW", "1", 1);
    Run run{code, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t t;
    if (pthread_create(&t, &attr, interpreter, &run) != 0) _exit(99);
    pthread_join(t, nullptr);
    _exit(run.status);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += "<child died>";
  size_t eol = out.find('\n');
  if (out.rfind("NUVIK 2 clone", 0) == 0 && eol != std::string::npos) out.erase(0, eol + 1);
  return out;
}

}  // namespace nv_test
