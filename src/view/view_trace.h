// The view debug traces: one-line reports on standard error, written only
// when N2_VIEW_DEBUG is set (any value; read once). Every trace of the
// window, event and canvas code goes through view_trace, so standard output
// and the traces keep their order (standard output is flushed first).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace nv {

inline bool view_debug() {
  static const bool on = getenv("N2_VIEW_DEBUG") != nullptr;
  return on;
}

template <class... A>
void view_trace(const char* fmt, A... a) {
  if (!view_debug()) return;
  char buf[1024];
  snprintf(buf, sizeof buf, fmt, a...);
  fflush(stdout);
  fputs(buf, stderr);
}
inline void view_trace(const char* text) {
  if (!view_debug()) return;
  fflush(stdout);
  fputs(text, stderr);
}

// A window or child id printed where a trace shows a platform handle.
inline void* trace_handle(uint64_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }

}  // namespace nv
