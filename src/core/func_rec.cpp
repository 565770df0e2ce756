// Function records: construction, tracing and refinement lookup.
#include "core/func_rec.h"
#include "core/context.h"
#include "core/symbols.h"

namespace nv {

// spec and body start as none, so trace() marks valid values before they are set.
FuncRec::FuncRec() : GcObject(GcKind::Func), spec(make_none()), body(make_none()) {}

// Null contexts or routine_desc are fine: Marker::mark skips null pointers.
void FuncRec::trace(Marker& m) {
  m.mark(def_ctx);
  m.mark(frame);
  m.mark_value(spec);
  m.mark_value(body);
  m.mark(routine_desc);
}

int FuncRec::find_ref(Sym s) const {
  for (size_t k = 0; k < refs.size(); k++)
    if (refs[k].name == s) return int(k);
  return -1;
}

// First match wins, comparing by same_word.
int FuncRec::find_ref_ci(Sym s) const {
  for (size_t k = 0; k < refs.size(); k++)
    if (same_word(refs[k].name, s)) return int(k);
  return -1;
}

}  // namespace nv
