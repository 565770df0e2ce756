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

// Renders the face tree at a size of w x h (the face's own size is not read)
// and composes it source over onto `target` with its top-left corner at x, y;
// what the face leaves transparent shows what `target` held. Sub-faces whose
// `visible?` is false are left out. Faces whose buffer would exceed the image
// size cap are skipped. Window canvases are painted this way, so they show
// exactly what `to image!` gives, except that their text is canvas text in
// the face's font (the face's own text only `with_text`).
void render_face_over(const Value& face, int64_t w, int64_t h, const Surface& target, int64_t x, int64_t y,
                      bool with_text = true);

}  // namespace nv
