// Parse under a collection at every safe point of the evaluator: the rule
// blocks, sub-inputs and capture words the matcher holds while paren actions
// run must survive actions that drop every other reference to them.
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

TEST(ParseGc, ValuesHeldAcrossActionsSurviveCollections) {
  // (Each rule is made by copying and followed by `none`, so that neither the
  // script's text nor the value of the previous expression refers to it.)
  const char* code = R"(
    sub: copy/deep ["a" (sub: none  loop 20 [make block! 10]) some ["b" (make string! 100)] "c"]  none
    print parse "abbc" [sub]
    inner: copy/deep ["x" (inner: none  loop 20 [make block! 10]) copy w "y"]  none
    print parse [["x" "y"] 1] [into inner integer!]
    probe w
    b: reduce [copy ["p" "q"]]  none
    print parse b [into ["p" (clear b  loop 20 [make block! 10]) "q"]]
    words: copy []
    print parse "one two three" [some [copy w some alpha (append words w  make string! 50)]]
    print parse/all "a b" [some [copy w alpha (append words w) | skip]]
    probe words
    rule: reduce [to set-word! "v" 'copy to word! "cap" 'skip to paren! [rule: none make block! 10]]
    print parse "z" rule
    probe reduce [v cap]
  )";
  EXPECT_EQ(run_stressed(code),
            "true\n"
            "true\n"
            "[\"y\"]\n"
            "true\n"
            "true\n"
            "true\n"
            "[\"one two three\" \"a\" \"b\"]\n"
            "true\n"
            "[\"z\" \"z\"]\n");
}

}  // namespace
