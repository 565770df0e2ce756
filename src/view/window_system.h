// The one small interface between Vora's own window logic (window list,
// child rectangles, events, timers, painting) and a window system: top-level
// windows that show a painted buffer, the display size, events polled or
// waited for with a timeout, the clipboard and a message box. Child controls
// are not platform windows; Vora keeps them itself.
//
// The backend is chosen once, on first use, by N2_VIEW_BACKEND:
//   headless  in-memory windows, a fake clock, and events replayed from the
//             file named by N2_VIEW_REPLAY (or fed by a test);
//   sdl       real windows through SDL2 (sdl_window_system.cpp);
//   unset     SDL2 when a display is there (DISPLAY or WAYLAND_DISPLAY set),
//             else no window system;
//   anything else: no window system. Without one, creating a window is
//             refused (an empty handle), so a script that views a face goes
//             on at once. SDL2 is loaded only when the first window, message
//             box or display question needs it; when it cannot be loaded,
//             windows are refused the same way (with one line on stderr).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "view/fonts.h"
#include "view/surface.h"

namespace nv {

// A top-level window; 0 is the empty handle.
using WinId = uint32_t;

// Key codes carried by key events: the letters 'A'..'Z' and digits '0'..'9'
// as their upper-case characters, and these for the rest.
enum KeyCode : int {
  kKeyBackspace = 8, kKeyTab = 9, kKeyEnter = 13, kKeyShift = 16, kKeyControl = 17, kKeyAlt = 18,
  kKeyEscape = 27, kKeySpace = 32, kKeyPageUp = 33, kKeyPageDown = 34, kKeyEnd = 35, kKeyHome = 36,
  kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeyInsert = 45, kKeyDelete = 46,
  kKeyF1 = 112, kKeyF12 = 123,
};

struct KeyMods {
  bool shift = false, control = false, alt = false;
};

enum class WsEventKind : uint8_t {
  None,
  MouseMove,    // x, y: pointer in the window's client area
  MouseDown,    // left button; clicks: 1 for a single press, 2 for the
                // second press of a double click, 3 for a triple click
  MouseUp,
  MouseLeave,   // the pointer left the window
  Wheel,        // x, y: the pointer; wheel: notches turned, positive
                // towards the end of the text (down), negative up
  Key,          // key: a KeyCode; mods
  Text,         // text: typed characters (Latin-1)
  Resize,       // w, h: the new client size
  Close,        // the user asks to close the window
  Quit,         // the window system is going away: every loop ends
};

struct WsEvent {
  WsEventKind kind = WsEventKind::None;
  WinId win = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int key = 0;
  int clicks = 1;   // MouseDown
  int wheel = 0;    // Wheel
  KeyMods mods;
  std::string text;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual const char* name() const = 0;

  // A new hidden window with a client area of w x h at screen position x, y;
  // 0 when refused.
  virtual WinId create_window(const std::string& title, int x, int y, int w, int h) = 0;
  virtual void destroy_window(WinId win) = 0;
  virtual void show_window(WinId win) = 0;
  virtual void hide_window(WinId win) = 0;
  virtual void raise_window(WinId win) = 0;
  virtual void set_title(WinId win, const std::string& title) = 0;
  virtual void move_window(WinId win, int x, int y) = 0;
  virtual void size_window(WinId win, int w, int h) = 0;
  // The client size; false for an unknown window.
  virtual bool client_size(WinId win, int& w, int& h) = 0;
  // The pointer position in the window's client area; false when unknown.
  virtual bool pointer(WinId win, int& x, int& y) = 0;

  // Shows a painted client area: `pixels` in image! byte order, of the
  // window's client size (the backend copies what it needs).
  virtual void present(WinId win, const Surface& pixels) = 0;
  // The text runs drawn in the frame just presented, in client coordinates
  // (kept by the headless backend for tests; others drop them).
  virtual void text_runs(WinId, std::vector<TextRun>&&) {}

  // Makes the window the active one, with the keyboard focus; and the
  // active window (0: none or unknown). Backends without a notion of focus
  // keep the defaults.
  virtual void focus_window(WinId) {}
  virtual WinId active_window() { return 0; }

  // The primary display's size; false without a display.
  virtual bool display_size(int& w, int& h) = 0;

  // The next event without blocking; false when none is queued.
  virtual bool poll_event(WsEvent& ev) = 0;
  // Blocks for at most timeout_ms (negative: no limit) until an event comes;
  // false when the time ran out.
  virtual bool wait_event(WsEvent& ev, int64_t timeout_ms) = 0;
  // Milliseconds on a monotonic clock (the fake clock when headless).
  virtual uint64_t now_ms() = 0;

  virtual std::string clipboard() = 0;
  virtual void set_clipboard(const std::string& text) = 0;
  // An information box with an OK button; false when none could be shown.
  virtual bool message_box(const std::string& title, const std::string& text) = 0;

  // Called before the backend reads a window's presented pixels on its own
  // (a replayed screenshot), so pending repaints are done first.
  void (*before_capture)() = nullptr;
};

// The backend chosen by N2_VIEW_BACKEND, made on first use.
WindowSystem& window_system();

// Whether a desktop session is there (DISPLAY or WAYLAND_DISPLAY set).
bool display_present();
// The interpreter's 8-bit (Latin-1) text as UTF-8, for window titles and
// the programs that show file dialogs.
std::string latin1_to_utf8(const std::string& s);

// A fresh SDL2 backend; the library is opened on first use.
WindowSystem* make_sdl_window_system();

// ---- the headless backend (also used directly by tests) --------------------

// A fresh headless backend. Replay lines, one command each ('#' starts a
// comment; coordinates are in the target window's client area):
//   move X Y | down X Y | up X Y | click X Y | leave
//   press X Y N                       a press counting N clicks (2: the
//                                     second press of a double click)
//   dclick X Y | tclick X Y           a double (triple) click: presses
//                                     counting 1, 2 (and 3), each with its
//                                     release; `down` and `click` always
//                                     count 1, however soon they follow
//                                     another
//   wheel N                           the wheel turned N notches at the
//                                     pointer's last position (positive:
//                                     down, towards the end of the text)
//   key NAME [shift] [ctrl] [alt]     NAME: a letter, a digit, f1..f12,
//                                     enter, tab, escape, backspace, space,
//                                     page-up, page-down, end, home, left,
//                                     up, right, down, insert, delete
//   type TEXT                         the rest of the line as typed text
//                                     (UTF-8 read as Latin-1, see latin1_of)
//   tick MS                           the fake clock moves MS milliseconds
//   resize W H | close
//   window N                          later events go to the N-th window
//                                     created (1 = first); 0: the newest
//                                     visible window (the default)
//   shot FILE.png                     the target window's pixels as a PNG
//   runs FILE                         the text runs of the target window's
//                                     last frame, one NUVIK block a line:
//                                     [x y "text" "family" px [styles] color]
//   quit                              a Quit event; then the replay is over
// When the replay is over, every wait gets a Quit event, so no loop can wait
// for ever.
WindowSystem* make_headless_window_system();
// Appends replay lines (text with line ends) to a headless backend; false
// when `ws` is not headless. Errors in lines go to standard error and the
// line is skipped.
bool headless_feed(WindowSystem& ws, const std::string& lines);
// Replaces the backend window_system() answers (tests); the old one is
// deleted.
void set_window_system(WindowSystem* ws);

}  // namespace nv
