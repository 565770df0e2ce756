// The window-system backends: none (every window refused) and headless
// (in-memory windows, a fake clock and replayed events), and the choice
// between them and SDL2 (sdl_window_system.cpp) by N2_VIEW_BACKEND and the
// display.
#include "view/window_system.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <vector>
#include "media/image.h"

namespace nv {

namespace {

// Axes of a window's client area are kept within 1 .. kMaxAxis.
constexpr int kMaxAxis = 16384;

// Keeps an axis within 1 .. kMaxAxis: 0 or -5 becomes 1, 20000 becomes 16384.
int clamp_axis(int v) { return v < 1 ? 1 : v > kMaxAxis ? kMaxAxis : v; }

// ---- no window system -----------------------------------------------------

class NoWindowSystem final : public WindowSystem {
 public:
  const char* name() const override { return "none"; }
  // Answers 0 for every request, the same id that the headless find treats as no window.
  WinId create_window(const std::string&, int, int, int, int) override { return 0; }
  void destroy_window(WinId) override {}
  void show_window(WinId) override {}
  void hide_window(WinId) override {}
  void raise_window(WinId) override {}
  void set_title(WinId, const std::string&) override {}
  void move_window(WinId, int, int) override {}
  void size_window(WinId, int, int) override {}
  // No window exists, so there is never a size or pointer to report.
  bool client_size(WinId, int&, int&) override { return false; }
  bool pointer(WinId, int&, int&) override { return false; }
  void present(WinId, const Surface&) override {}
  bool display_size(int&, int&) override { return false; }
  bool poll_event(WsEvent&) override { return false; }
  bool wait_event(WsEvent& ev, int64_t) override {
    // Nothing can ever arrive: a wait without windows ends at once.
    ev = WsEvent{};
    ev.kind = WsEventKind::Quit;
    return true;
  }
  // The clock stays at 0, so time never moves for this backend.
  uint64_t now_ms() override { return 0; }
  // The clipboard lives only in this object and is never shared outside it.
  std::string clipboard() override { return clip_; }
  void set_clipboard(const std::string& text) override { clip_ = text; }
  bool message_box(const std::string&, const std::string&) override { return false; }

 private:
  std::string clip_;
};

// ---- headless ---------------------------------------------------------------

struct HeadlessWindow {
  std::string title;
  int x = 0, y = 0, w = 1, h = 1;
  // A destroyed window keeps its slot with alive false, so the ids of later windows stay valid.
  bool visible = false, alive = true;
  int px = 0, py = 0;                   // last pointer position
  // Allocated by present or shot and sized to w x h; both rebuild it when the window's size has
  // changed.
  std::unique_ptr<ImageRec> pixels;     // what was last presented (w x h)
  std::vector<TextRun> runs;            // the text runs of that frame
};

struct KeyName {
  const char* name;
  int code;
};
// Several names share a code (enter and return, escape and esc); the search takes the first match.
const KeyName kKeyNames[] = {
    {"enter", kKeyEnter},       {"return", kKeyEnter},  {"tab", kKeyTab},       {"escape", kKeyEscape},
    {"esc", kKeyEscape},        {"backspace", kKeyBackspace}, {"space", kKeySpace},
    {"page-up", kKeyPageUp},    {"page-down", kKeyPageDown},  {"end", kKeyEnd},  {"home", kKeyHome},
    {"left", kKeyLeft},         {"up", kKeyUp},         {"right", kKeyRight},   {"down", kKeyDown},
    {"insert", kKeyInsert},     {"delete", kKeyDelete}, {"shift", kKeyShift},   {"ctrl", kKeyControl},
    {"alt", kKeyAlt},
};

// Typed text as Latin-1: UTF-8 sequences of code points up to 255 become
// that byte, longer code points are dropped (as a window system's text
// input does), and bytes that are not UTF-8 are taken as Latin-1 already.
std::string latin1_of(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = uint8_t(s[i]);
    // The count of continuation bytes the lead byte announces: 0xC3 gives 1, 0xE2 gives 2, 0xF0
    // gives 3, and any other byte gives 0.
    int n = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
    // A lead byte whose continuation bytes would run past the end is copied through as one Latin-1
    // byte.
    if (n == 0 || i + size_t(n) >= s.size()) {
      out += char(c);
      continue;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F for one continuation byte, 0x0F for two
    // and 0x07 for three.
    uint32_t cp = c & (0x3F >> n);
    bool valid = true;
    for (int k = 1; k <= n; k++) {
      unsigned char d = uint8_t(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) valid = false;
      // Worked example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      cp = cp << 6 | (d & 0x3F);
    }
    if (!valid) {
      out += char(c);
      continue;
    }
    // Code points above 0xFF add nothing, yet i still skips their continuation bytes, so they drop
    // out whole.
    if (cp <= 0xFF) out += char(cp);
    i += size_t(n);
  }
  return out;
}

// The key code of a replay key name, or -1.
int key_code_of(const std::string& name) {
  // A single letter maps to its upper-case code ("a" gives 'A'); single digits and upper-case
  // letters map to themselves.
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  // "f1" to "f12" map in order from kKeyF1; the to_string check rejects forms such as "f05" or
  // "f1x", and "f13" is out of range.
  if ((name[0] == 'f' || name[0] == 'F') && name.size() <= 3 && name.size() >= 2) {
    int n = atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12 && std::to_string(n) == name.substr(1)) return kKeyF1 + n - 1;
  }
  for (const KeyName& k : kKeyNames)
    if (name == k.name) return k.code;
  return -1;
}

// Keeps windows in memory and replays queued script lines as events, with a clock that moves only
// while wait_event waits, so a run gives the same result every time.
class HeadlessWindowSystem final : public WindowSystem {
 public:
  const char* name() const override { return "headless"; }

  // Ids are 1-based positions in wins_, and slots are never reused, so each id names a single
  // window for the whole run.
  WinId create_window(const std::string& title, int x, int y, int w, int h) override {
    HeadlessWindow hw;
    hw.title = title;
    hw.x = x;
    hw.y = y;
    hw.w = clamp_axis(w);
    hw.h = clamp_axis(h);
    wins_.push_back(std::move(hw));
    return WinId(wins_.size());
  }
  void focus_window(WinId win) override {
    if (find(win)) active_ = win;
  }
  // Answers 0 once the active window has been destroyed.
  WinId active_window() override { return find(active_) ? active_ : 0; }
  // Frees the pixels but keeps the slot, so find returns null for this id from now on.
  void destroy_window(WinId win) override {
    if (win == active_) active_ = 0;
    if (HeadlessWindow* w = find(win)) {
      w->alive = false;
      w->visible = false;
      w->pixels.reset();
    }
  }
  void show_window(WinId win) override {
    if (HeadlessWindow* w = find(win)) w->visible = true;
  }
  void hide_window(WinId win) override {
    if (HeadlessWindow* w = find(win)) w->visible = false;
  }
  void raise_window(WinId) override {}
  void set_title(WinId win, const std::string& title) override {
    if (HeadlessWindow* w = find(win)) w->title = title;
  }
  void move_window(WinId win, int x, int y) override {
    if (HeadlessWindow* w = find(win)) {
      w->x = x;
      w->y = y;
    }
  }
  void size_window(WinId win, int w, int h) override {
    if (HeadlessWindow* hw = find(win)) {
      hw->w = clamp_axis(w);
      hw->h = clamp_axis(h);
    }
  }
  bool client_size(WinId win, int& w, int& h) override {
    HeadlessWindow* hw = find(win);
    if (!hw) return false;
    w = hw->w;
    h = hw->h;
    return true;
  }
  bool pointer(WinId win, int& x, int& y) override {
    HeadlessWindow* hw = find(win);
    if (!hw) return false;
    x = hw->px;
    y = hw->py;
    return true;
  }
  void present(WinId win, const Surface& s) override {
    HeadlessWindow* hw = find(win);
    if (!hw || s.empty()) return;
    // Starts a new image filled with the background when none exists or the window was resized
    // since the last frame.
    if (!hw->pixels || hw->pixels->width != hw->w || hw->pixels->height != hw->h) {
      hw->pixels = std::make_unique<ImageRec>(hw->w, hw->h);
      fill_background(*hw->pixels);
    }
    // Copies only the overlap, 4 bytes per pixel, row by row: a 300 x 200 surface in a 250 x 250
    // window copies 250 pixels of each of 200 rows, and the rest keeps what it held before.
    int cw = std::min(s.width, hw->w), ch = std::min(s.height, hw->h);
    for (int y = 0; y < ch; y++)
      memcpy(hw->pixels->pixels.data() + size_t(y) * size_t(hw->w) * 4, s.row(y), size_t(cw) * 4);
  }
  // Each frame's runs replace the previous frame's runs.
  void text_runs(WinId win, std::vector<TextRun>&& runs) override {
    if (HeadlessWindow* hw = find(win)) hw->runs = std::move(runs);
  }
  // The headless display is 1280 x 800.
  bool display_size(int& w, int& h) override {
    w = 1280;
    h = 800;
    return true;
  }

  // Consumes lines until one makes an event; a tick line is left at the front so that only
  // wait_event can move the clock.
  bool poll_event(WsEvent& ev) override {
    while (!lines_.empty()) {
      std::string line = lines_.front();
      size_t sp = line.find(' ');
      std::string cmd = line.substr(0, sp);
      if (cmd == "tick") return false;   // time passes only while waiting
      lines_.pop_front();
      if (run_line(line, ev)) return true;
    }
    return false;
  }

  // Example with "tick 100" at the front: a 30 ms timeout moves the clock 30, leaves "tick 70" and
  // answers false; a 100 ms timeout removes the tick; a negative timeout eats the whole tick and
  // keeps looping.
  bool wait_event(WsEvent& ev, int64_t timeout_ms) override {
    for (;;) {
      if (poll_event(ev)) return true;
      if (lines_.empty()) {
        // The replay is over: every wait ends its loop, so nothing waits for
        // events that can never come (timers included).
        ev = WsEvent{};
        ev.kind = WsEventKind::Quit;
        return true;
      }
      // The front line is a tick: the clock moves, up to the time limit.
      int64_t left = tick_left();
      // A timer due when the tick ends fires before the events after it.
      if (timeout_ms >= 0 && timeout_ms <= left) {
        clock_ += uint64_t(timeout_ms);
        // When the timer and the tick end together, the tick line goes now, so the next wait does
        // not see an empty tick.
        if (timeout_ms == left) lines_.pop_front();
        else set_tick_left(left - timeout_ms);
        return false;
      }
      clock_ += uint64_t(left);
      // The rest of the limit carries on to the next tick: a 150 ms timeout across "tick 100"
      // leaves 50.
      if (timeout_ms >= 0) timeout_ms -= left;
      lines_.pop_front();
    }
  }

  uint64_t now_ms() override { return clock_; }
  std::string clipboard() override { return clip_; }
  void set_clipboard(const std::string& text) override { clip_ = text; }
  // The box is only reported on standard error and always answers true.
  bool message_box(const std::string& title, const std::string& text) override {
    fprintf(stderr, "[message-box] %s: %s\n", title.c_str(), text.c_str());
    return true;
  }

  void feed(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t hash = line.find('#');
      // Text after '#' is dropped on every line except those beginning with "type", so typed text
      // can contain '#'.
      if (hash != std::string::npos && line.compare(0, 4, "type") != 0) line.resize(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      // Fed lines go to the back of the queue, after any lines still waiting.
      lines_.push_back(line.substr(start));
    }
  }

 private:
  std::vector<HeadlessWindow> wins_;
  std::deque<std::string> lines_;
  uint64_t clock_ = 0;
  // Set by a "window" line; 0 means the newest visible window.
  WinId target_ = 0;
  WinId active_ = 0;
  std::string clip_;

  HeadlessWindow* find(WinId win) {
    // Invalid when 0, past the last slot, or destroyed.
    if (win == 0 || win > wins_.size() || !wins_[win - 1].alive) return nullptr;
    return &wins_[win - 1];
  }

  // The window replayed events go to: the chosen one, else the newest visible.
  WinId target() {
    // A chosen target that has been destroyed gives 0 instead of falling back to the newest
    // visible window.
    if (target_) return find(target_) ? target_ : 0;
    for (size_t i = wins_.size(); i > 0; i--)
      if (wins_[i - 1].alive && wins_[i - 1].visible) return WinId(i);
    return 0;
  }

  static void fill_background(ImageRec& img) {
    uint8_t* p = img.pixels.data();
    // Every pixel gets the same 4 bytes, with the fourth set to 0.
    for (size_t i = 0, n = img.pixels.size(); i < n; i += 4) {
      p[i] = 212;
      p[i + 1] = 208;
      p[i + 2] = 200;
      p[i + 3] = 0;
    }
  }

  int64_t tick_left() {
    // Reads the number after the 4 characters of "tick"; text that is not a number reads as 0.
    return atoll(lines_.front().c_str() + 4);
  }
  // Writes the time left back into the front line, so the rest of the tick survives to the next
  // wait.
  void set_tick_left(int64_t ms) { lines_.front() = "tick " + std::to_string(ms); }

  static void bad(const std::string& line) { fprintf(stderr, "[replay] bad line: %s\n", line.c_str()); }

  // Runs one replay line; true with `ev` set when it makes an event.
  bool run_line(const std::string& line, WsEvent& ev) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    // The event is cleared first, so each field this line does not set keeps the WsEvent default.
    ev = WsEvent{};
    if (cmd == "window") {
      long n = -1;
      // "window 0" clears the choice and goes back to the newest visible window.
      if (!(in >> n) || n < 0) bad(line);
      else target_ = WinId(n);
      return false;
    }
    if (cmd == "shot") {
      std::string file;
      in >> file;
      shot(file);
      return false;
    }
    if (cmd == "runs") {
      std::string file;
      in >> file;
      write_runs(file);
      return false;
    }
    if (cmd == "quit") {
      // Dropping the rest of the script makes every later wait end with Quit as well.
      lines_.clear();
      ev.kind = WsEventKind::Quit;
      return true;
    }
    // Commands above this line work without any window; those below need a target and are skipped
    // with a message when none exists.
    if (cmd == "tick") return false;
    WinId win = target();
    HeadlessWindow* hw = find(win);
    if (!hw) {
      fprintf(stderr, "[replay] no window for: %s\n", line.c_str());
      return false;
    }
    ev.win = win;
    if (cmd == "move" || cmd == "down" || cmd == "up" || cmd == "click") {
      if (!(in >> ev.x >> ev.y)) {
        bad(line);
        return false;
      }
      hw->px = ev.x;
      hw->py = ev.y;
      ev.kind = cmd == "move" ? WsEventKind::MouseMove : cmd == "up" ? WsEventKind::MouseUp : WsEventKind::MouseDown;
      // A click is a MouseDown now plus an "up" line at the front, so the release comes next:
      // "click 10 20" gives down then up at 10,20.
      if (cmd == "click") lines_.push_front("up " + std::to_string(ev.x) + " " + std::to_string(ev.y));
      return true;
    }
    if (cmd == "dclick" || cmd == "tclick") {
      // The presses of one multiple click, queued as lines: "press X Y N"
      // is a press counting N clicks.
      int x, y;
      if (!(in >> x >> y)) {
        bad(line);
        return false;
      }
      std::string at = " " + std::to_string(x) + " " + std::to_string(y);
      int n = cmd == "dclick" ? 2 : 3;
      // Pushing to the front in reverse gives the order press 1, up, press 2, up (and press 3, up
      // for tclick).
      for (int k = n; k >= 1; k--) {
        lines_.push_front("up" + at);
        lines_.push_front("press" + at + " " + std::to_string(k));
      }
      return false;
    }
    if (cmd == "press") {
      if (!(in >> ev.x >> ev.y >> ev.clicks) || ev.clicks < 1) {
        bad(line);
        return false;
      }
      hw->px = ev.x;
      hw->py = ev.y;
      ev.kind = WsEventKind::MouseDown;
      return true;
    }
    if (cmd == "wheel") {
      if (!(in >> ev.wheel)) {
        bad(line);
        return false;
      }
      // The wheel acts at the last pointer position set by a replayed mouse line.
      ev.x = hw->px;
      ev.y = hw->py;
      ev.kind = WsEventKind::Wheel;
      return true;
    }
    if (cmd == "leave") {
      ev.kind = WsEventKind::MouseLeave;
      return true;
    }
    if (cmd == "key") {
      std::string name, mod;
      in >> name;
      int code = name.empty() ? -1 : key_code_of(name);
      if (code < 0) {
        bad(line);
        return false;
      }
      // One unknown modifier rejects the whole key line.
      while (in >> mod) {
        if (mod == "shift") ev.mods.shift = true;
        else if (mod == "ctrl" || mod == "control") ev.mods.control = true;
        else if (mod == "alt") ev.mods.alt = true;
        else {
          bad(line);
          return false;
        }
      }
      ev.kind = WsEventKind::Key;
      ev.key = code;
      return true;
    }
    if (cmd == "type") {
      ev.kind = WsEventKind::Text;
      // Takes everything after "type " as the text, so later spaces are kept; a bare "type" gives
      // empty text.
      ev.text = latin1_of(line.size() > 5 ? line.substr(5) : "");
      return true;
    }
    if (cmd == "resize") {
      if (!(in >> ev.w >> ev.h) || ev.w < 1 || ev.h < 1) {
        bad(line);
        return false;
      }
      // The window takes the new size before the event is handled, so client_size already reports
      // it.
      hw->w = ev.w = clamp_axis(ev.w);
      hw->h = ev.h = clamp_axis(ev.h);
      ev.kind = WsEventKind::Resize;
      return true;
    }
    if (cmd == "close") {
      ev.kind = WsEventKind::Close;
      return true;
    }
    bad(line);
    return false;
  }

  void write_runs(const std::string& file) {
    // The before_capture hook runs first when set.
    if (before_capture) before_capture();
    HeadlessWindow* hw = find(target());
    FILE* f = nullptr;
    if (!hw || file.empty() || !(f = fopen(file.c_str(), "wb"))) {
      fprintf(stderr, "[replay] cannot write runs to %s\n", file.c_str());
      return;
    }
    std::string text = format_text_runs(hw->runs);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  void shot(const std::string& file) {
    if (before_capture) before_capture();
    HeadlessWindow* hw = find(target());
    if (!hw || file.empty()) {
      fprintf(stderr, "[replay] no window to shoot: %s\n", file.c_str());
      return;
    }
    // A window that was never presented, or was resized, is shot as a plain background at its
    // current size.
    if (!hw->pixels || hw->pixels->width != hw->w || hw->pixels->height != hw->h) {
      hw->pixels = std::make_unique<ImageRec>(hw->w, hw->h);
      fill_background(*hw->pixels);
    }
    std::string png;
    FILE* f = nullptr;
    if (!image_encode_png(hw->pixels.get(), png) || !(f = fopen(file.c_str(), "wb")) ||
        fwrite(png.data(), 1, png.size(), f) != png.size()) {
      fprintf(stderr, "[replay] cannot write %s\n", file.c_str());
    }
    if (f) fclose(f);
  }
};

std::unique_ptr<WindowSystem>& current() {
  // Owns the chosen backend for the rest of the program; it is replaced only through
  // set_window_system.
  static std::unique_ptr<WindowSystem> ws;
  return ws;
}

}  // namespace

bool display_present() {
  // A display counts only when DISPLAY or WAYLAND_DISPLAY is set and not empty.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // Each byte of 0x80 and above becomes two bytes: 0xE9 gives C3 A9, the reverse of latin1_of.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

WindowSystem* make_headless_window_system() { return new HeadlessWindowSystem(); }

bool headless_feed(WindowSystem& ws, const std::string& lines) {
  // Answers false for any backend other than headless and feeds nothing.
  auto* h = dynamic_cast<HeadlessWindowSystem*>(&ws);
  if (!h) return false;
  h->feed(lines);
  return true;
}

// Takes ownership of ws and deletes the backend it replaces.
void set_window_system(WindowSystem* ws) { current().reset(ws); }

WindowSystem& window_system() {
  std::unique_ptr<WindowSystem>& ws = current();
  if (!ws) {
    // The backend is chosen once, on the first call. "headless" selects replay, "sdl" selects SDL,
    // an unset variable selects SDL only when a display exists, and any other value, such as
    // "none", selects the backend that refuses every window.
    const char* backend = getenv("N2_VIEW_BACKEND");
    if (backend && strcmp(backend, "headless") == 0) {
      auto* h = new HeadlessWindowSystem();
      ws.reset(h);
      if (const char* replay = getenv("N2_VIEW_REPLAY")) {
        FILE* f = fopen(replay, "rb");
        if (!f) {
          fprintf(stderr, "[replay] cannot read %s\n", replay);
        } else {
          std::string text;
          char buf[4096];
          size_t n;
          while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
          fclose(f);
          h->feed(text);
        }
      }
    } else if (backend ? strcmp(backend, "sdl") == 0 : display_present()) {
      ws.reset(make_sdl_window_system());
    } else {
      ws.reset(new NoWindowSystem());
    }
  }
  return *ws;
}

}  // namespace nv
