// The shape of port objects: the standard fields every port object has, in
// their order, and the hidden `__port` mark. Molding needs them as well as
// the port layer (ports/port.h).
#pragma once
#include "core/context.h"
#include "core/value.h"

namespace nv {

// The standard field names, in order.
extern const char* const kPortStandardFields[45];

// An object whose `__port` field is logic true.
bool is_port_object(const Value& v);
bool is_port_context(Context* c);

}  // namespace nv
