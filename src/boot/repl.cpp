// Reading prompt lines: line editing, history and completion on a terminal
// (libedit), the plain byte protocol (the prompt, then one line) otherwise.
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <dlfcn.h>
#include "boot/repl.h"
#include "core/context.h"
#include "core/symbols.h"
#include "eval/eval_internal.h"

namespace nv {

static bool g_terminal = false;

namespace {

constexpr int kHistoryLines = 1000;   // the history file keeps the last ones

using CompletionFn = char* (*)(const char* text, int state);

// libedit, opened with dlopen when the first line is read from a terminal:
// scripts and piped sessions never load it (nor the libraries it pulls in).
// Without it, a terminal gets the plain protocol.
struct LineEditor {
  char* (*readline)(const char* prompt) = nullptr;
  int (*add_history)(const char* line) = nullptr;
  int (*read_history)(const char* file) = nullptr;
  int (*write_history)(const char* file) = nullptr;
  void (*stifle_history)(int max) = nullptr;
  CompletionFn* completion_entry = nullptr;   // rl_completion_entry_function
  std::string history_file;
};

// The words of the global context that hold a value, for Tab.
std::vector<std::string> g_words;

char* complete_word(const char* text, int state) {
  static size_t next;
  if (state == 0) {
    next = 0;
    g_words.clear();
    for (int64_t k = 0; k < g_root->count(); k++) {
      TypeId t = g_root->values[size_t(k)].type;
      if (t != TypeId::Unset) g_words.emplace_back(spelling(g_root->names[size_t(k)]));
    }
  }
  size_t n = strlen(text);
  while (next < g_words.size()) {
    const std::string& w = g_words[next++];
    if (w.compare(0, n, text) == 0) return strdup(w.c_str());
  }
  return nullptr;
}

// Reads the editor's keys: a Ctrl-C that interrupts the read ends the line
// (the editor answers no line, and the prompt sees the request).
int read_key(FILE* in) {
  for (;;) {
    unsigned char c;
    ssize_t n = read(fileno(in), &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR && !eval_interrupt_pending()) continue;
    return EOF;
  }
}

const LineEditor* line_editor() {
  static bool tried = false;
  static LineEditor editor;
  if (!tried) {
    tried = true;
    if (void* lib = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL)) {
      editor.readline = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "readline"));
      editor.add_history = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "add_history"));
      editor.read_history = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "read_history"));
      editor.write_history = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "write_history"));
      editor.stifle_history = reinterpret_cast<void (*)(int)>(dlsym(lib, "stifle_history"));
      editor.completion_entry = reinterpret_cast<CompletionFn*>(dlsym(lib, "rl_completion_entry_function"));
      if (editor.completion_entry) *editor.completion_entry = complete_word;
      // Ctrl-C is this program's: the editor neither catches it nor
      // restarts its reads after it.
      if (auto* catch_signals = static_cast<int*>(dlsym(lib, "rl_catch_signals"))) *catch_signals = 0;
      if (auto* getc_fn = reinterpret_cast<int (**)(FILE*)>(dlsym(lib, "rl_getc_function"))) *getc_fn = read_key;
      const char* home = getenv("HOME");
      if (home && *home && editor.read_history && editor.write_history) {
        editor.history_file = std::string(home) + "/.nuvik_history";
        if (editor.stifle_history) editor.stifle_history(kHistoryLines);
        editor.read_history(editor.history_file.c_str());
      }
    }
  }
  return editor.readline && editor.add_history ? &editor : nullptr;
}

volatile sig_atomic_t g_second_exits = 0;

// No SA_RESTART: a read waiting at the prompt returns, and the line is dropped.
// In a script, a second Ctrl-C before the first was taken (a native that
// never reaches a safe point) ends the process at once.
void on_sigint(int) {
  if (g_second_exits && eval_interrupt_pending()) _exit(130);
  eval_request_interrupt();
}

}  // namespace

void install_interrupt_handler(bool second_exits) {
  g_second_exits = second_exits;
  struct sigaction sa = {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

void prompt_setup() {
  g_terminal = isatty(0) && isatty(1);
  if (g_terminal) install_interrupt_handler(false);
}

PromptRead read_prompt_line(std::string& line, const char* prompt) {
  const LineEditor* editor = g_terminal ? line_editor() : nullptr;
  if (editor) {
    eval_take_interrupt();
    char* p = editor->readline(prompt);
    if (eval_take_interrupt()) {   // Ctrl-C: the typed line is dropped
      free(p);
      fputc('\n', stdout);
      fflush(stdout);
      return PromptRead::Interrupted;
    }
    if (!p) {
      fputc('\n', stdout);
      return PromptRead::End;
    }
    line = p;
    if (*p) {
      editor->add_history(p);
      if (!editor->history_file.empty()) editor->write_history(editor->history_file.c_str());
    }
    free(p);
    return PromptRead::Line;
  }
  fputs(prompt, stdout);
  fflush(stdout);
  line.clear();
  int c;
  bool any = false;
  while ((c = getchar()) != EOF) {
    any = true;
    if (c == '\n') return PromptRead::Line;
    line += char(c);
  }
  if (g_terminal && eval_take_interrupt()) {
    clearerr(stdin);
    fputc('\n', stdout);
    return PromptRead::Interrupted;
  }
  return any ? PromptRead::Line : PromptRead::End;
}

}  // namespace nv
