// make and the conversions between datatypes.
#include "core/series.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "natives/object.h"

namespace nv {

static NV_NATIVE(construct_make) {
  const Value& type = arg(args, nargs, 0);
  const Value& spec = arg(args, nargs, 1);
  if (type.type == TypeId::Object) {
    out = object_make(type.obj, spec);
    return;
  }
  if (type.type != TypeId::Datatype) return;
  switch (type.dtype) {
    case TypeId::Object: out = object_make(nullptr, spec.type == TypeId::Block ? spec : make_block(1)); return;
    case TypeId::Function: out = make_function(spec, arg(args, nargs, 2)); return;
    case TypeId::Block: case TypeId::Paren:
      out = make_block(spec.type == TypeId::Integer && spec.i > 0 ? spec.i : 8, type.dtype);
      return;
    case TypeId::String: case TypeId::File: case TypeId::Url: case TypeId::Email: case TypeId::Issue: case TypeId::Tag:
      out = make_string("", type.dtype);
      return;
    case TypeId::Error: out = make_empty_error(); return;
    default: return;
  }
}

static const NativeRow rows[] = {
    {"make", "type spec", construct_make},
};
extern const NativeGroup natives_construct = {rows, std::size(rows)};

}  // namespace nv
