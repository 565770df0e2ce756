// Reading the fields of face objects (and of their font, para and edge
// objects): a field that is missing reads as none, a value of an unexpected
// datatype is simply not used by the caller.
#pragma once
#include <cstdint>
#include "core/context.h"
#include "core/symbols.h"
#include "core/value.h"

namespace nv {

// The names the view code reads, interned once.
struct FaceSyms {
#define NV_FACE_SYMS(X)                                                                                    \
  X(text, "text") X(font, "font") X(para, "para") X(size, "size") X(name, "name") X(offset, "offset")    \
  X(origin, "origin") X(margin, "margin") X(tabs, "tabs") X(wrap, "wrap?") X(color, "color")             \
  X(image, "image") X(effect, "effect") X(edge, "edge") X(pane, "pane") X(draw, "draw")                  \
  X(gradient, "gradient") X(emboss, "emboss") X(start, "start") X(num_chars, "num-chars")                \
  X(visible, "visible?")
#define NV_FACE_FIELD(id, text) Sym id = intern(text);
  NV_FACE_SYMS(NV_FACE_FIELD)
#undef NV_FACE_FIELD
};
inline const FaceSyms& face_syms() {
  static const FaceSyms s;
  return s;
}

// The field `name` of an object value, or none.
inline Value face_get(const Value& obj, Sym name) {
  if (obj.type != TypeId::Object) return make_none();
  Value* v = ctx_lookup(obj.obj, name);
  return v ? *v : make_none();
}

// Sets the field, appending it when missing.
inline void face_set(const Value& obj, Sym name, const Value& v) {
  Context* c = obj.obj;
  int i = c->find(name);
  if (i >= 0) ctx_store(c, i, v);
  else ctx_append(c, name, v);
}

// A pair field's components, or false.
inline bool get_pair(const Value& v, int64_t& x, int64_t& y) {
  if (v.type != TypeId::Pair) return false;
  x = v.pair.x;
  y = v.pair.y;
  return true;
}

// Clamps a 128-bit intermediate to the int64 range.
inline int64_t sat64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

}  // namespace nv
