// The text of faces in windows: canvas text (line breaks, tabs, wrapping,
// alignment, vertical alignment, shadow, para origin and margin; measured
// with the width model, drawn with the face's font) and the single centred
// line of a button.
#pragma once
#include <cstdint>
#include "core/value.h"
#include "view/surface.h"

namespace nv {

// Paints the face-text of `face` onto `s`: the face's own w x h area has its
// top-left corner at (x0, y0) of `s`, and nothing is drawn outside `clip`.
// Nothing for an empty text.
void paint_canvas_text(const Surface& s, PixRect clip, int64_t x0, int64_t y0, const Value& face, int64_t w,
                       int64_t h);

// Paints the face-text of a button centred in `r` inset by 3 pixels left and
// right and 1 pixel top and bottom, in `color`.
void paint_button_text(const Surface& s, PixRect r, const Value& face, Rgb color);

// The face-text rule: a string datatype from its position, else the formed
// value cut to 511 characters, none and unset the empty text.
std::string face_text_of(const Value& face);

}  // namespace nv
