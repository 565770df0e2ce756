// Building objects.
#pragma once
#include "core/context.h"
#include "core/value.h"

namespace nv {

// make object! / make prototype: a new object (parent: the current context)
// holding `self` first, the prototype's words and values (functions get their
// own copies of their bodies, rebound to the new object), then the spec's
// set-words, evaluated from a deep copy of the spec with the object current.
Value object_make(Context* proto, const Value& spec);
// A copy of a block-like value whose nested blocks, parens and paths are
// copied too (each series once, so blocks that contain themselves are copied
// finitely). Paths are copied because binding walks descend into them: a
// path shared with the original would be rebound under it.
Value copy_deep_blocks(const Value& v);

}  // namespace nv
