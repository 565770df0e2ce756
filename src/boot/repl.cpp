// Reading prompt lines: line editing and history on a terminal (libedit),
// the plain byte protocol (">> " then one line) otherwise.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "eval/eval_internal.h"
#if NUVIK_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace nv {

static bool g_terminal = false;

static void on_sigint(int) { eval_request_interrupt(); }

void prompt_setup() {
  g_terminal = isatty(0) && isatty(1);
  if (g_terminal) {
    struct sigaction sa = {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
  }
}

// Reads one whole line (any length), without its line feed. False at the end of input.
bool read_prompt_line(std::string& line) {
#if NUVIK_HAVE_LIBEDIT
  if (g_terminal) {
    char* p = readline(">> ");
    if (!p) {
      fputc('\n', stdout);
      return false;
    }
    line = p;
    if (*p) add_history(p);
    free(p);
    return true;
  }
#endif
  fputs(">> ", stdout);
  fflush(stdout);
  line.clear();
  int c;
  bool any = false;
  while ((c = getchar()) != EOF) {
    any = true;
    if (c == '\n') return true;
    line += char(c);
  }
  return any;
}

}  // namespace nv
