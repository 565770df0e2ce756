// The requesters: `alert` (the window system's message box) and the file
// dialogs behind `local-request-file` and `request-file`.
//
// A file dialog is a separate program, so that no second toolkit ever runs
// inside the interpreter: the chooser named by N2_VIEW_CHOOSER when set
// (tests), else nuvik-chooser (GTK 3's file chooser, built beside the
// interpreter) when a display is there, else zenity or kdialog from PATH.
// Each is started with an argument vector, never through a shell. While it
// is open the interpreter keeps pumping its own windows (timers, painting,
// handlers); file dialogs do not raise the modal depth. Ctrl-C closes it.
//
// The chooser protocol of nuvik-chooser and N2_VIEW_CHOOSER programs:
//   PROGRAM --title T [--dir D] [--name N] [--filter LABEL PATTERNS]...
//           [--multiple] [--save]
// PATTERNS separated by ";". The chosen paths come on standard output, one a
// line; exit status 0 when chosen, 1 when cancelled, anything else when no
// dialog could be shown (the next chooser is tried).
#include "view/requesters.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/error.h"
#include "core/os.h"
#include "core/series.h"
#include "core/stack.h"
#include "eval/eval_internal.h"
#include "syntax/mold.h"
#include "view/window_system.h"
#include "view/windows.h"

extern char** environ;

namespace nv {

namespace {

// What one chooser run answered.
enum class ChooserResult { Chosen, Cancelled, Unavailable };

// Limits of the parameter block's texts (characters).
constexpr size_t kTitleMax = 255, kDirMax = 259, kNameMax = 16639, kFilterNameMax = 127, kPatternMax = 255;
// No filter entry is started once the list holds this many bytes.
constexpr size_t kFilterListFull = 3840;
// A chooser's answer larger than this is not taken.
constexpr size_t kMaxAnswer = size_t(16) << 20;

// The text of a parameter-block element: the characters of a string, file,
// url or email from its position, the formed text of anything else.
std::string element_text(const Value& v, size_t max) {
  std::string s;
  if (v.type == TypeId::String || v.type == TypeId::File || v.type == TypeId::Url || v.type == TypeId::Email)
    s = std::string(text_of(v));
  else
    s = form_text(v);
  if (s.size() > max) s.resize(max);
  return s;
}

struct Filter {
  std::string label, pattern;
};

struct ChooserRequest {
  std::string title, dir, name;
  std::vector<Filter> filters;
  bool single = false, save = false;
};

// Kills and reaps a chooser still running when its caller leaves early.
struct ChildGuard {
  pid_t pid = -1;
  int fd = -1;
  int status = 0;
  ~ChildGuard() {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGTERM);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
  }
  // Waits for the child; its exit status, or -1 when it did not exit normally.
  int reap() {
    if (fd >= 0) close(fd), fd = -1;
    int st = 0;
    pid_t p = pid;
    pid = -1;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

// Runs a chooser program (searched in PATH when `search`) and collects what
// it prints while Vora's windows go on. Unavailable when it could not run.
ChooserResult run_chooser(const std::vector<std::string>& argv, bool search, std::string& answer) {
  for (const std::string& a : argv)
    if (a.find('\0') != std::string::npos) return ChooserResult::Unavailable;
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return ChooserResult::Unavailable;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
  fflush(stdout);
  fflush(stderr);
  ChildGuard child;
  int rc = search ? posix_spawnp(&child.pid, cargv[0], &fa, nullptr, cargv.data(), environ)
                  : posix_spawn(&child.pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pfd[1]);
  child.fd = pfd[0];
  if (rc != 0) {
    child.pid = -1;
    return ChooserResult::Unavailable;
  }
  char buf[8192];
  for (;;) {
    if (eval_interrupt_pending()) return ChooserResult::Cancelled;   // the guard closes the dialog
    pollfd p{child.fd, POLLIN, 0};
    int n = poll(&p, 1, 20);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      ssize_t got = read(child.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (answer.size() + size_t(got) > kMaxAnswer) return ChooserResult::Cancelled;
      answer.append(buf, size_t(got));
    }
    // The interpreter's windows keep their timers, paints and handlers.
    if (view_any_window_open()) view_pump_pending();
  }
  int status = child.reap();
  if (status == 0) return ChooserResult::Chosen;
  if (status == 1) return ChooserResult::Cancelled;
  return ChooserResult::Unavailable;
}

// The directory and proposed name as one path; never one that begins with
// "-", which a chooser would read as an option.
std::string start_path(const ChooserRequest& rq) {
  std::string p = rq.dir.empty() ? "" : os::absolute_path(rq.dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += rq.name;
  if (!p.empty() && p[0] != '/') p = "./" + p;
  return p;
}

std::vector<std::string> own_protocol_argv(const std::string& program, const ChooserRequest& rq) {
  std::vector<std::string> a = {program, "--title", latin1_to_utf8(rq.title)};
  if (!rq.dir.empty()) a.insert(a.end(), {"--dir", os::absolute_path(rq.dir)});
  if (!rq.name.empty()) a.insert(a.end(), {"--name", rq.name});
  for (const Filter& f : rq.filters) a.insert(a.end(), {"--filter", latin1_to_utf8(f.label), f.pattern});
  if (!rq.single) a.push_back("--multiple");
  if (rq.save) a.push_back("--save");
  return a;
}

// Patterns separated by ";" as a space-separated list.
std::string spaced_patterns(const std::string& pattern) {
  std::string out;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    std::string one = pattern.substr(start, end - start);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) out += (out.empty() ? "" : " ") + one;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> zenity_argv(const ChooserRequest& rq) {
  std::vector<std::string> a = {"zenity", "--file-selection", "--title=" + latin1_to_utf8(rq.title)};
  std::string start = start_path(rq);
  if (!start.empty()) a.push_back("--filename=" + start);
  if (!rq.single && !rq.save) a.insert(a.end(), {"--multiple", "--separator=\n"});
  if (rq.save) a.insert(a.end(), {"--save", "--confirm-overwrite"});
  for (const Filter& f : rq.filters) {
    std::string label = latin1_to_utf8(f.label);
    for (char& c : label)
      if (c == '|') c = '/';
    a.push_back("--file-filter=" + label + " | " + spaced_patterns(f.pattern));
  }
  return a;
}

std::vector<std::string> kdialog_argv(const ChooserRequest& rq) {
  std::vector<std::string> a = {"kdialog", "--title", latin1_to_utf8(rq.title)};
  if (!rq.single && !rq.save) a.insert(a.end(), {"--multiple", "--separate-output"});
  a.push_back(rq.save ? "--getsavefilename" : "--getopenfilename");
  std::string start = start_path(rq);
  a.push_back(start.empty() ? "." : start);
  std::string filters;
  for (const Filter& f : rq.filters) {
    std::string label = latin1_to_utf8(f.label);
    for (char& c : label)
      if (c == '|' || c == '\n') c = ' ';
    if (!filters.empty()) filters += '\n';
    filters += spaced_patterns(f.pattern) + "|" + label;
  }
  a.push_back(filters);
  return a;
}

// nuvik-chooser beside the running interpreter, or empty.
std::string own_chooser() {
  std::string exe = os::self_exe();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  std::string path = exe.substr(0, slash + 1) + "nuvik-chooser";
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

// Asks the user for files; the chosen paths in `paths`. False when cancelled
// or when no chooser could be shown (then one line on standard error).
bool choose_files(const ChooserRequest& rq, std::vector<std::string>& paths) {
  std::string answer;
  ChooserResult r = ChooserResult::Unavailable;
  const char* fake = getenv("N2_VIEW_CHOOSER");
  if (fake && *fake) {
    r = run_chooser(own_protocol_argv(fake, rq), false, answer);
    if (r == ChooserResult::Unavailable) r = ChooserResult::Cancelled;
  } else if (display_present()) {
    std::string own = own_chooser();
    if (!own.empty()) r = run_chooser(own_protocol_argv(own, rq), false, answer);
    if (r == ChooserResult::Unavailable) answer.clear(), r = run_chooser(zenity_argv(rq), true, answer);
    if (r == ChooserResult::Unavailable) answer.clear(), r = run_chooser(kdialog_argv(rq), true, answer);
  }
  if (r == ChooserResult::Unavailable) {
    write_diagnostic("** Vora: no file dialog can be shown (no display, GTK 3, zenity or kdialog); cancelled\n");
    return false;
  }
  if (r != ChooserResult::Chosen) return false;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    std::string line = answer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
    start = end + 1;
  }
  if (rq.single && paths.size() > 1) paths.resize(1);
  return !paths.empty();
}

// The directory of a chosen path: up to its last "/" (without it); "/" for
// a file in the root, "./" for a path without a slash.
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void view_alert(const Value& message) {
  std::string text = form_text(message);
  view_modal_depth(+1);
  bool shown = false;
  try {
    shown = window_system().message_box("NUVIK/Vora", text);
  } catch (...) {
    view_modal_depth(-1);
    throw;
  }
  view_modal_depth(-1);
  // A box that could not be shown must not lose its message.
  if (!shown) write_diagnostic("NUVIK/Vora: " + text + "\n");
}

bool view_local_request_file(const Value& parms) {
  if (parms.type != TypeId::Block || remaining(parms) <= 3) return false;
  Rooted keep(parms);
  int64_t n = remaining(parms);
  auto element = [&](int64_t k) -> Value { return k < n ? *value_at(parms, k) : make_none(); };
  ChooserRequest rq;
  rq.title = element_text(element(0), kTitleMax);
  Value dir = element(2);
  if (dir.type != TypeId::None) rq.dir = element_text(dir, kDirMax);
  Value files = element(3);
  if (files.type == TypeId::Block && remaining(files) > 0) rq.name = element_text(*value_at(files, 0), kNameMax);
  // The filter list, held in growable strings: no entry is started once the
  // list has used its share, and none can overrun it.
  Value names = element(4), patterns = element(5);
  if (names.type == TypeId::Block && patterns.type == TypeId::Block) {
    size_t used = 0;
    for (int64_t k = 0; k < remaining(names) && k < remaining(patterns) && used < kFilterListFull; k++) {
      Filter f;
      std::string name = element_text(*value_at(names, k), kFilterNameMax);
      f.pattern = element_text(*value_at(patterns, k), kPatternMax);
      f.label = name + " (" + f.pattern + ")";
      used += f.label.size() + 1 + f.pattern.size() + 1;
      rq.filters.push_back(std::move(f));
    }
  }
  if (rq.filters.empty()) rq.filters.push_back({"All Files (*.*)", "*.*"});
  rq.single = is_true(element(6));
  rq.save = is_true(element(7));

  std::vector<std::string> paths;
  if (!choose_files(rq, paths)) return false;
  // The block may have changed while the dialog was open (handlers ran).
  if (remaining(parms) <= 3) return false;
  Rooted result(make_block(int64_t(paths.size())));
  for (const std::string& p : paths) {
    Value f = make_string(p, TypeId::File);
    series_append_value(result.v.ser.s, f);
  }
  Value d = make_string(dir_of(paths.front()), TypeId::File);
  series_set_cell(parms.ser.s, value_at(parms, 2), d);
  series_set_cell(parms.ser.s, value_at(parms, 3), result.v);
  return true;
}

Value view_request_file(const Value* title, const Value* file, const Value* filter, bool only, bool save) {
  Rooted parms(make_block(8));
  Series* s = parms.v.ser.s;
  series_append_value(s, make_string(title && title->type == TypeId::String ? text_of(*title) : "Select a File:"));
  series_append_value(s, make_string("Select"));
  series_append_value(s, make_string(".", TypeId::File));
  Value list;
  if (file && file->type == TypeId::Block) {
    list = *file;
  } else {
    list = make_block(1);
    if (file && file->type == TypeId::File) series_append_value(list.ser.s, *file);
  }
  series_append_value(s, list);
  Value names = make_block(1);
  series_append_value(s, names);
  series_append_value(names.ser.s, make_string("All Files"));
  Value pats = make_block(1);
  series_append_value(s, pats);
  if (filter && filter->type == TypeId::String) series_append_value(pats.ser.s, *filter);
  else if (filter && filter->type == TypeId::Block && remaining(*filter) > 0) series_append_value(pats.ser.s, *value_at(*filter, 0));
  else series_append_value(pats.ser.s, make_string("*.*"));
  series_append_value(s, make_logic(only));
  series_append_value(s, make_logic(save));
  if (!view_local_request_file(parms.v)) return make_none();
  Value chosen = s->values[3];
  if (!only) return chosen;
  if (chosen.type != TypeId::Block || remaining(chosen) == 0) return make_none();
  return *value_at(chosen, 0);
}

}  // namespace nv
