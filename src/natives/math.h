// Arithmetic entry points shared with other natives (`for` steps with add).
#pragma once
#include "core/value.h"

namespace nv {

// The `add` operation over every datatype pair it supports; raises "cannot-use".
void add_values(Value& out, const Value& a, const Value& b);

}  // namespace nv
