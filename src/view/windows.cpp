// Vora's windows over the WindowSystem interface: the window list and its
// child rectangles, show / unview, painting, the two event procedures
// (window and canvas), hit testing, keys, timers and the event loops.
//
// No pointer or reference to a record or child entry is kept across a call
// of script code: records are found again by their serial number after
// every handler, and child lists are copied before they are walked. A
// rebuild of a window's children asked for while that window paints or
// dispatches an event waits until the outermost dispatch ends. Records of
// destroyed windows (and the face trees they hold) are dropped at the next
// safe point outside any dispatch.
#include "view/windows.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/function.h"
#include "syntax/mold.h"
#include "view/controls.h"
#include "view/face_fields.h"
#include "view/face_text.h"
#include "view/fonts.h"
#include "view/render_face.h"
#include "view/surface.h"
#include "view/view_trace.h"
#include "view/window_system.h"

namespace nv {

namespace {

// Window and child axes never exceed this (the lower bounds stay 20 and 2).
constexpr int64_t kMaxAxis = 16384;
// Pane walks: rate and timer 13 levels, hit test 9, parent links 9, the
// coordinate walk 12 steps; faces visited per walk at most.
constexpr int kRateDepth = 13, kHitDepth = 9, kLinkDepth = 9, kWalkSteps = 12;
constexpr int64_t kVisitCap = 100000;

enum ChildKind : int { kCanvas = 0, kButton, kField, kArea, kCheck, kRadio, kSlider, kProgress };

struct ChildEntry {
  int kind = kCanvas;
  Value face;
  int x = 0, y = 0, w = 2, h = 2;
  std::shared_ptr<Control> ctl;   // fields, areas, checks and radios
  PixRect rect() const { return {x, y, x + w, y + h}; }
  TextEditor* editor() const { return kind == kField || kind == kArea ? static_cast<TextEditor*>(ctl.get()) : nullptr; }
  Toggle* toggle() const { return kind == kCheck || kind == kRadio ? static_cast<Toggle*>(ctl.get()) : nullptr; }
};

struct ViewWindow {
  uint64_t serial = 0;
  Value face;
  WinId handle = 0;
  std::vector<ChildEntry> children;
  bool resizing = false;
  int busy = 0;                 // paints and dispatches of this window running
  bool rebuild_pending = false;
  bool dirty = false;
  int64_t interval = 0;         // timer period in ms, 0: no timer
  uint64_t due = 0;
  bool in_timer_walk = false;
  Context* focus = nullptr;     // the face of the field or area with the keyboard focus
  std::vector<Series*> synced;  // per child: the text series the last sync wrote
};

struct Syms {
  Sym system = intern("system"), view = intern("view"), screen_face = intern("screen-face"),
      style = intern("style"), feel = intern("feel"), detect = intern("detect"), engage = intern("engage"),
      action = intern("action"), keycode = intern("keycode"), rate = intern("rate"),
      options = intern("options"), resize = intern("resize"), parent_face = intern("parent-face"),
      focal_face = intern("focal-face"), pop_detect = intern("pop-detect"), screen_gob = intern("screen-gob"),
      screen_size = intern("screen-size"), screen_offset = intern("screen-offset"), type = intern("type"),
      time = intern("time"), key = intern("key"), face = intern("face"), window = intern("window"),
      value = intern("value"), shift = intern("shift"), control = intern("control"), alt = intern("alt"),
      double_click = intern("double-click"), down = intern("down"), up = intern("up"), over = intern("over"),
      away = intern("away"), close = intern("close"), ctx_text = intern("ctx-text"), edit = intern("edit"),
      data = intern("data"), state = intern("state");
};
const Syms& syms() {
  static const Syms s;
  return s;
}

std::vector<std::unique_ptr<ViewWindow>> g_windows;   // newest first
uint64_t g_next_serial = 1;
bool g_loop_running = false;
bool g_quit = false;            // the window system went away: every loop ends
bool g_keys_direct = false;     // the native do-events runs: keys make no events
int g_dispatch = 0;             // dispatches and paints running, all windows
Value g_roots;                  // a block of every face the records hold
bool g_roots_registered = false;
bool g_hooked = false;
// The last hovered canvas (window serial and child position) and whether its
// leave is watched.
uint64_t g_hover_serial = 0;
size_t g_hover_child = 0;
bool g_leave_armed = false;
// A press on a field or area: moves with the button held extend its
// selection until the release.
uint64_t g_drag_serial = 0;
size_t g_drag_child = 0;
bool g_dragging = false;
// The button, check or radio the left button went down on: it clicks when
// the button comes up over the same control; a button is painted pressed
// meanwhile.
uint64_t g_press_serial = 0;
size_t g_press_child = 0;
bool g_press_armed = false;
// A key was used by a handler: the typed text it makes is dropped.
bool g_char_swallow = false;
// Messages posted to windows, handled by the pump in order: activation.
std::vector<uint64_t> g_posted_activate;   // window serials
bool g_display_read = false;               // screen-face/size set from the display

bool debug() { return view_debug(); }

template <class... A>
void trace(const char* fmt, A... a) {
  view_trace(fmt, a...);
}

void paint_dirty();

WindowSystem& ws() {
  if (!g_hooked) {
    g_hooked = true;
    window_system().before_capture = [] { paint_dirty(); };
  }
  return window_system();
}

void update_roots() {
  if (!g_roots_registered) {
    g_roots_registered = true;
    g_roots = make_none();
    gc_register_root(&g_roots);
  }
  size_t n = 0;
  for (auto& w : g_windows) n += 1 + w->children.size();
  Value b = make_block(int64_t(n));
  for (auto& w : g_windows) {
    series_append_value(b.ser.s, w->face);
    for (auto& c : w->children) series_append_value(b.ser.s, c.face);
  }
  g_roots = b;
}

ViewWindow* find_serial(uint64_t serial) {
  for (auto& w : g_windows)
    if (w->serial == serial) return w.get();
  return nullptr;
}
ViewWindow* find_face(const Value& face) {
  if (face.type != TypeId::Object) return nullptr;
  for (auto& w : g_windows)
    if (w->face.obj == face.obj) return w.get();
  return nullptr;
}
ViewWindow* find_handle(WinId h) {
  if (!h) return nullptr;
  for (auto& w : g_windows)
    if (w->handle == h) return w.get();
  return nullptr;
}

// Drops the records of destroyed windows, outside every dispatch.
void drop_dead_records() {
  if (g_dispatch) return;
  size_t before = g_windows.size();
  g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(), [](auto& w) { return w->handle == 0; }),
                  g_windows.end());
  if (g_windows.size() != before) update_roots();
}

// ---- faces ------------------------------------------------------------------

Value field(const Value& obj, Sym name) { return face_get(obj, name); }

Value screen_face() {
  const Syms& s = syms();
  Value* sys = ctx_lookup(g_root, s.system);
  if (!sys) return make_none();
  Value view = field(*sys, s.view);
  return field(view, s.screen_face);
}

// The focal face: system/view/focal-face, screen-face/focal-face, then the
// root word focal-face; the first that is an object, else none.
Value focal_face() {
  const Syms& s = syms();
  Value* sys = ctx_lookup(g_root, s.system);
  Value f = sys ? field(field(*sys, s.view), s.focal_face) : make_none();
  if (f.type == TypeId::Object) return f;
  f = field(screen_face(), s.focal_face);
  if (f.type == TypeId::Object) return f;
  Value* r = ctx_lookup(g_root, s.focal_face);
  return r && r->type == TypeId::Object ? *r : make_none();
}

// The id a trace shows for a child control: its window's handle and its
// position in the child list.
void* child_handle(WinId win, size_t child) { return trace_handle(uint64_t(win) << 16 | uint64_t(child + 1)); }

bool same_face(const Value& a, const Value& b) {
  return a.type == TypeId::Object && b.type == TypeId::Object && a.obj == b.obj;
}

// Position of the face in screen-face/pane (from its head), or -1.
int64_t pane_position(const Value& face) {
  Value pane = field(screen_face(), face_syms().pane);
  if (pane.type != TypeId::Block) return -1;
  Series* s = pane.ser.s;
  for (int64_t k = 0; k < s->length; k++)
    if (same_face(s->values[k], face)) return k;
  return -1;
}

std::string title_of(const Value& face) {
  std::string t = face_text_of(face);
  return t.empty() ? "NUVIK" : "NUVIK - " + t;
}

int64_t clamp_axis(int64_t v, int64_t lo) { return v < lo ? lo : v > kMaxAxis ? kMaxAxis : v; }

void window_size(const Value& face, int64_t& w, int64_t& h) {
  if (!get_pair(field(face, face_syms().size), w, h)) w = 400, h = 300;
  w = clamp_axis(w, 20);
  h = clamp_axis(h, 20);
}
void child_size(const Value& face, int64_t& w, int64_t& h) {
  if (!get_pair(field(face, face_syms().size), w, h)) w = 100, h = 24;
  w = clamp_axis(w, 2);
  h = clamp_axis(h, 2);
}
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); }

bool word_is(const Value& v, const char* text) {
  if (v.type != TypeId::Word && v.type != TypeId::LitWord) return false;
  return canon(v.word.sym) == canon(intern(text));
}

int child_kind(const Value& face) {
  Value style = field(face, syms().style);
  if (style.type != TypeId::Word) return kCanvas;
  std::string s(spelling(canon(style.word.sym)));
  auto in = [&](std::initializer_list<const char*> l) {
    for (const char* w : l)
      if (s == w) return true;
    return false;
  };
  if (in({"button", "btn", "btn-enter", "btn-cancel", "btn-help"})) return kButton;
  if (in({"check", "check-line", "check-mark", "toggle", "tog"})) return kCheck;
  if (in({"radio", "radio-line", "rotary"})) return kRadio;
  if (in({"slider", "scroller"})) return kSlider;
  if (s == "progress") return kProgress;
  if (s == "field" || s == "area") {
    Value effect = field(face, face_syms().effect);
    if (effect.type != TypeId::None && effect.type != TypeId::Unset) return kCanvas;
    Value feel = field(face, syms().feel);
    if (feel.type == TypeId::Object) {
      Value* ctx = ctx_lookup(g_root, syms().ctx_text);
      if (ctx && ctx->type == TypeId::Object) {
        Value edit = field(*ctx, syms().edit);
        if (edit.type == TypeId::Object && edit.obj != feel.obj) return kCanvas;
      }
    }
    return s == "field" ? kField : kArea;
  }
  return kCanvas;
}

// Sets parent-face on the face and on the faces of its pane blocks.
void set_parent_links(const Value& face, const Value& parent, int depth, int64_t& visits) {
  if (face.type != TypeId::Object || depth >= kLinkDepth || visits++ >= kVisitCap) return;
  face_set(face, syms().parent_face, parent);
  Value pane = field(face, face_syms().pane);
  if (pane.type != TypeId::Block) return;
  Rooted keep(pane);
  for (int64_t k = 0; k < remaining(pane); k++) set_parent_links(*value_at(pane, k), face, depth + 1, visits);
}

}  // namespace

// ---- rate interval ----------------------------------------------------------

int64_t rate_interval(const Value& rate) {
  int64_t ms = 0;
  switch (rate.type) {
    case TypeId::Integer:
      // At least 1 ms for any positive rate, so rates above 1000 keep a timer.
      ms = rate.i > 0 ? std::max<int64_t>(1, 1000 / rate.i) : 50;
      break;
    case TypeId::Decimal: {
      double x = rate.d;
      if (!(x > 0)) return 50;
      double q = 1000.0 / x;
      ms = q >= 60000.0 ? 60000 : std::max<int64_t>(1, int64_t(q));
      break;
    }
    case TypeId::Time: {
      __int128 t = __int128(rate.time.secs) * 1000 + int64_t(rate.aux) / 1000000;
      ms = t <= 0 ? 50 : t > 60000 ? 60000 : int64_t(t);
      break;
    }
    default:
      return 0;
  }
  return std::min<int64_t>(ms, 60000);
}

namespace {
void tree_rate(const Value& face, int depth, int64_t& best, int64_t& visits) {
  if (face.type != TypeId::Object || depth >= kRateDepth || visits++ >= kVisitCap) return;
  int64_t r = rate_interval(field(face, syms().rate));
  if (r > 0 && (best == 0 || r < best)) best = r;
  Value pane = field(face, face_syms().pane);
  if (pane.type == TypeId::Block) {
    for (int64_t k = 0; k < remaining(pane); k++) tree_rate(*value_at(pane, k), depth + 1, best, visits);
  } else if (pane.type == TypeId::Object) {
    tree_rate(pane, depth + 1, best, visits);
  }
}
}  // namespace

int64_t tree_rate_interval(const Value& face) {
  int64_t best = 0, visits = 0;
  tree_rate(face, 0, best, visits);
  return best;
}

namespace {

// ---- guarded calls ------------------------------------------------------------

void report(const char* what, bool to_stdout) {
  std::string line = what;
  line += g_error.id ? *g_error.id : "?";
  line += " ";
  line += g_error.arg1 ? *g_error.arg1 : "";
  line += "\n";
  if (to_stdout) {
    fputs(line.c_str(), stdout);
    fflush(stdout);
  } else {
    write_diagnostic(line);
  }
}

bool is_callable(const Value& v) { return v.type == TypeId::Function || v.type == TypeId::Native; }

// Calls fn with up to three arguments; the function takes as many as it
// declares. False (with the error line written) when it raised an error.
bool guarded_call(const Value& fn, std::initializer_list<Value> args, Value& out, bool action = false) {
  StackMark mark;
  CurrentContext cc(g_current);
  Pending saved = g_pending;
  int slots_n = std::max(fn.fn->nslots, 0);
  Value* cell = stack_push(2 + std::max<int64_t>(slots_n, int64_t(args.size())));
  cell[0] = fn;
  Value* slots = cell + 2;
  int k = 0;
  for (const Value& a : args) slots[k++] = a;
  g_dispatch++;
  try {
    call_value(cell[1], cell[0], slots, slots_n);
    g_dispatch--;
    g_pending = saved;
    out = cell[1];
    return true;
  } catch (ScriptError&) {
    g_dispatch--;
    g_error.flag = false;
    g_pending = saved;
    report(action ? "** Vora action error: " : "** Vora event error: ", action);
    return false;
  } catch (...) {
    g_dispatch--;
    throw;
  }
}

// The face's action: a function is called with the face and none, a block
// is evaluated; errors give the action error line.
void call_action(const Value& face) {
  Rooted act(field(face, syms().action));
  Value out;
  if (is_callable(act.v)) {
    guarded_call(act.v, {face, make_none()}, out, true);
  } else if (act.v.type == TypeId::Block) {
    StackMark mark;
    CurrentContext cc(g_current);
    Pending saved = g_pending;
    g_dispatch++;
    try {
      do_block(out, act.v);
      g_dispatch--;
      g_pending = saved;
    } catch (ScriptError&) {
      g_dispatch--;
      g_error.flag = false;
      g_pending = saved;
      report("** Vora action error: ", true);
    } catch (...) {
      g_dispatch--;
      throw;
    }
  }
}

Value feel_handler(const Value& face, Sym name) {
  Value feel = field(face, syms().feel);
  if (feel.type != TypeId::Object) return make_none();
  Value h = field(feel, name);
  return is_callable(h) ? h : make_none();
}

// detect of the window face: true when the event may go on.
bool call_detect(const Value& win_face, const Value& event) {
  Rooted h(feel_handler(win_face, syms().detect));
  if (h.v.type == TypeId::None) return true;
  Value out;
  if (!guarded_call(h.v, {win_face, event}, out)) return false;
  return out.type == TypeId::Object;
}

// engage of the face: true when it was engaged.
bool call_engage(const Value& face, Sym action, const Value& event) {
  Rooted h(feel_handler(face, syms().engage));
  if (h.v.type == TypeId::None) return false;
  Value out;
  return guarded_call(h.v, {face, make_word(TypeId::Word, action), event}, out);
}

Value make_event(Sym type, const Value& offset, const Value& key, const Value& face, const Value& window,
                 KeyMods mods) {
  const Syms& s = syms();
  Context* c = ctx_new(g_root);
  Rooted ev(make_object(c));
  ctx_append(c, s.type, make_word(TypeId::Word, type));
  ctx_append(c, s.time, make_none());
  ctx_append(c, face_syms().offset, offset);
  ctx_append(c, s.key, key);
  ctx_append(c, s.face, face);
  ctx_append(c, s.window, window);
  ctx_append(c, s.value, make_none());
  ctx_append(c, s.shift, make_logic(mods.shift));
  ctx_append(c, s.control, make_logic(mods.control));
  ctx_append(c, s.alt, make_logic(mods.alt));
  ctx_append(c, s.double_click, make_logic(false));
  return ev.v;
}

// Counts a window as busy (painting or dispatching) for a scope; a rebuild
// asked for meanwhile runs when its outermost scope ends.
void rebuild_children(ViewWindow& v);
struct Busy {
  uint64_t serial;
  explicit Busy(uint64_t s) : serial(s) {
    if (ViewWindow* v = find_serial(s)) v->busy++;
    g_dispatch++;
  }
  ~Busy() {
    g_dispatch--;
    ViewWindow* v = find_serial(serial);
    if (!v) return;
    if (--v->busy == 0 && v->rebuild_pending) {
      v->rebuild_pending = false;
      rebuild_children(*v);
    }
  }
};

// ---- windows ---------------------------------------------------------------

void stop_loops_when_no_window() {
  if (!view_any_window_open()) g_loop_running = false;
}

void destroy_window(ViewWindow& v) {
  if (!v.handle) return;
  ws().destroy_window(v.handle);
  v.handle = 0;
  v.interval = 0;
  if (g_hover_serial == v.serial) g_hover_serial = 0, g_leave_armed = false;
  stop_loops_when_no_window();
}

bool truthy(const Value& v) {
  return v.type != TypeId::None && v.type != TypeId::Unset && !(v.type == TypeId::Logic && v.i == 0);
}

// The control of a field, area, check or radio entry, from its face.
void make_control(ChildEntry& e) {
  if (e.kind == kField || e.kind == kArea) {
    auto ed = std::make_shared<TextEditor>(e.kind == kArea);
    ed->set_text(face_text_of(e.face));
    e.ctl = ed;
  } else if (e.kind == kCheck || e.kind == kRadio) {
    bool on = truthy(field(e.face, syms().data)) || truthy(field(e.face, syms().state));
    e.ctl = std::make_shared<Toggle>(e.kind == kRadio, on);
  }
}

// Copies the controls' contents into their faces: the whole text of a
// field or area as a new string (unless the face still holds the string
// the last sync wrote, with the same characters), and the state of a check
// or radio as data.
void sync_controls(ViewWindow& v) {
  v.synced.resize(v.children.size(), nullptr);
  for (size_t k = 0; k < v.children.size(); k++) {
    ChildEntry& e = v.children[k];
    if (TextEditor* ed = e.editor()) {
      bool changed = ed->take_modified();
      Value t = field(e.face, face_syms().text);
      if (!changed && t.type == TypeId::String && t.ser.s == v.synced[k] && text_of(t) == ed->text()) continue;
      Rooted fresh(make_string(ed->text()));
      face_set(e.face, face_syms().text, fresh.v);
      v.synced[k] = fresh.v.ser.s;
    } else if (Toggle* tg = e.toggle()) {
      face_set(e.face, syms().data, make_logic(tg->on()));
    }
  }
}

// Text typed into a field or area since the last sync is copied into its
// face before the control is rebuilt or set again from the face, unless a
// script has put another value into the face's text meanwhile (set-face):
// typing is never lost to a `show` from a timer or any handler that runs
// without a sync. True when the control's text was kept.
bool keep_typed_text(ViewWindow& v, size_t k) {
  if (k >= v.children.size() || k >= v.synced.size()) return false;
  ChildEntry& e = v.children[k];
  TextEditor* ed = e.editor();
  if (!ed || !ed->modified()) return false;
  Value t = field(e.face, face_syms().text);
  bool untouched = t.type == TypeId::String ? t.ser.s == v.synced[k] : v.synced[k] == nullptr;
  if (!untouched) return false;
  ed->take_modified();
  Rooted fresh(make_string(ed->text()));
  face_set(e.face, face_syms().text, fresh.v);
  v.synced[k] = fresh.v.ser.s;
  return true;
}

// The text series each field and area face holds now (what a later sync
// compares against).
void note_synced(ViewWindow& v) {
  v.synced.assign(v.children.size(), nullptr);
  for (size_t k = 0; k < v.children.size(); k++) {
    Value t = field(v.children[k].face, face_syms().text);
    if (v.children[k].editor() && t.type == TypeId::String) v.synced[k] = t.ser.s;
  }
}

// Gives the keyboard focus to a field or area of the window and records its
// face as the focal face in system/view, screen-face and the root context.
void focus_child(ViewWindow& v, size_t k) {
  if (k >= v.children.size() || !v.children[k].editor()) return;
  Value face = v.children[k].face;
  bool was = v.focus == face.obj;
  v.focus = face.obj;
  v.dirty = true;
  if (was) return;
  const Syms& s = syms();
  Value sf = screen_face();
  if (sf.type != TypeId::Object) return;
  Value* sys = ctx_lookup(g_root, s.system);
  Value view = sys ? field(*sys, s.view) : make_none();
  if (view.type == TypeId::Object) face_set(view, s.focal_face, face);
  face_set(sf, s.focal_face, face);
  int i = g_root->find(s.focal_face);
  if (i >= 0) ctx_store(g_root, i, face);
  else ctx_append(g_root, s.focal_face, face);
}

// The position of the focused field or area, or -1.
int64_t focused_child(const ViewWindow& v) {
  if (!v.focus) return -1;
  for (size_t k = 0; k < v.children.size(); k++)
    if (v.children[k].face.obj == v.focus && v.children[k].editor()) return int64_t(k);
  return -1;
}

void rebuild_children(ViewWindow& v) {
  if (v.busy) {
    v.rebuild_pending = true;
    return;
  }
  if (v.handle) ws().set_title(v.handle, title_of(v.face));
  for (size_t k = 0; k < v.children.size(); k++) keep_typed_text(v, k);
  v.children.clear();
  int64_t cw, ch;
  window_size(v.face, cw, ch);
  int w, h;
  if (v.handle && ws().client_size(v.handle, w, h)) {
    if (w > 10) cw = w;
    if (h > 10) ch = h;
  }
  Rooted pane(field(v.face, face_syms().pane));
  if (pane.v.type == TypeId::Block) {
    uint64_t serial = v.serial;
    for (int64_t k = 0; k < remaining(pane.v); k++) {
      Value child = *value_at(pane.v, k);
      if (child.type != TypeId::Object) continue;
      int64_t visits = 0;
      set_parent_links(child, v.face, 0, visits);
      ViewWindow* vw = find_serial(serial);
      if (!vw) return;
      ChildEntry e;
      e.face = child;
      e.kind = child_kind(child);
      int64_t ox = 0, oy = 0, sw, sh;
      get_pair(field(child, face_syms().offset), ox, oy);
      child_size(child, sw, sh);
      e.x = clamp_int(ox);
      e.y = clamp_int(oy);
      e.w = int(std::min(sw, cw));
      e.h = int(std::min(sh, ch));
      make_control(e);
      vw->children.push_back(e);
    }
  }
  if (ViewWindow* vw = find_serial(v.serial)) {
    vw->dirty = true;
    note_synced(*vw);
  }
  update_roots();
}

void reposition_children(ViewWindow& v) {
  for (ChildEntry& e : v.children) {
    int64_t ox = 0, oy = 0, sw, sh;
    get_pair(field(e.face, face_syms().offset), ox, oy);
    child_size(e.face, sw, sh);
    Value t = field(e.face, face_syms().text);
    trace("[repos] %s %d,%d %dx%d\n", t.type == TypeId::String ? std::string(text_of(t)).c_str() : "?",
          int(ox), int(oy), int(sw), int(sh));
    e.x = clamp_int(ox);
    e.y = clamp_int(oy);
    e.w = int(sw);
    e.h = int(sh);
  }
  v.dirty = true;
}

void set_timer(ViewWindow& v) {
  int64_t ms = tree_rate_interval(v.face);
  trace("[rate] ms=%d\n", int(ms));
  if (ms > 0 && v.handle) {
    v.interval = std::clamp<int64_t>(ms, 10, 60000);
    v.due = ws().now_ms() + uint64_t(v.interval);
  } else {
    v.interval = 0;
  }
}

// screen-face/size from the display: 1024 for a width below 320, 768 for a
// height below 240; nothing without a display or a screen face.
void set_screen_size_from_display() {
  int w, h;
  if (!ws().display_size(w, h)) return;
  Value sf = screen_face();
  if (sf.type != TypeId::Object) return;
  face_set(sf, face_syms().size, make_pair(w < 320 ? 1024 : w, h < 240 ? 768 : h));
}

// The activate message: the window is raised and made active, with the
// keyboard focus unless it has it already.
void activate_window(uint64_t serial) {
  ViewWindow* v = find_serial(serial);
  if (!v || !v->handle) return;
  ws().raise_window(v->handle);
  if (ws().active_window() != v->handle) ws().focus_window(v->handle);
  trace("[activate] hwnd=%p fg=%p act=%p\n", trace_handle(v->handle), trace_handle(ws().active_window()),
        trace_handle(ws().active_window()));
}

void run_posted() {
  while (!g_posted_activate.empty()) {
    uint64_t serial = g_posted_activate.front();
    g_posted_activate.erase(g_posted_activate.begin());
    activate_window(serial);
  }
}

ViewWindow* show_one_window(const Value& face) {
  int64_t w, h;
  window_size(face, w, h);
  ViewWindow* v = find_face(face);
  if (!v) {
    auto rec = std::make_unique<ViewWindow>();
    rec->serial = g_next_serial++;
    rec->face = face;
    g_windows.insert(g_windows.begin(), std::move(rec));
    v = g_windows.front().get();
    update_roots();
  }
  Value t = field(face, face_syms().text);
  trace("[view] Show_One_Window text=%s size=%dx%d hwnd=%p\n",
        t.type == TypeId::String ? std::string(text_of(t)).c_str() : "(none)", int(w), int(h),
        reinterpret_cast<void*>(uintptr_t(v->handle)));
  if (!v->handle) {
    int64_t ox = 60, oy = 60;
    get_pair(field(face, face_syms().offset), ox, oy);
    if (!g_display_read) {
      // The window system is asked for the display once, when the first
      // window is made, so a start without windows never opens it.
      g_display_read = true;
      uint64_t serial = v->serial;
      set_screen_size_from_display();
      v = find_serial(serial);
      if (!v) return nullptr;
    }
    v->handle = ws().create_window(title_of(face), clamp_int(ox), clamp_int(oy), int(w), int(h));
    if (v->handle) {
      ws().show_window(v->handle);
      ws().raise_window(v->handle);
      g_loop_running = true;
      v->dirty = true;
      g_posted_activate.push_back(v->serial);
    }
  }
  int cw, ch;
  if (v->handle && ws().client_size(v->handle, cw, ch) && (cw != w || ch != h)) ws().size_window(v->handle, int(w), int(h));
  uint64_t serial = v->serial;
  rebuild_children(*v);
  v = find_serial(serial);
  if (v) set_timer(*v);
  return v;
}

// ---- painting ---------------------------------------------------------------

// The window face's gradient (effect block: `gradient`, an optional pair,
// two colours).
bool window_gradient(const Value& face, Rgb& c1, Rgb& c2) {
  Value effect = field(face, face_syms().effect);
  if (effect.type != TypeId::Block) return false;
  for (int64_t k = 0, n = remaining(effect); k < n; k++) {
    const Value& e = *value_at(effect, k);
    if (!word_is(e, "gradient")) continue;
    int64_t j = k + 1;
    if (j < n && value_at(effect, j)->type == TypeId::Pair) j++;
    if (j + 1 < n && read_color(*value_at(effect, j), c1) && read_color(*value_at(effect, j + 1), c2)) return true;
  }
  return false;
}

// The window background in r of the window buffer s (client height
// s.height): the face's gradient continued row by row, or its colour.
void paint_background(const Value& face, const Surface& s, PixRect r) {
  r = intersect(r, s.bounds());
  if (r.empty()) return;
  Rgb c1, c2;
  if (window_gradient(face, c1, c2)) {
    int64_t den = std::max(1, s.height - 1);
    for (int y = r.y0; y < r.y1; y++) {
      int64_t t = std::clamp<int64_t>(int64_t(y) * 255 / den, 0, 255);
      Rgb c{uint8_t((c1.r * (255 - t) + c2.r * t) / 255), uint8_t((c1.g * (255 - t) + c2.g * t) / 255),
            uint8_t((c1.b * (255 - t) + c2.b * t) / 255)};
      fill_rect(s, {r.x0, y, r.x1, y + 1}, c);
    }
    return;
  }
  fill_rect(s, r, color_of(field(face, face_syms().color), Rgb{224, 224, 224}));
}

// A button is disabled when its options hold the word `disabled`.
bool button_disabled(const Value& face) {
  Value opts = field(face, syms().options);
  if (word_is(opts, "disabled")) return true;
  if (opts.type == TypeId::Block)
    for (int64_t k = 0; k < remaining(opts); k++)
      if (word_is(*value_at(opts, k), "disabled")) return true;
  return false;
}

void paint_window(uint64_t serial) {
  ViewWindow* v = find_serial(serial);
  if (!v || !v->handle) return;
  int w, h;
  if (!ws().client_size(v->handle, w, h)) return;
  v->dirty = false;
  Busy busy(serial);
  Rooted face(v->face);
  std::vector<ChildEntry> children = v->children;   // script code may rebuild the list
  Rooted keep(make_block(int64_t(children.size())));
  for (auto& c : children) series_append_value(keep.v.ser.s, c.face);
  Context* focus = v->focus;
  std::vector<uint8_t> buf(size_t(w) * size_t(h) * 4);
  Surface s{buf.data(), w, h, int64_t(w) * 4};
  TextRunLog runs;
  paint_background(face.v, s, s.bounds());
  for (size_t k = 0; k < children.size(); k++) {
    const ChildEntry& e = children[k];
    if (e.kind == kButton) {
      bool pressed = g_press_armed && g_press_serial == serial && g_press_child == k;
      paint_button(s, e.rect(), e.face, pressed, button_disabled(e.face));
    } else if (e.kind == kCanvas || e.kind == kSlider || e.kind == kProgress) {
      // A canvas is opaque: the window background under it first (a
      // gradient continues from the canvas's top edge), then its faces.
      paint_background(face.v, s, e.rect());
      paint_canvas(e.face, e.kind == kCanvas, e.w, e.h, s, e.x, e.y);
    } else if (e.ctl) {
      e.ctl->paint(s, e.rect(), e.face, e.face.obj == focus);
    }
  }
  v = find_serial(serial);
  if (v && v->handle) {
    ws().present(v->handle, s);
    ws().text_runs(v->handle, std::move(runs.runs));
  }
}

void paint_dirty() {
  std::vector<uint64_t> dirty;
  for (auto& w : g_windows)
    if (w->handle && w->dirty) dirty.push_back(w->serial);
  for (uint64_t s : dirty) paint_window(s);
}

// ---- hit test and coordinates -----------------------------------------------

bool visible(const Value& face) {
  Value v = field(face, face_syms().visible);
  return !(v.type == TypeId::Logic && v.i == 0);
}

bool inside(const Value& face, int64_t px, int64_t py, bool need_offset) {
  int64_t sx, sy, ox = 0, oy = 0;
  if (!get_pair(field(face, face_syms().size), sx, sy)) return false;
  Value off = field(face, face_syms().offset);
  if (!get_pair(off, ox, oy) && need_offset) return false;
  return __int128(px) >= ox && __int128(px) < __int128(ox) + sx && __int128(py) >= oy &&
         __int128(py) < __int128(oy) + sy;
}

void mold_short(const Value& v, std::string& out) {
  if (v.type == TypeId::Pair) out = mold_text(v);
  else out = "?";
}
std::string text_or_q(const Value& face) {
  Value t = field(face, face_syms().text);
  return t.type == TypeId::String ? std::string(text_of(t)) : "?";
}

// The deepest face under p inside F (p relative to F), with p made relative
// to it; none when no sub-face is hit. Faces hidden by `visible? false` are
// not hit.
Value hit_test(const Value& f, int64_t& px, int64_t& py, int depth, int64_t& visits) {
  if (f.type != TypeId::Object || depth >= kHitDepth || visits++ >= kVisitCap) return make_none();
  Rooted pane(field(f, face_syms().pane));
  auto descend = [&](const Value& sub) -> Value {
    int64_t ox = 0, oy = 0;
    get_pair(field(sub, face_syms().offset), ox, oy);
    px = sat64(__int128(px) - ox);
    py = sat64(__int128(py) - oy);
    Rooted keep(sub);
    Value deeper = hit_test(sub, px, py, depth + 1, visits);
    return deeper.type == TypeId::Object ? deeper : sub;
  };
  if (pane.v.type == TypeId::Block) {
    for (int64_t k = remaining(pane.v) - 1; k >= 0; k--) {
      Value sub = *value_at(pane.v, k);
      if (sub.type == TypeId::Object && visible(sub) && inside(sub, px, py, false)) return descend(sub);
    }
    return make_none();
  }
  if (pane.v.type == TypeId::Object) {
    if (visible(pane.v) && inside(pane.v, px, py, true)) return descend(pane.v);
    return make_none();
  }
  if (is_callable(pane.v)) {
    Value id;
    bool ok = guarded_call(pane.v, {f, make_pair(px, py)}, id);
    if (debug()) {
      std::string m = ok ? mold_text(id) : "ERR";
      trace("[pane-hit] face=%s xy=%d,%d id=%s\n", text_or_q(f).c_str(), int(px), int(py), m.c_str());
    }
    if (!ok || id.type != TypeId::Integer || id.i <= 0) return make_none();
    Rooted row(make_none());
    ok = guarded_call(pane.v, {f, id}, row.v);
    trace("[pane-row] id=%lld ok=%d text=%s\n", (long long)id.i, int(ok), text_or_q(row.v).c_str());
    if (!ok || row.v.type != TypeId::Object || !visible(row.v)) return make_none();
    return descend(row.v);
  }
  return make_none();
}

// ---- events -----------------------------------------------------------------

// The key value of a key code, or none.
Value key_value(int code, KeyMods mods) {
  if (mods.control && code > 64) {
    if (code <= 'Z') return make_char(uint8_t(code - 64));
    if (code >= kKeyF1 && code <= kKeyF12) return make_word(TypeId::Word, "f" + std::to_string(code - kKeyF1 + 1));
    return make_none();
  }
  if (code >= kKeyF1 && code <= kKeyF12) return make_word(TypeId::Word, "f" + std::to_string(code - kKeyF1 + 1));
  switch (code) {
    case kKeyBackspace: case kKeyTab: case kKeyEnter: case kKeyEscape: return make_char(uint8_t(code));
    case kKeyPageUp: return make_word(TypeId::Word, "page-up");
    case kKeyPageDown: return make_word(TypeId::Word, "page-down");
    case kKeyEnd: return make_word(TypeId::Word, "end");
    case kKeyHome: return make_word(TypeId::Word, "home");
    case kKeyLeft: return make_word(TypeId::Word, "left");
    case kKeyUp: return make_word(TypeId::Word, "up");
    case kKeyRight: return make_word(TypeId::Word, "right");
    case kKeyDown: return make_word(TypeId::Word, "down");
    case kKeyInsert: return make_word(TypeId::Word, "insert");
    case kKeyDelete: return make_word(TypeId::Word, "delete");
    default: return make_none();
  }
}

bool key_equal(const Value& a, const Value& k) {
  if (a.type == TypeId::Char && k.type == TypeId::Char) return a.i == k.i;
  if (a.type == TypeId::Word && k.type == TypeId::Word) return canon(a.word.sym) == canon(k.word.sym);
  return false;
}

Value keycode_search(const Value& f, const Value& k, int depth, int64_t& visits) {
  if (f.type != TypeId::Object || depth >= kRateDepth || visits++ >= kVisitCap || !visible(f)) return make_none();
  Value kc = field(f, syms().keycode);
  if (key_equal(kc, k)) return f;
  if (kc.type == TypeId::Block)
    for (int64_t i = 0; i < remaining(kc); i++)
      if (key_equal(*value_at(kc, i), k)) return f;
  Value pane = field(f, face_syms().pane);
  if (pane.type == TypeId::Block) {
    for (int64_t i = 0; i < remaining(pane); i++) {
      Value r = keycode_search(*value_at(pane, i), k, depth + 1, visits);
      if (r.type == TypeId::Object) return r;
    }
  } else if (pane.type == TypeId::Object) {
    return keycode_search(pane, k, depth + 1, visits);
  }
  return make_none();
}

// The follow-up after a handler or action: windows whose faces left
// screen-face/pane are destroyed, so a loop ends when none is left.
void action_follow_up() {
  Value sf = screen_face();
  if (sf.type != TypeId::Object) return;
  Value pane = field(sf, face_syms().pane);
  for (auto& w : g_windows) {
    if (!w->handle) continue;
    if (pane.type != TypeId::Block || pane_position(w->face) < 0) {
      trace("[view] destroy stale window\n");
      destroy_window(*w);
    }
  }
}

// A key that no handler used goes on to the focused field or area.
void control_key(uint64_t serial, const WsEvent& ev) {
  ViewWindow* v = find_serial(serial);
  if (!v) return;
  int64_t k = focused_child(*v);
  if (k < 0) return;
  ChildEntry& e = v->children[size_t(k)];
  if (e.editor()->key(ev.key, ev.mods, ws(), e.face, e.rect())) v->dirty = true;
}

void control_action(uint64_t serial, size_t child);

void key_press(uint64_t serial, const WsEvent& ev) {
  ViewWindow* v = find_serial(serial);
  if (!v) return;
  Rooted win(v->face);
  Rooted key(key_value(ev.key, ev.mods));
  if (debug()) {
    std::string ks = key.v.type == TypeId::Char ? "char" : key.v.type == TypeId::Word ? std::string(spelling(key.v.word.sym)) : "none";
    trace("[key] vk=%u ctrl=%d key=%s\n", unsigned(ev.key), int(ev.mods.control), ks.c_str());
  }
  if (key.v.type == TypeId::None) {
    control_key(serial, ev);
    return;
  }
  sync_controls(*v);
  if (debug()) {
    // What each text control of the window holds as the key is handled.
    for (size_t k = 0; k < v->children.size(); k++) {
      const ChildEntry& e = v->children[k];
      if (e.kind != kField && e.kind != kArea) continue;
      Value t = field(e.face, face_syms().text);
      std::string text = t.type == TypeId::String ? std::string(text_of(t)) : "(non-string)";
      trace("[key] sync %s hwnd=%p focus=%p len=%d text=%s\n", e.kind == kField ? "field" : "area",
            child_handle(v->handle, k), trace_handle(ws().active_window()),
            int(t.type == TypeId::String ? text.size() : 0), text.c_str());
    }
  }
  // Enter in a field runs its action, whatever detect would say.
  int64_t focus = focused_child(*v);
  if (ev.key == kKeyEnter && !ev.mods.control && focus >= 0 && v->children[size_t(focus)].kind == kField) {
    control_action(serial, size_t(focus));
    return;
  }
  int px = 0, py = 0;
  ws().pointer(v->handle, px, py);
  Busy busy(serial);
  Rooted event(make_event(syms().key, make_pair(px, py), key.v, win.v, win.v, ev.mods));
  if (!call_detect(win.v, event.v)) {
    trace("[key] handled by window detect");
    g_char_swallow = true;
    return;
  }
  trace("[key] not handled");
  int64_t visits = 0;
  Rooted hit(keycode_search(win.v, key.v, 0, visits));
  if (hit.v.type != TypeId::Object) {
    control_key(serial, ev);
    return;
  }
  g_char_swallow = true;
  call_action(hit.v);
  action_follow_up();
  if ((v = find_serial(serial))) reposition_children(*v);
}

// The mouse procedure of a canvas: `act` at client point (cx, cy).
void canvas_mouse(uint64_t serial, size_t child, Sym act, int cx, int cy, KeyMods mods) {
  ViewWindow* v = find_serial(serial);
  if (!v || child >= v->children.size()) return;
  Busy busy(serial);
  sync_controls(*v);
  Rooted win(v->face);
  Rooted canvas(v->children[child].face);
  // Client point to the canvas face's coordinates through its parent links.
  int64_t px = cx, py = cy;
  Value f = canvas.v;
  for (int step = 0; step < kWalkSteps && f.type == TypeId::Object; step++) {
    int64_t ox, oy;
    if (get_pair(field(f, face_syms().offset), ox, oy)) {
      px = sat64(__int128(px) - ox);
      py = sat64(__int128(py) - oy);
    }
    Value parent = field(f, syms().parent_face);
    if (parent.type != TypeId::Object || same_face(parent, win.v)) break;
    f = parent;
  }
  int64_t visits = 0;
  Rooted target(hit_test(canvas.v, px, py, 0, visits));
  if (target.v.type != TypeId::Object) target.v = canvas.v;
  if (debug()) {
    std::string sz, off;
    mold_short(field(target.v, face_syms().size), sz);
    mold_short(field(target.v, face_syms().offset), off);
    trace("[hit-target] text=%s pane=%d size=%s off=%s xy=%d,%d\n", text_or_q(target.v).c_str(),
          int(field(target.v, face_syms().pane).type), sz.c_str(), off.c_str(), int(px), int(py));
    trace("[mouse] act=%s target=%s local=%d,%d\n", spelling_cstr(act), text_or_q(target.v).c_str(), int(px),
          int(py));
  }
  Rooted event(make_event(act, make_pair(px, py), make_none(), target.v, win.v, mods));
  bool engaged = call_engage(target.v, act, event.v);
  if (!engaged && act == syms().up) call_action(target.v);
  action_follow_up();
  if ((v = find_serial(serial))) {
    if (act == syms().up || act == syms().down) reposition_children(*v);
    v->dirty = true;
  }
}

// The canvas under a client point (later children lie on top), or -1.
int64_t canvas_at(const ViewWindow& v, int x, int y) {
  for (size_t k = v.children.size(); k > 0; k--) {
    const ChildEntry& e = v.children[k - 1];
    if (x >= e.x && y >= e.y && int64_t(x) < int64_t(e.x) + e.w && int64_t(y) < int64_t(e.y) + e.h)
      return e.kind == kCanvas || e.kind == kSlider || e.kind == kProgress ? int64_t(k - 1) : -1;
  }
  return -1;
}

// A button, check, radio or field asks for its action: the window's
// controls are synced, the action runs, stale windows go, the children are
// placed again.
void control_action(uint64_t serial, size_t child) {
  ViewWindow* v = find_serial(serial);
  if (!v || child >= v->children.size()) return;
  Busy busy(serial);
  sync_controls(*v);
  Rooted face(v->children[child].face);
  call_action(face.v);
  action_follow_up();
  if ((v = find_serial(serial)) && v->handle) {
    trace("[action] reposition");
    reposition_children(*v);
  }
}

void mouse_event(ViewWindow& v, const WsEvent& ev) {
  uint64_t serial = v.serial;
  const Syms& s = syms();
  if (ev.kind == WsEventKind::MouseLeave) {
    if (g_leave_armed && g_hover_serial == serial) {
      g_leave_armed = false;
      canvas_mouse(serial, g_hover_child, s.away, ev.x, ev.y, ev.mods);
    }
    return;
  }
  // A field or area pressed keeps the moves until the release.
  if (g_dragging && g_drag_serial == serial && ev.kind != WsEventKind::MouseDown) {
    if (g_drag_child < v.children.size()) {
      ChildEntry& e = v.children[g_drag_child];
      if (TextEditor* ed = e.editor()) {
        ed->drag(ev.x, ev.y, e.face, e.rect());
        v.dirty = true;
      }
    }
    if (ev.kind == WsEventKind::MouseUp) g_dragging = false;
    return;
  }
  int64_t c = canvas_at(v, ev.x, ev.y);
  // Any release ends a press on a control.
  bool pressed = g_press_armed && g_press_serial == serial;
  if (ev.kind == WsEventKind::MouseUp && g_press_armed) {
    g_press_armed = false;
    if (ViewWindow* pw = find_serial(g_press_serial)) pw->dirty = true;   // a pressed button comes up
  }
  if (ev.kind == WsEventKind::MouseMove) {
    bool same = c >= 0 && g_hover_serial == serial && g_hover_child == size_t(c);
    if (g_leave_armed && !same) {
      g_leave_armed = false;
      int px = ev.x, py = ev.y;
      canvas_mouse(g_hover_serial, g_hover_child, s.away, px, py, ev.mods);
    }
    if (c < 0) return;
    if (!same) {
      g_hover_serial = serial;
      g_hover_child = size_t(c);
      g_leave_armed = true;
    }
    canvas_mouse(serial, size_t(c), s.over, ev.x, ev.y, ev.mods);
    return;
  }
  if (c < 0) {
    // Controls: a press on a field or area focuses it and places the caret;
    // buttons, checks and radios click when released over them (a button is
    // painted pressed meanwhile); a disabled button does neither.
    for (size_t k = v.children.size(); k > 0; k--) {
      ChildEntry& e = v.children[k - 1];
      if (!(ev.x >= e.x && ev.y >= e.y && int64_t(ev.x) < int64_t(e.x) + e.w && int64_t(ev.y) < int64_t(e.y) + e.h))
        continue;
      if (TextEditor* ed = e.editor()) {
        if (ev.kind != WsEventKind::MouseDown) return;
        focus_child(v, k - 1);
        ed->press(ev.x, ev.y, ev.mods.shift, ev.clicks, e.face, e.rect());
        v.dirty = true;
        g_dragging = true;
        g_drag_serial = serial;
        g_drag_child = k - 1;
        return;
      }
      if (e.kind == kButton && button_disabled(e.face)) return;
      if (ev.kind == WsEventKind::MouseDown) {
        g_press_armed = true;
        g_press_serial = serial;
        g_press_child = k - 1;
        if (e.kind == kButton) v.dirty = true;
        return;
      }
      if (ev.kind != WsEventKind::MouseUp) return;
      if (!pressed || g_press_child != k - 1) return;
      if (Toggle* tg = e.toggle()) {
        if (!tg->radio()) {
          tg->set(!tg->on());
        } else {
          // One group per window: the others go off.
          for (ChildEntry& o : v.children)
            if (Toggle* ot = o.toggle(); ot && ot->radio()) ot->set(false);
          tg->set(true);
        }
        v.dirty = true;
        control_action(serial, k - 1);
      } else if (e.kind == kButton) {
        control_action(serial, k - 1);
      }
      return;
    }
    return;
  }
  // The second press of a double click (every even press of a quick series
  // of clicks) makes no event on a canvas: a double click gives down, up, up.
  if (ev.kind == WsEventKind::MouseDown && ev.clicks % 2 == 0) return;
  canvas_mouse(serial, size_t(c), ev.kind == WsEventKind::MouseDown ? s.down : s.up, ev.x, ev.y, ev.mods);
}

// The wheel scrolls the area under the pointer (focused or not); nothing
// else takes it, and it makes no event.
void wheel_event(ViewWindow& v, const WsEvent& ev) {
  for (size_t k = v.children.size(); k > 0; k--) {
    ChildEntry& e = v.children[k - 1];
    if (!(ev.x >= e.x && ev.y >= e.y && int64_t(ev.x) < int64_t(e.x) + e.w && int64_t(ev.y) < int64_t(e.y) + e.h))
      continue;
    if (TextEditor* ed = e.editor(); ed && ed->wheel(ev.wheel, e.face, e.rect())) v.dirty = true;
    return;
  }
}

void resize_event(uint64_t serial, int w, int h) {
  ViewWindow* v = find_serial(serial);
  if (!v || v->resizing || w < 2 || h < 2) return;
  Value opts = field(v->face, syms().options);
  bool ok = word_is(opts, "resize");
  if (opts.type == TypeId::Block)
    for (int64_t k = 0; k < remaining(opts) && !ok; k++) ok = word_is(*value_at(opts, k), "resize");
  if (!ok) return;
  v->resizing = true;
  Rooted win(v->face);
  face_set(win.v, face_syms().size, make_pair(w, h));
  {
    Busy busy(serial);
    Rooted event(make_event(syms().resize, make_pair(w, h), make_none(), win.v, win.v, {}));
    call_detect(win.v, event.v);
  }
  if ((v = find_serial(serial))) {
    rebuild_children(*v);
    if ((v = find_serial(serial))) v->resizing = false;
  }
}

void close_event(uint64_t serial) {
  ViewWindow* v = find_serial(serial);
  if (!v) return;
  Rooted win(v->face);
  sync_controls(*v);
  {
    Busy busy(serial);
    Rooted event(make_event(syms().close, make_pair(0, 0), make_none(), win.v, win.v, {}));
    if (!call_detect(win.v, event.v)) return;
  }
  int64_t pos = pane_position(win.v);
  if (pos >= 0) {
    Value pane = field(screen_face(), face_syms().pane);
    series_remove(pane.ser.s, pos, 1);
    view_show(screen_face());
  } else if ((v = find_serial(serial))) {
    destroy_window(*v);
  }
}

// Typed text goes to the focused field or area.
void type_text(ViewWindow& v, const std::string& text) {
  int64_t k = focused_child(v);
  if (k < 0) return;
  ChildEntry& e = v.children[size_t(k)];
  e.editor()->type(text, e.face, e.rect());
  v.dirty = true;
}

void dispatch(const WsEvent& ev) {
  // The text a used key makes is dropped; any other event ends that.
  bool swallow = g_char_swallow;
  if (ev.kind != WsEventKind::Text) g_char_swallow = false;
  if (ev.kind == WsEventKind::Quit) {
    g_quit = true;
    g_loop_running = false;
    return;
  }
  ViewWindow* v = find_handle(ev.win);
  if (!v) return;
  uint64_t serial = v->serial;
  switch (ev.kind) {
    case WsEventKind::MouseMove: case WsEventKind::MouseDown: case WsEventKind::MouseUp:
    case WsEventKind::MouseLeave:
      mouse_event(*v, ev);
      break;
    case WsEventKind::Wheel:
      wheel_event(*v, ev);
      break;
    case WsEventKind::Key:
      if (!g_keys_direct) key_press(serial, ev);
      else control_key(serial, ev);
      return;
    case WsEventKind::Text:
      g_char_swallow = false;
      if (swallow) return;
      type_text(*v, ev.text);
      break;
    case WsEventKind::Resize:
      // The client area changed whether or not the face follows it.
      v->dirty = true;
      resize_event(serial, ev.w, ev.h);
      break;
    case WsEventKind::Close:
      close_event(serial);
      break;
    default:
      break;   // typed text reaches the text controls
  }
}

// ---- timers -------------------------------------------------------------------

int g_modal_depth = 0;

void timer_walk(const Value& face, int depth, int64_t& visits) {
  if (face.type != TypeId::Object || depth >= kRateDepth || visits++ >= kVisitCap) return;
  Rooted f(face);
  int64_t r = rate_interval(field(face, syms().rate));
  if (r > 0) {
    Rooted event(make_event(syms().time, make_pair(0, 0), make_none(), face, face, {}));
    if (debug()) {
      Value feel = field(face, syms().feel);
      Value eng = field(feel, syms().engage);
      trace("[time] depth=%d rate=%d feel=%s\n", depth, int(r), type_name(eng.type));
    }
    call_engage(face, syms().time, event.v);
  }
  Rooted pane(field(face, face_syms().pane));
  if (pane.v.type == TypeId::Block) {
    for (int64_t k = 0; k < remaining(pane.v); k++) timer_walk(*value_at(pane.v, k), depth + 1, visits);
  } else if (pane.v.type == TypeId::Object) {
    timer_walk(pane.v, depth + 1, visits);
  }
}

// Runs every due timer once. A window's ticks that fall due while its own
// walk runs (a handler that waits) are dropped, not nested.
void run_timers() {
  uint64_t now = ws().now_ms();
  std::vector<uint64_t> due;
  for (auto& w : g_windows)
    if (w->handle && w->interval > 0 && w->due <= now) due.push_back(w->serial);
  for (uint64_t serial : due) {
    ViewWindow* v = find_serial(serial);
    if (!v || !v->handle || v->interval <= 0) continue;
    // Catch up without a burst: the next tick is one period after now.
    v->due = now + uint64_t(v->interval);
    if (g_modal_depth || v->in_timer_walk) continue;
    trace("[timer] wp=%u\n", 1u);
    v->in_timer_walk = true;
    Rooted face(v->face);
    {
      Busy busy(serial);
      int64_t visits = 0;
      try {
        timer_walk(face.v, 0, visits);
      } catch (...) {
        if ((v = find_serial(serial))) v->in_timer_walk = false;
        throw;
      }
    }
    if ((v = find_serial(serial))) v->in_timer_walk = false;
  }
}

// Milliseconds until the next timer is due (0: one is due), or -1.
int64_t next_timer_ms() {
  uint64_t now = ws().now_ms();
  int64_t best = -1;
  for (auto& w : g_windows) {
    if (!w->handle || w->interval <= 0) continue;
    int64_t left = w->due <= now ? 0 : int64_t(w->due - now);
    if (best < 0 || left < best) best = left;
  }
  return best;
}

}  // namespace

// ---- the loops ---------------------------------------------------------------

void view_pump_pending() {
  drop_dead_records();
  run_posted();
  run_timers();
  WsEvent ev;
  while (ws().poll_event(ev)) {
    dispatch(ev);
    run_timers();
  }
  paint_dirty();
}

bool view_any_window_open() {
  for (auto& w : g_windows)
    if (w->handle) return true;
  return false;
}

namespace {
// Waits and dispatches until no window is left, the loop flag is cleared,
// the window system quits, or Ctrl-C.
void event_loop() {
  g_quit = false;
  for (;;) {
    view_pump_pending();
    if (g_quit || !g_loop_running || eval_interrupt_pending()) break;
    if (!view_any_window_open()) break;
    WsEvent ev;
    if (ws().wait_event(ev, next_timer_ms())) dispatch(ev);
    if (g_quit || eval_interrupt_pending()) break;
  }
  paint_dirty();
}
}  // namespace

void view_run_until_closed() {
  if (!view_any_window_open()) {
    g_loop_running = false;
    return;
  }
  g_loop_running = true;
  event_loop();
  g_loop_running = false;
}

void view_do_events() {
  g_loop_running = true;
  bool saved = g_keys_direct;
  g_keys_direct = true;
  try {
    event_loop();
  } catch (...) {
    g_keys_direct = saved;
    throw;
  }
  g_keys_direct = saved;
}

bool view_popup_wait() {
  Value pane = field(screen_face(), face_syms().pane);
  if (pane.type != TypeId::Block) return false;
  Rooted popup(make_none());
  for (int64_t k = remaining(pane) - 1; k >= 0; k--) {
    Value f = *value_at(pane, k);
    Value feel = field(f, syms().feel);
    if (feel.type == TypeId::Object && feel.obj->find(syms().pop_detect) >= 0) {
      popup.v = f;
      break;
    }
  }
  if (popup.v.type == TypeId::None) {
    if (remaining(pane) < 2 || value_at(pane, remaining(pane) - 1)->type != TypeId::Object) return false;
    popup.v = *value_at(pane, remaining(pane) - 1);
  }
  g_quit = false;
  for (;;) {
    view_pump_pending();
    if (!view_any_window_open() || g_quit || eval_interrupt_pending()) return true;
    Value p = field(screen_face(), face_syms().pane);
    if (p.type != TypeId::Block || remaining(p) == 0 || pane_position(popup.v) < 0) return true;
    WsEvent ev;
    if (ws().wait_event(ev, next_timer_ms())) dispatch(ev);
  }
}

// ---- show and unview ----------------------------------------------------------

namespace {
void show_value(const Value& v, std::vector<Series*>& path) {
  if (v.type == TypeId::Block) {
    Series* s = v.ser.s;
    if (std::find(path.begin(), path.end(), s) != path.end()) return;   // a block inside itself
    path.push_back(s);
    Rooted keep(v);
    for (int64_t k = clamped_index(v); k < s->length; k++) show_value(s->values[k], path);
    path.pop_back();
    return;
  }
  if (v.type != TypeId::Object) return;
  Rooted face(v);
  Value sf = screen_face();
  if (same_face(v, sf)) {
    Value pane = field(sf, face_syms().pane);
    for (auto& w : g_windows) {
      if (w->handle && (pane.type != TypeId::Block || pane_position(w->face) < 0)) {
        trace("[view] destroy stale window\n");
        destroy_window(*w);
      }
    }
    if (!view_any_window_open()) g_loop_running = false;
    drop_dead_records();
    if (pane.type == TypeId::Block) {
      Rooted keep(pane);
      for (int64_t k = 0; k < remaining(pane); k++) {
        Value f = *value_at(pane, k);
        if (f.type == TypeId::Object) show_one_window(f);
      }
    }
    return;
  }
  if (pane_position(v) >= 0) {
    drop_dead_records();
    show_one_window(v);
    return;
  }
  trace("[show] child face");
  Rooted focal(focal_face());
  bool is_focal = same_face(focal.v, v);
  for (auto& w : g_windows) {
    for (size_t k = 0; k < w->children.size(); k++) {
      ChildEntry& e = w->children[k];
      if (!same_face(e.face, v)) continue;
      if (debug()) {
        Value st = field(focal.v, syms().style);
        std::string style = st.type == TypeId::Word ? std::string(spelling(st.word.sym)) : "?";
        trace("[show] entry=%p owner=%p hwnd=%p kind=%d focal-style=%s match=%d\n", static_cast<void*>(&e),
              static_cast<void*>(w.get()), w->handle ? child_handle(w->handle, k) : nullptr, e.kind,
              style.c_str(), int(is_focal));
      }
      if (!w->handle) {
        rebuild_children(*w);
        return;
      }
      if (TextEditor* ed = e.editor()) {
        if (!keep_typed_text(*w, k)) {
          ed->set_text(face_text_of(v));
          ed->take_modified();
          Value t = field(v, face_syms().text);
          if (k < w->synced.size()) w->synced[k] = t.type == TypeId::String ? t.ser.s : nullptr;
        }
        if (is_focal) {
          // The focal text control's window comes to the front with the focus.
          focus_child(*w, k);
          ws().raise_window(w->handle);
          ws().focus_window(w->handle);
          trace("[focus] hwnd=%p top=%p focus=%p active=%p\n", child_handle(w->handle, k), trace_handle(w->handle),
                child_handle(w->handle, k), trace_handle(ws().active_window()));
        }
      } else if (Toggle* tg = e.toggle()) {
        // The face's data is the state a script sets (set-face, then show).
        tg->set(truthy(field(v, syms().data)));
      }
      w->dirty = true;
      return;
    }
  }
}
}  // namespace

void view_show(const Value& v) {
  std::vector<Series*> path;
  show_value(v, path);
}

void view_unview(bool all, bool only, const Value& face, const Value* slots, int nslots) {
  if (debug()) {
    std::string line = "[unview] n=" + std::to_string(nslots);
    for (int k = 0; k < nslots; k++) line += " arg" + std::to_string(k) + "=" + std::to_string(int(slots[k].type));
    trace("%s\n", line.c_str());
  }
  Value sf = screen_face();
  Value pane = field(sf, face_syms().pane);
  if (face.type == TypeId::Object) {
    if (pane.type == TypeId::Block)
      trace("[unview] pane len=%d target=%p\n", int(remaining(pane)), static_cast<void*>(face.obj));
    int64_t pos = pane_position(face);
    if (pos >= 0) {
      trace("[unview] removed child %d\n", int(pos));
      series_remove(pane.ser.s, pos, 1);
    }
    if (debug()) {
      std::string line;
      char buf[64];
      for (auto& w : g_windows) {
        snprintf(buf, sizeof buf, " win=%p/%p", static_cast<void*>(w->face.obj), trace_handle(w->handle));
        line += buf;
      }
      trace("[unview] target=%p%s\n", static_cast<void*>(face.obj), line.c_str());
    }
    for (auto& w : g_windows)
      if (same_face(w->face, face) && w->handle) {
        trace("[unview] hiding win %p\n", reinterpret_cast<void*>(uintptr_t(w->handle)));
        ws().hide_window(w->handle);
      }
    // A hidden window whose face left the pane can never be seen again: it
    // is destroyed now, so a loop waiting for the last window ends.
    action_follow_up();
    return;
  }
  if (all) {
    if (pane.type == TypeId::Block) series_clear(pane.ser.s);
    for (auto& w : g_windows) destroy_window(*w);
    g_loop_running = false;
    return;
  }
  if (only) return;   // /only with something that is not a face: nothing to close
  if (pane.type == TypeId::Block && remaining(pane) >= 2) {
    Value last = *value_at(pane, remaining(pane) - 1);
    series_remove(pane.ser.s, pane.ser.s->length - 1, 1);
    if (last.type == TypeId::Object) {
      Rooted keep(last);
      for (auto& w : g_windows)
        if (same_face(w->face, last) && w->handle) ws().hide_window(w->handle);
      action_follow_up();
    }
  }
}

void view_init_system() {
  const Syms& s = syms();
  Value* sys = ctx_lookup(g_root, s.system);
  if (!sys || sys->type != TypeId::Object) return;
  Rooted system(*sys);
  Value view = field(system.v, s.view);
  if (view.type != TypeId::Object) {
    view = make_object(ctx_new(g_root));
    face_set(system.v, s.view, view);
  }
  Rooted keep(view);
  if (view.obj->find(s.screen_gob) < 0) ctx_append(view.obj, s.screen_gob, make_none());
  if (view.obj->find(s.screen_size) < 0) ctx_append(view.obj, s.screen_size, make_pair(1024, 768));
  if (view.obj->find(s.screen_offset) < 0) ctx_append(view.obj, s.screen_offset, make_pair(0, 0));
}

size_t view_record_count() { return g_windows.size(); }

void view_repaint_all() {
  std::vector<uint64_t> all;
  for (auto& w : g_windows)
    if (w->handle) all.push_back(w->serial);
  for (uint64_t s : all) paint_window(s);
}

void view_modal_depth(int delta) { g_modal_depth = std::max(0, g_modal_depth + delta); }

}  // namespace nv
