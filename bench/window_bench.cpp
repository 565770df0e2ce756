// Vora's windows on the headless window system: the repaint of a window of
// 200 canvases (colours, edges and draw blocks), the dispatch of 10,000
// mouse moves over it, and the resident memory while 1,000 windows are
// opened and closed, three times over (it must stay flat).
//
//   bench_window [rounds]      (default 20)
//
// Times are the thread's CPU time, best of the rounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include "boot/startup.h"
#include "core/value.h"
#include "eval/eval.h"
#include "syntax/scan.h"
#include "view/window_system.h"
#include "view/windows.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Resident memory in kB.
long rss_kb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * 4;
}

void run(const char* code) {
  nv::Value out;
  nv::do_block(out, nv::load_text(code));
}

// A window of 200 canvases in 10 rows of 20, each with a colour, an edge, a
// draw block and an engage handler; and a function that opens and closes
// windows (each with one sub-face), letting the loop run once after each.
const char* kSetup = R"(
plain: make face [text: none edge: none font: none para: none color: none effect: none]
n: 0
faces: copy []
repeat row 10 [repeat col 20 [append faces make plain [
    offset: to pair! reduce [col - 1 * 40 row - 1 * 30] size: 38x28
    color: to tuple! reduce [col * 10 row * 20 100]
    edge: make object! [size: 1x1 color: 0.0.0]
    effect: [draw [pen 255.255.255 line 2x2 30x20 fill-pen 200.0.0 box 5x5 15x15]]
    feel: make feel [engage: func [f a e] [n: n + 1]]
]]]
win: make plain [text: "bench" size: 800x300 color: 200.200.200 pane: faces]
view/no-wait win
open-close: func [count /local w] [
    loop count [
        w: make plain [text: "w" size: 100x100 pane: reduce [make plain [size: 50x50 color: 1.2.3]]]
        view/no-wait w
        unview/only w
        wait 0
    ]
    recycle
]
)";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  setenv("N2_VIEW_BACKEND", "headless", 1);
  setenv("N2_SKIP_VIEW", "1", 1);
  unsetenv("N2_VIEW_REPLAY");
  std::string setup = kSetup;
  char a0[] = "bench_window", a1[] = "--do";
  char* args[] = {a0, a1, setup.data(), nullptr};
  if (nv::nuvik_main(3, args) != 0) return 1;
  std::printf("%-36s %10s  %s\n", "case", "best ms", "target");

  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t = cpu_now();
    nv::view_repaint_all();
    best = std::min(best, cpu_now() - t);
  }
  std::printf("%-36s %10.3f  %s\n", "repaint 200 canvases 800x300", best * 1e3, "under 5 ms");

  best = 1e9;
  for (int i = 0; i < std::max(1, rounds / 4); i++) {
    std::string moves;
    for (int k = 0; k < 10000; k++)
      moves += "move " + std::to_string((k * 37) % 800) + " " + std::to_string((k * 13) % 300) + "\n";
    nv::headless_feed(nv::window_system(), moves);
    double t = cpu_now();
    nv::view_pump_pending();
    best = std::min(best, cpu_now() - t);
  }
  std::printf("%-36s %10.3f  %s\n", "10000 mouse moves dispatched", best * 1e3, "under 200 ms");

  run("print [\"over events:\" n]");
  long before = 0;
  for (int i = 0; i < 4; i++) {
    run("open-close 1000");
    long now = rss_kb();
    if (i == 0) before = now;
    std::printf("open and close 1000 windows, round %d: resident %ld kB (%+ld kB since round 1), %zu records\n",
                i + 1, now, now - before, nv::view_record_count());
  }
  return 0;
}
