// Object building under a collection at every safe point of the evaluator:
// the new object, the copy of its spec and the prototype's rebound methods
// must survive spec code that drops every other reference to them.
//
// The interpreter runs in a forked child (its start-up fills process-wide
// state) on a thread with a large stack; its output comes back through a pipe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "boot/startup.h"
#include "core/error.h"
#include "core/gc.h"

namespace {

constexpr size_t kStack = size_t(64) << 20;

struct Run {
  const char* code;
  int status;
};

void* interpreter(void* p) {
  Run* run = static_cast<Run*>(p);
  nv::set_stack_limit_here(kStack - (size_t(8) << 20));
  nv::gc_set_stress(true);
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
std::string run_stressed(const char* code) {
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

TEST(ObjectsGc, ObjectsBuiltWhileSpecCodeRunsSurviveCollections) {
  const char* code = R"(
    mk: func [n] [make object! [v: n  junk: make block! 100  get-v: does [v]  pos: v * 1x2  get-y: does [pos/y]]]
    ob: mk 1
    ob2: make ob [v: 2  pos: 5x6  junk: make string! 100]
    print [ob/get-v ob2/get-v ob/get-y ob2/get-y]
    w: with ob2 [v: 3  extra (make block! 10)  note "n"  get-v: does [v * 10]]
    print [w/get-v ob2/get-v w/note length? w/extra]
    o: to object! compose [a: (copy "x") b: make block! 10 c: a]
    print [o/c length? words-of o]
    c: construct [x: make string! 10  y: append x "abc"]
    print c/y
    spec: copy []
    repeat i 50 [append spec reduce [to set-word! join "f" i  'make 'block! i]]
    big: make object! spec
    print length? values-of big
  )";
  EXPECT_EQ(run_stressed(code),
            "1 2 2 6\n"
            "30 2 n 0\n"
            "x 3\n"
            "abc\n"
            "50\n");
}

}  // namespace
