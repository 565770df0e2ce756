// The view natives: colour-space conversions and the text-layout questions.
// The routines live in effects.cpp and text_layout.cpp; these rows only
// unpack the argument slots.
#include "eval/native.h"
#include "view/effects.h"
#include "view/text_layout.h"

namespace nv {

static NV_NATIVE(view_rgb_to_hsv) { out = rgb_to_hsv(arg(args, nargs, 0)); }

static NV_NATIVE(view_hsv_to_rgb) { out = hsv_to_rgb(arg(args, nargs, 0)); }

static NV_NATIVE(view_size_text) { out = size_text(arg(args, nargs, 0)); }

static NV_NATIVE(view_caret_to_offset) { out = caret_to_offset(arg(args, nargs, 0), arg(args, nargs, 1)); }

static NV_NATIVE(view_offset_to_caret) { out = offset_to_caret(arg(args, nargs, 0), arg(args, nargs, 1)); }

static NV_NATIVE(view_textinfo) {
  out = textinfo(arg(args, nargs, 0), arg(args, nargs, 1), arg(args, nargs, 2));
}

static const NativeRow rows[] = {
    {"rgb-to-hsv", "rgb", view_rgb_to_hsv},
    {"hsv-to-rgb", "hsv", view_hsv_to_rgb},
    {"size-text", "face", view_size_text},
    {"caret-to-offset", "face offset", view_caret_to_offset},
    {"offset-to-caret", "face offset", view_offset_to_caret},
    {"textinfo", "face line-info line", view_textinfo},
};
extern const NativeGroup natives_view = {rows, std::size(rows)};

}  // namespace nv
