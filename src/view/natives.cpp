// The view natives: colour-space conversions, the text-layout questions,
// the window natives and the requesters. The routines live in effects.cpp,
// text_layout.cpp, windows.cpp and requesters.cpp; these rows only unpack
// the argument slots.
#include "core/context.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "view/effects.h"
#include "view/face_fields.h"
#include "view/requesters.h"
#include "view/text_layout.h"
#include "view/windows.h"

namespace nv {

// arg(args, nargs, i) reads argument slot i; each native here passes its slots straight to the
// routine and stores the answer in out.
static NV_NATIVE(view_rgb_to_hsv) { out = rgb_to_hsv(arg(args, nargs, 0)); }

static NV_NATIVE(view_hsv_to_rgb) { out = hsv_to_rgb(arg(args, nargs, 0)); }

static NV_NATIVE(view_size_text) { out = size_text(arg(args, nargs, 0)); }

// The face, then the offset, in declared order.
static NV_NATIVE(view_caret_to_offset) { out = caret_to_offset(arg(args, nargs, 0), arg(args, nargs, 1)); }

static NV_NATIVE(view_offset_to_caret) { out = offset_to_caret(arg(args, nargs, 0), arg(args, nargs, 1)); }

static NV_NATIVE(view_textinfo) {
  out = textinfo(arg(args, nargs, 0), arg(args, nargs, 1), arg(args, nargs, 2));
}

// The face is the answer; view_show gets it after it is stored in out.
static NV_NATIVE(view_show) {
  out = arg(args, nargs, 0);
  view_show(out);
}

// hide and stylize answer their argument and do nothing else.
static NV_NATIVE(view_answer_argument) { out = arg(args, nargs, 0); }

// The refinement names, indexed by name in the native below and handed to its row.
constexpr RefNames kUnviewRefs{"all", "only"};
static NV_NATIVE(view_unview) {
  Refs ref(args, nargs);
  bool all = ref.given(kUnviewRefs["all"]), only = ref.given(kUnviewRefs["only"]);
  // A face slot only when /only was given; otherwise the shared none cell is passed.
  const Value* face = ref.arg_if_given(kUnviewRefs["only"]);
  view_unview(all, only, face ? *face : g_none_cell, args, nargs);
}

// view and layout: the boot scripts give them their work; the natives answer none.
static NV_NATIVE(view_answer_none) {}

// A non-object face, or one whose context has no text field, leaves out untouched.
static NV_NATIVE(view_get_face) {
  const Value& face = arg(args, nargs, 0);
  if (face.type != TypeId::Object) return;
  if (Value* t = ctx_lookup(face.obj, face_syms().text)) out = *t;
}

// The value given is the answer whether or not the face is an object.
static NV_NATIVE(view_set_face) {
  const Value& face = arg(args, nargs, 0);
  out = arg(args, nargs, 1);
  if (face.type == TypeId::Object) face_set(face, face_syms().text, out);
}

static NV_NATIVE(view_init_view_system) { view_init_system(); }

static NV_NATIVE(view_do_events) { view_do_events(); }

static NV_NATIVE(view_alert) { view_alert(arg(args, nargs, 0)); }

// The boolean result becomes a logic value.
static NV_NATIVE(view_local_request_file) { out = make_logic(view_local_request_file(arg(args, nargs, 0))); }

// /keep and /path are accepted and not used.
constexpr RefNames kRequestFileRefs{"title", "file", "filter", "only", "save"};
static NV_NATIVE(view_request_file) {
  Refs ref(args, nargs);
  // An absent refinement passes a null pointer; /only and /save pass only whether they were given.
  out = view_request_file(ref.arg_if_given(kRequestFileRefs["title"]), ref.arg_if_given(kRequestFileRefs["file"]),
                          ref.arg_if_given(kRequestFileRefs["filter"]), ref.given(kRequestFileRefs["only"]),
                          ref.given(kRequestFileRefs["save"]));
}

// Each row: the word, its argument spec, the native, and for natives with refinements the names
// they look up.
static const NativeRow rows[] = {
    {"show", "face", view_show},
    {"hide", "face /show", view_answer_argument},
    {"unview", "/all /only face", view_unview, kUnviewRefs},
    {"view", "spec /no-wait", view_answer_none},
    {"layout", "spec", view_answer_none},
    {"stylize", "spec", view_answer_argument},
    {"get-face", "face", view_get_face},
    {"set-face", "face value", view_set_face},
    {"init-view-system", "", view_init_view_system},
    {"do-events", "", view_do_events},
    {"alert", "message", view_alert},
    {"local-request-file", "parms", view_local_request_file},
    {"request-file", "/title title-line /file name /filter filt /keep /only /path /save", view_request_file,
     kRequestFileRefs},
    {"rgb-to-hsv", "rgb", view_rgb_to_hsv},
    {"hsv-to-rgb", "hsv", view_hsv_to_rgb},
    {"size-text", "face", view_size_text},
    {"caret-to-offset", "face offset", view_caret_to_offset},
    {"offset-to-caret", "face offset", view_offset_to_caret},
    {"textinfo", "face line-info line", view_textinfo},
};
// The view natives as one group, with the row count from std::size.
extern const NativeGroup natives_view = {rows, std::size(rows)};

}  // namespace nv
