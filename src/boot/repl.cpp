// Reading prompt lines: line editing and history on a terminal (libedit),
// the plain byte protocol (">> " then one line) otherwise.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <dlfcn.h>
#include "eval/eval_internal.h"

namespace nv {

static bool g_terminal = false;

// libedit, opened with dlopen when the first line is read from a terminal:
// scripts and piped sessions never load it (nor the libraries it pulls in).
// Without it, a terminal gets the plain protocol.
struct LineEditor {
  char* (*readline)(const char* prompt) = nullptr;
  int (*add_history)(const char* line) = nullptr;
};

static const LineEditor* line_editor() {
  static bool tried = false;
  static LineEditor editor;
  if (!tried) {
    tried = true;
    if (void* lib = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL)) {
      editor.readline = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "readline"));
      editor.add_history = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "add_history"));
    }
  }
  return editor.readline && editor.add_history ? &editor : nullptr;
}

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
  const LineEditor* editor = g_terminal ? line_editor() : nullptr;
  if (editor) {
    char* p = editor->readline(">> ");
    if (!p) {
      fputc('\n', stdout);
      return false;
    }
    line = p;
    if (*p) editor->add_history(p);
    free(p);
    return true;
  }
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
