// Rendering a face tree into a new image! entirely in software (the
// conversion `to image! face`): colour, gradient, image with its effects,
// draw block, edge, bitmap-font text and the faces of its pane, composed
// source-over at the nearest pixel.
#pragma once
#include <cstdint>
#include "core/value.h"
#include "view/surface.h"

namespace nv {

// Depth of panes followed below the face rendered (that face is depth 0).
constexpr int kRenderDepth = 9;
// Faces rendered per walk at most: a pane that lists its own face many times
// would otherwise render exponentially many images before the depth limit.
constexpr int64_t kRenderFaceCap = 100000;
// Pixels of sub-faces rendered (or composed again) per walk at most, as many
// as the largest image holds: a large face listed many times in its own pane
// is bounded the same way. A tree whose sub-faces cover an 800 x 600 face a hundred times over
// stays below it.
constexpr int64_t kRenderPixelCap = int64_t(1) << 26;

// A new image! of the face tree, or none for a value that is not an object
// and for a face whose image would exceed the image size cap.
Value render_face(const Value& face);


// Depth of panes a window canvas follows below its own face (depth 0).
constexpr int kCanvasDepth = 11;

// Paints a window canvas by the canvas rules onto `target`, with the face's
// top-left corner at (x, y) and a size of w x h (cut to the target): colour,
// gradient, arrow, draw block, edge (a one-pixel outline inset by one),
// image, text (only when text_kind: canvases of kind 0 and sub-faces), then
// the faces of its pane one inside the other, each clipped to its rectangle
// and its parent's. A sub-face's feel/redraw is called before it is painted
// (redraw face 'draw 0); an iterated pane is called for rows 1 to 600. The
// background is the caller's: what the canvas leaves transparent shows what
// `target` held.
void paint_canvas(const Value& face, bool text_kind, int64_t w, int64_t h, const Surface& target, int64_t x,
                  int64_t y);

// Paints a button face in r: its face colour (face/color, else
// 212.208.200; two thirds when disabled, three quarters when pressed), an
// outer ring in the frame colour (edge/color, else 110.120.130), an inner
// ring lit on the top and left and shaded on the bottom and right, and its
// text centred.
void paint_button(const Surface& s, PixRect r, const Value& face, bool pressed, bool disabled);

}  // namespace nv
