// The SDL2 backend of the window-system interface: real top-level windows on
// an X11 or Wayland desktop. libSDL2 is opened with dlopen when the first
// window, message box or display question needs it, so start-up and scripts
// without windows never load it; the SDL headers give only the types.
//
// Everything runs on the interpreter's thread. SDL is told to install no
// signal handlers (Ctrl-C stays the interpreter's), not to quit when the last
// window closes, and to count the first click on an inactive window.
//
// Each window keeps a copy of what was last presented: a new frame updates
// only the band of rows and columns that changed, and an expose is answered
// from the copy without asking Vora to paint again.
#include <dlfcn.h>
#include <time.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include "view/view_trace.h"
#include <vector>
#include "view/window_system.h"

namespace nv {

namespace {

// Xlib's own error handler ends the process on any protocol error, and SDL's
// passes errors on to it. A request about a window that went away meanwhile
// (a pop-up closed while SDL still raised or focused it) is harmless, so on
// X11 errors are only traced. Xlib is the one SDL already loaded.
int ignore_x_error(void*, void* event) {
  struct XErrorHead {   // the leading fields of XErrorEvent
    int type;
    void* display;
    unsigned long resourceid, serial;
    unsigned char error_code, request_code, minor_code;
  };
  const XErrorHead* e = static_cast<const XErrorHead*>(event);
  view_trace("[x11] error %u of request %u on 0x%lx ignored\n", unsigned(e->error_code), unsigned(e->request_code),
             e->resourceid);
  return 0;
}

void keep_x_errors_harmless() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using Handler = int (*)(void*, void*);
  auto set_handler = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetErrorHandler"));
  if (set_handler) set_handler(ignore_x_error);
  dlclose(x11);
}

// The SDL functions used, looked up by name in the loaded library.
struct SdlApi {
#define NV_SDL_FUNCTIONS(X)                                                                          \
  X(SDL_Init) X(SDL_SetHint) X(SDL_GetError) X(SDL_CreateWindow) X(SDL_DestroyWindow)              \
  X(SDL_ShowWindow) X(SDL_HideWindow) X(SDL_RaiseWindow) X(SDL_SetWindowTitle)                     \
  X(SDL_SetWindowPosition) X(SDL_SetWindowSize) X(SDL_GetWindowSize) X(SDL_GetWindowID)             \
  X(SDL_GetWindowFromID) X(SDL_GetWindowSurface) X(SDL_UpdateWindowSurface)                         \
  X(SDL_UpdateWindowSurfaceRects) X(SDL_ConvertPixels) X(SDL_FillRect) X(SDL_GetMouseState)         \
  X(SDL_GetMouseFocus) X(SDL_GetKeyboardFocus) X(SDL_GetDesktopDisplayMode) X(SDL_PollEvent)        \
  X(SDL_WaitEventTimeout) X(SDL_GetClipboardText) X(SDL_SetClipboardText) X(SDL_free)               \
  X(SDL_ShowSimpleMessageBox) X(SDL_StartTextInput) X(SDL_MapRGB) X(SDL_GetCurrentVideoDriver)      \
  X(SDL_QuitSubSystem) X(SDL_SetWindowInputFocus)
#define NV_SDL_MEMBER(name) decltype(&::name) name = nullptr;
  NV_SDL_FUNCTIONS(NV_SDL_MEMBER)
#undef NV_SDL_MEMBER
};

// UTF-8 to the interpreter's 8-bit text (characters above 255 are dropped).
std::string utf8_to_latin1(const char* s) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    p++;
    if (extra < 0) continue;
    unsigned cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 0; k < extra; k++) {
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (ok && cp < 256) out += char(cp);
  }
  return out;
}

// The key code of an SDL key, or -1 for keys Vora does not know.
int key_code(SDL_Keycode sym) {
  if (sym >= SDLK_a && sym <= SDLK_z) return int(sym - SDLK_a) + 'A';
  if (sym >= SDLK_0 && sym <= SDLK_9) return int(sym - SDLK_0) + '0';
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return kKeyF1 + int(sym - SDLK_F1);
  switch (sym) {
    case SDLK_BACKSPACE: return kKeyBackspace;
    case SDLK_TAB: return kKeyTab;
    case SDLK_RETURN: case SDLK_KP_ENTER: return kKeyEnter;
    case SDLK_ESCAPE: return kKeyEscape;
    case SDLK_SPACE: return kKeySpace;
    case SDLK_PAGEUP: return kKeyPageUp;
    case SDLK_PAGEDOWN: return kKeyPageDown;
    case SDLK_END: return kKeyEnd;
    case SDLK_HOME: return kKeyHome;
    case SDLK_LEFT: return kKeyLeft;
    case SDLK_UP: return kKeyUp;
    case SDLK_RIGHT: return kKeyRight;
    case SDLK_DOWN: return kKeyDown;
    case SDLK_INSERT: return kKeyInsert;
    case SDLK_DELETE: return kKeyDelete;
    default: return -1;
  }
}

KeyMods mods_of(uint16_t mod) {
  KeyMods m;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.control = (mod & KMOD_CTRL) != 0;
  m.alt = (mod & KMOD_ALT) != 0;
  return m;
}

// A window's last presented frame (image! byte order), kept for exposes and
// for finding what changed.
struct Frame {
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
};

// Axes of a window's client area are kept within 1 .. kMaxAxis.
constexpr int kMaxAxis = 16384;
int clamp_axis(int v) { return v < 1 ? 1 : v > kMaxAxis ? kMaxAxis : v; }

// A wait never blocks longer than this, so Ctrl-C is seen promptly.
constexpr int kWaitSliceMs = 100;

class SdlWindowSystem final : public WindowSystem {
 public:
  const char* name() const override { return "sdl"; }

  WinId create_window(const std::string& title, int x, int y, int w, int h) override {
    if (!start()) return 0;
    SDL_Window* win = api_.SDL_CreateWindow(latin1_to_utf8(title).c_str(), x, y, clamp_axis(w), clamp_axis(h),
                                            SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!win) {
      fprintf(stderr, "** Vora: no window: %s\n", api_.SDL_GetError());
      return 0;
    }
    WinId id = api_.SDL_GetWindowID(win);
    frames_[id] = Frame{};
    return id;
  }
  void destroy_window(WinId id) override {
    if (SDL_Window* w = find(id)) api_.SDL_DestroyWindow(w);
    frames_.erase(id);
  }
  void show_window(WinId id) override {
    if (SDL_Window* w = find(id)) api_.SDL_ShowWindow(w);
  }
  void hide_window(WinId id) override {
    if (SDL_Window* w = find(id)) api_.SDL_HideWindow(w);
  }
  void raise_window(WinId id) override {
    if (SDL_Window* w = find(id)) api_.SDL_RaiseWindow(w);
  }
  // Raising asks the window manager to activate the window; under X the
  // input focus is also set directly, so typing reaches the window at once
  // (without a window manager nobody else would give it the focus).
  void focus_window(WinId id) override {
    SDL_Window* w = find(id);
    if (!w) return;
    api_.SDL_RaiseWindow(w);
    api_.SDL_SetWindowInputFocus(w);
  }
  WinId active_window() override {
    if (!started_) return 0;
    SDL_Window* w = api_.SDL_GetKeyboardFocus();
    return w ? api_.SDL_GetWindowID(w) : 0;
  }
  void set_title(WinId id, const std::string& title) override {
    if (SDL_Window* w = find(id)) api_.SDL_SetWindowTitle(w, latin1_to_utf8(title).c_str());
  }
  void move_window(WinId id, int x, int y) override {
    if (SDL_Window* w = find(id)) api_.SDL_SetWindowPosition(w, x, y);
  }
  void size_window(WinId id, int w, int h) override {
    if (SDL_Window* win = find(id)) api_.SDL_SetWindowSize(win, clamp_axis(w), clamp_axis(h));
  }
  bool client_size(WinId id, int& w, int& h) override {
    SDL_Window* win = find(id);
    if (!win) return false;
    api_.SDL_GetWindowSize(win, &w, &h);
    w = clamp_axis(w);
    h = clamp_axis(h);
    return true;
  }
  bool pointer(WinId id, int& x, int& y) override {
    SDL_Window* win = find(id);
    if (!win) return false;
    if (api_.SDL_GetMouseFocus() != win) {
      auto it = last_pointer_.find(id);
      if (it == last_pointer_.end()) return false;
      x = it->second.first;
      y = it->second.second;
      return true;
    }
    api_.SDL_GetMouseState(&x, &y);
    return true;
  }

  void present(WinId id, const Surface& s) override {
    SDL_Window* win = find(id);
    if (!win || s.empty()) return;
    Frame& f = frames_[id];
    // The band that changed since the last frame (all of it for a new size).
    bool whole = f.w != s.width || f.h != s.height;
    int y0 = 0, y1 = s.height, x0 = 0, x1 = s.width;
    if (!whole) {
      y0 = s.height, y1 = 0, x0 = s.width, x1 = 0;
      for (int y = 0; y < s.height; y++) {
        const uint8_t* a = s.row(y);
        const uint8_t* b = f.pixels.data() + size_t(y) * size_t(f.w) * 4;
        if (memcmp(a, b, size_t(s.width) * 4) == 0) continue;
        y0 = std::min(y0, y);
        y1 = y + 1;
        int l = 0, r = s.width;
        while (l < r && memcmp(a + size_t(l) * 4, b + size_t(l) * 4, 4) == 0) l++;
        while (r > l && memcmp(a + size_t(r - 1) * 4, b + size_t(r - 1) * 4, 4) == 0) r--;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
      }
      if (y0 >= y1) return;   // nothing changed
    }
    f.w = s.width;
    f.h = s.height;
    f.pixels.resize(size_t(s.width) * size_t(s.height) * 4);
    for (int y = y0; y < y1; y++)
      memcpy(f.pixels.data() + size_t(y) * size_t(f.w) * 4, s.row(y), size_t(s.width) * 4);
    show_frame(win, f, SDL_Rect{x0, y0, x1 - x0, y1 - y0}, whole);
  }

  bool display_size(int& w, int& h) override {
    if (!start()) return false;
    SDL_DisplayMode m;
    if (api_.SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
    w = m.w;
    h = m.h;
    return true;
  }

  bool poll_event(WsEvent& ev) override {
    if (!started_) return false;
    SDL_Event e;
    while (api_.SDL_PollEvent(&e))
      if (translate(e, ev)) return true;
    return false;
  }

  bool wait_event(WsEvent& ev, int64_t timeout_ms) override {
    if (!started_) {
      // Nothing can arrive before a window exists.
      ev = WsEvent{};
      ev.kind = WsEventKind::Quit;
      return true;
    }
    uint64_t end = timeout_ms < 0 ? 0 : now_ms() + uint64_t(timeout_ms);
    for (;;) {
      if (poll_event(ev)) return true;
      int64_t left = timeout_ms < 0 ? kWaitSliceMs : int64_t(end) - int64_t(now_ms());
      if (left <= 0) return false;
      SDL_Event e;
      if (api_.SDL_WaitEventTimeout(&e, int(std::min<int64_t>(left, kWaitSliceMs)))) {
        if (translate(e, ev)) return true;
        continue;
      }
      // A slice passed: the caller looks at Ctrl-C and its timers.
      if (timeout_ms < 0 || int64_t(end) <= int64_t(now_ms())) return false;
    }
  }

  uint64_t now_ms() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  }

  std::string clipboard() override {
    if (!start()) return "";
    char* t = api_.SDL_GetClipboardText();
    if (!t) return "";
    std::string out = utf8_to_latin1(t);
    api_.SDL_free(t);
    return out;
  }
  void set_clipboard(const std::string& text) override {
    if (start()) api_.SDL_SetClipboardText(latin1_to_utf8(text).c_str());
  }

  bool message_box(const std::string& title, const std::string& text) override {
    // The box needs the library and a display, not the video subsystem.
    if (!load()) return false;
    SDL_Window* parent = started_ ? api_.SDL_GetKeyboardFocus() : nullptr;
    return api_.SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, latin1_to_utf8(title).c_str(),
                                         latin1_to_utf8(text).c_str(), parent) == 0;
  }

 private:
  bool tried_load_ = false, loaded_ = false;
  bool tried_start_ = false, started_ = false;
  SdlApi api_;
  std::map<WinId, Frame> frames_;
  std::map<WinId, std::pair<int, int>> last_pointer_;

  SDL_Window* find(WinId id) { return started_ && id ? api_.SDL_GetWindowFromID(id) : nullptr; }

  // Opens libSDL2 once; a failure is told once on standard error.
  bool load() {
    if (tried_load_) return loaded_;
    tried_load_ = true;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "** Vora: no window system (%s)\n", dlerror());
      return false;
    }
    bool ok = true;
#define NV_SDL_LOOKUP(name)                                          \
  api_.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
  if (!api_.name) ok = false;
    NV_SDL_FUNCTIONS(NV_SDL_LOOKUP)
#undef NV_SDL_LOOKUP
    if (!ok) {
      fprintf(stderr, "** Vora: no window system (libSDL2-2.0.so.0 is too old)\n");
      return false;
    }
    loaded_ = true;
    return true;
  }

  // Loads the library and starts SDL's video subsystem once.
  bool start() {
    if (tried_start_) return started_;
    tried_start_ = true;
    if (!load()) return false;
    api_.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    api_.SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    api_.SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Windows show a software buffer: no OpenGL (and its driver stack) is
    // loaded behind the window surface.
    api_.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A compositor must not be switched off because a NUVIK window opened.
    api_.SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (api_.SDL_Init(SDL_INIT_VIDEO) != 0) {
      fprintf(stderr, "** Vora: no window system (%s)\n", api_.SDL_GetError());
      return false;
    }
    // When the desktop cannot be reached SDL may fall back on a driver
    // whose windows nobody sees and whose loop never ends; only a desktop's
    // own driver is taken, unless the user chose one with SDL_VIDEODRIVER.
    const char* driver = api_.SDL_GetCurrentVideoDriver();
    const char* chosen = getenv("SDL_VIDEODRIVER");
    if (!(chosen && *chosen) && !(driver && (strcmp(driver, "x11") == 0 || strcmp(driver, "wayland") == 0))) {
      fprintf(stderr, "** Vora: no window system (the display cannot be reached)\n");
      api_.SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    if (driver && strcmp(driver, "x11") == 0) keep_x_errors_harmless();
    api_.SDL_StartTextInput();
    started_ = true;
    return true;
  }

  // Copies the frame's rectangle r onto the window (all of it when whole or
  // when the window's surface has another size), filling what the frame does
  // not cover with the window background colour.
  void show_frame(SDL_Window* win, const Frame& f, SDL_Rect r, bool whole) {
    SDL_Surface* surf = api_.SDL_GetWindowSurface(win);
    if (!surf || f.pixels.empty()) return;
    if (surf->w != f.w || surf->h != f.h) {
      whole = true;
      api_.SDL_FillRect(surf, nullptr, api_.SDL_MapRGB(surf->format, 212, 208, 200));
    }
    if (whole) r = SDL_Rect{0, 0, std::min(f.w, surf->w), std::min(f.h, surf->h)};
    r.w = std::min(r.w, surf->w - r.x);
    r.h = std::min(r.h, surf->h - r.y);
    if (r.w > 0 && r.h > 0) {
      const uint8_t* src = f.pixels.data() + (size_t(r.y) * size_t(f.w) + size_t(r.x)) * 4;
      uint8_t* dst = static_cast<uint8_t*>(surf->pixels) + size_t(r.y) * size_t(surf->pitch) +
                     size_t(r.x) * surf->format->BytesPerPixel;
      // image! bytes are R G B T; as 32-bit words that is SDL's ABGR8888 on a
      // little-endian machine. The transparency byte is not shown.
      api_.SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ABGR8888, src, f.w * 4, surf->format->format, dst,
                             surf->pitch);
    }
    if (whole) api_.SDL_UpdateWindowSurface(win);
    else api_.SDL_UpdateWindowSurfaceRects(win, &r, 1);
  }

  // An SDL event as a window-system event; false for events Vora does not
  // take (exposes are answered here).
  bool translate(const SDL_Event& e, WsEvent& ev) {
    ev = WsEvent{};
    switch (e.type) {
      case SDL_MOUSEMOTION:
        ev.kind = WsEventKind::MouseMove;
        ev.win = e.motion.windowID;
        ev.x = e.motion.x;
        ev.y = e.motion.y;
        last_pointer_[ev.win] = {ev.x, ev.y};
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) return false;
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? WsEventKind::MouseDown : WsEventKind::MouseUp;
        ev.win = e.button.windowID;
        ev.x = e.button.x;
        ev.y = e.button.y;
        ev.clicks = e.button.clicks < 1 ? 1 : e.button.clicks;
        last_pointer_[ev.win] = {ev.x, ev.y};
        return true;
      case SDL_MOUSEWHEEL: {
        // SDL counts notches away from the user as positive; a flipped
        // (natural) direction is turned back first.
        int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (notches == 0) return false;
        ev.kind = WsEventKind::Wheel;
        ev.win = e.wheel.windowID;
        ev.wheel = -notches;
        if (!pointer(ev.win, ev.x, ev.y)) return false;
        return true;
      }
      case SDL_KEYDOWN: {
        int code = key_code(e.key.keysym.sym);
        if (code < 0) return false;
        ev.kind = WsEventKind::Key;
        ev.win = e.key.windowID;
        ev.key = code;
        ev.mods = mods_of(e.key.keysym.mod);
        return true;
      }
      case SDL_TEXTINPUT:
        ev.kind = WsEventKind::Text;
        ev.win = e.text.windowID;
        ev.text = utf8_to_latin1(e.text.text);
        return !ev.text.empty();
      case SDL_WINDOWEVENT:
        ev.win = e.window.windowID;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            ev.kind = WsEventKind::Resize;
            ev.w = clamp_axis(e.window.data1);
            ev.h = clamp_axis(e.window.data2);
            return true;
          case SDL_WINDOWEVENT_CLOSE:
            ev.kind = WsEventKind::Close;
            return true;
          case SDL_WINDOWEVENT_LEAVE:
            ev.kind = WsEventKind::MouseLeave;
            return true;
          case SDL_WINDOWEVENT_EXPOSED: {
            auto it = frames_.find(ev.win);
            SDL_Window* win = find(ev.win);
            if (win && it != frames_.end() && !it->second.pixels.empty())
              show_frame(win, it->second, SDL_Rect{0, 0, 0, 0}, true);
            return false;
          }
          default:
            return false;
        }
      default:
        // SDL_QUIT among them: with no signal handlers and windows closed
        // one by one, the interpreter decides when it ends.
        return false;
    }
  }
};

}  // namespace

WindowSystem* make_sdl_window_system() { return new SdlWindowSystem(); }

}  // namespace nv
