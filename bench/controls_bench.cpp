// Speed of Vora's own controls on the headless window system:
//   typing   keystrokes into an area holding 100,000 characters (typed text,
//            Backspace and arrow keys, each followed by the window's repaint);
//            target under 2 ms a keystroke;
//   repaint  a window of 200 labelled buttons and fields repainted after
//            each character typed into one field; target under 8 ms.
//
//   bench_controls [rounds]      (default 3)
//
// Each figure is the CPU time of a run with N events minus that of the same
// run with none (start-up, the script and the first paint), divided by N,
// best of `rounds`. A tick of the fake clock after every event lets the
// window repaint before the next one (events queued together would share
// one repaint). Every run is a forked child of this process, so the
// interpreter starts afresh; CPU time (user + system, from wait4) keeps other
// processes on a shared machine out of the figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "boot/startup.h"
#include "core/error.h"

namespace {

const char* kTypingScript = R"(
    plain: make face [feel: none edge: none font: none para: none color: none]
    big: make string! 100000
    loop 2000 [append big "The quick brown fox jumps over the lazy dog, again and again. ^/"]
    big: copy/part big 100000
    area: make plain [style: 'area text: big offset: 10x10 size: 380x280]
    view make plain [text: "typing" size: 400x300 pane: reduce [area]]
    if 100000 > length? area/text [quit/return 3]
)";

const char* kRepaintScript = R"(
    plain: make face [feel: none edge: none font: none para: none color: none]
    faces: copy []
    repeat i 100 [
        x: i - 1 // 10 * 100 + 5 y: to integer! (i - 1) / 10 * 60 + 5
        append faces make plain [style: 'button text: join "Button " i offset: to pair! reduce [x y] size: 90x24]
        append faces make plain [style: 'field text: join "Field " i offset: to pair! reduce [x y + 28] size: 90x24]
    ]
    view make plain [text: "repaint" size: 1010x610 pane: faces]
)";

double cpu_of_child(const std::string& script, const std::string& replay_lines) {
  char path[] = "/tmp/bench_controls_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  fputs(replay_lines.c_str(), f);
  fclose(f);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("N2_VIEW_BACKEND", "headless", 1);
    setenv("N2_VIEW_REPLAY", path, 1);
    setenv("N2_SKIP_VIEW", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) _exit(2);
    std::string code = script;
    char name[] = "nuvik", flag[] = "--do";
    char* argv[] = {name, flag, code.data(), nullptr};
    int st = nv::nuvik_main(3, argv);
    fflush(stdout);
    _exit(st);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  unlink(path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Milliseconds per event: (run with `events` - run without) / n, best of rounds.
double per_event(const char* script, const std::string& setup, const std::string& events, int n, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; r++) {
    double base = cpu_of_child(script, setup + "close\n");
    double full = cpu_of_child(script, setup + events + "close\n");
    if (base < 0 || full < 0) return -1;
    best = std::min(best, (full - base) * 1000.0 / n);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  // Typing at the end of the text, in the middle (after Ctrl+Home and a
  // page down), with Backspace and arrows among the characters.
  std::string typing;
  const int kKeys = 2000;
  for (int i = 0; i < kKeys; i++) {
    if (i == kKeys / 2) typing += "key home ctrl\nkey page-down\n";
    if (i % 10 == 9) typing += "key backspace\n";
    else if (i % 10 == 4) typing += "key left\n";
    else typing += "type x\n";
    typing += "tick 1\n";   // the window repaints before the next key
  }
  double t = per_event(kTypingScript, "click 100 100\nkey end ctrl\n", typing, kKeys + 2, rounds);
  printf("%-44s %8.3f ms   (target < 2 ms)\n", "typing into a 100,000-character area", t);
  std::string chars;
  const int kChars = 300;
  for (int i = 0; i < kChars; i++) chars += "type y\ntick 1\n";
  double p = per_event(kRepaintScript, "click 50 45\n", chars, kChars, rounds);
  printf("%-44s %8.3f ms   (target < 8 ms)\n", "repaint of 200 labelled buttons and fields", p);
  return t < 0 || p < 0 ? 1 : 0;
}
