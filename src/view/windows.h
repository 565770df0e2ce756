// Vora's windows: the window list (one record per window face shown, with
// its child rectangles), showing, hiding and closing windows, painting them
// through the face renderer, the event procedures that call the faces'
// feel handlers and actions, timers on the window system's clock, and the
// event loops behind `wait` and `do-events`. Everything goes through the
// WindowSystem of window_system.h.
#pragma once
#include <cstdint>
#include "core/value.h"

namespace nv {

// The operations behind the natives of the same names.
void view_show(const Value& v);
// unview: /all, /only with its face, and the native's argument slots (for
// the trace).
void view_unview(bool all, bool only, const Value& face, const Value* slots, int nslots);
void view_init_system();
void view_do_events();

// The window duties of `wait`: start-up hands these to the port layer.
void view_pump_pending();         // every queued event once, due timers, repaints
bool view_any_window_open();
bool view_popup_wait();           // waits for an open pop-up; true when it waited
void view_run_until_closed();     // until no window is left (or Ctrl-C, or Quit)

// The rate interval of a `rate` value in milliseconds (0: no timer), and of
// a face tree (the smallest non-zero one, 13 levels deep).
int64_t rate_interval(const Value& rate);
int64_t tree_rate_interval(const Value& face);

// Paints every window now, whether or not anything changed (benchmarks).
void view_repaint_all();

// Raises (+1) or lowers (-1) the modal depth; while it is above 0 (a message
// box is open) timer ticks are dropped.
void view_modal_depth(int delta);

// The number of window records and of windows that have a window (tests).
size_t view_record_count();

}  // namespace nv
