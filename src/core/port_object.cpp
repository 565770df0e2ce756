// The shape of port objects.
#include "core/port_object.h"
#include "core/symbols.h"

namespace nv {

// Names the standard fields of a port object and tells port objects apart by a hidden `__port`
// field in their context. is_port_object checks that the value is an object, then asks
// is_port_context about that object's context.
const char* const kPortStandardFields[45] = {
    "scheme", "host", "port-id", "user", "pass", "target", "path", "proxy", "access", "allow",
    "buffer-size", "limit", "handler", "status", "size", "date", "url", "sub-port", "locals", "state",
    "timeout", "local-ip", "local-service", "remote-service", "last-remote-service", "direction", "key",
    "strength", "algorithm", "block-chaining", "init-vector", "padding", "async-modes", "remote-ip",
    "local-port", "remote-port", "backlog", "device", "speed", "data-bits", "parity", "stop-bits",
    "rts-cts", "user-data", "awake"};

bool is_port_context(Context* c) {
  if (!c) return false;
  Value* p = ctx_lookup(c, intern("__port"));
  // A null context, a missing field, a non-logic value or a false flag each answer false.
  return p && p->type == TypeId::Logic && p->flag;
}

bool is_port_object(const Value& v) { return v.type == TypeId::Object && is_port_context(v.obj); }

}  // namespace nv
