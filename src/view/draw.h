// The draw dialect: a block of command words with literal arguments, run on
// a pixel surface (an image! or a view of one). Face rendering runs the
// block found after `draw` in a face's effect through draw_block; the
// native `draw` (group natives_draw, in draw.cpp) runs it on an image or on a
// new image of a given size.
#pragma once
#include "core/value.h"
#include "view/surface.h"

namespace nv {

// Runs the commands of `block` (from its position; any other value does
// nothing) on s with a fresh draw state. Pixel (0, 0) of the drawing is
// pixel (0, 0) of s, and nothing outside s is touched: to draw a sub-face
// with an offset and a clip, pass a sub_surface. Unknown words, stray
// values and arguments of another datatype never raise; nothing script-side
// is evaluated (a `font` word is only looked up).
void draw_block(const Surface& s, const Value& block);

}  // namespace nv
