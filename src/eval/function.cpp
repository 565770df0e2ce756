// Function records: spec parsing, making functions, and the natives that make
// them (func, does, native, action, op, routine, infix).
#include "eval/function.h"
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/native.h"

namespace nv {

// Turns argument specs into the lists of a FuncRec, builds function!, native! and routine! values
// from them, and registers the natives that make such values. parse_spec sorts the spec's words
// into arguments, refinements with their arguments, and locals, then lays out the call slots.
// note_call_shape and resolve_named_slots derive further fields from that layout, so they run
// again whenever a record is filled or copied. make_function also builds a frame context with one
// entry per slot and local, and binds the body to it.
RoutineCaller g_routine_caller = nullptr;

// Without an installed caller the call raises before any slot is read.
void call_routine(Value* out, FuncRec* r, Value* slots, int n) {
  if (!g_routine_caller) raise_error(ErrorId::NativeNotImplemented, "routine");
  g_routine_caller(out, r, slots, n);
}

void parse_spec(FuncRec* r, const Value& spec) {
  r->args.clear(); r->refs.clear(); r->ref_args.clear(); r->locals.clear();
  // Words before any refinement are plain arguments, and /local switches to locals. A refinement
  // past kMaxRefinements switches to Skip, so its words are dropped rather than given to the
  // previous refinement.
  enum { Plain, Ref, Locals, Skip } mode = Plain;
  if (spec.type == TypeId::Block) {
    Series* s = spec.ser.s;
    for (int64_t i = 0; i < s->length; i++) {
      const Value& v = s->values[i];
      if (v.type == TypeId::Refinement) {
        if (canon(v.word.sym) == S_local) { mode = Locals; continue; }
        if (r->refs.size() < size_t(kMaxRefinements)) {
          r->refs.push_back({v.word.sym, int(r->ref_args.size()), 0});
          mode = Ref;
        } else {
          mode = Skip;   // words after a refinement that has no room are ignored
        }
        continue;
      }
      // Anything that is not a word, get-word or lit-word (strings, blocks) is passed over. Each
      // list also ignores names beyond its own limit.
      if (v.type != TypeId::Word && v.type != TypeId::GetWord && v.type != TypeId::LitWord) continue;
      ArgKind kind = v.type == TypeId::Word ? ArgKind::Normal : v.type == TypeId::LitWord ? ArgKind::Quoted : ArgKind::Get;
      if (mode == Locals) {
        if (r->locals.size() < size_t(kMaxLocals)) r->locals.push_back(v.word.sym);
      } else if (mode == Plain) {
        if (r->args.size() < size_t(kMaxArgs)) r->args.push_back({v.word.sym, kind});
      } else if (mode == Ref) {
        if (r->ref_args.size() < size_t(kMaxRefArgs)) {
          r->ref_args.push_back({v.word.sym, kind});
          r->refs.back().nargs++;
        }
      }
    }
  }
  // Plain arguments take the first slots, then each refinement takes a flag slot followed by its
  // arguments. For example, [a b /part len /only] gives a=0, b=1, /part=2, len=3 and /only=4, so
  // nslots is 5.
  int n = int(r->args.size());
  for (Refinement& rf : r->refs) {
    rf.slot = n;
    n += 1 + rf.nargs;
  }
  r->nslots = n > kMaxSlots ? kMaxSlots : n;
  // normal_args holds only when every plain argument got a slot and each one is a plain word (no
  // quoted or get argument).
  r->normal_args = size_t(r->nslots) >= r->args.size();
  for (const Param& p : r->args)
    if (p.kind != ArgKind::Normal) r->normal_args = false;
  note_call_shape(r);
  resolve_named_slots(r);
}

void note_call_shape(FuncRec* r) {
  bool branch = r->fast == FastOp::If || r->fast == FastOp::Either || r->fast == FastOp::Unless;
  size_t want = r->fast == FastOp::Either ? 3 : 2;
  r->branch_call = branch && r->is_native && !r->is_routine && r->normal_args && !r->own_args &&
                   r->args.size() == want;
}

Value make_native_value(FuncRec* r) {
  Value v = make_none();
  v.type = r->is_routine ? TypeId::Routine : r->is_native ? TypeId::Native : TypeId::Function;
  v.fn = r;
  return v;
}

Value make_function(const Value& spec, const Value& body) {
  FuncRec* r = gc_new<FuncRec>();
  // Keeps the new record rooted while the frame context and its entries are allocated below.
  Rooted keep(make_native_value(r));
  // The definition context is the first binding found in the body, else in the spec, else the
  // current context. It becomes the frame's parent.
  Context* def = first_binding(body);
  if (!def) def = first_binding(spec);
  if (!def) def = g_current;
  r->def_ctx = def;
  r->spec = spec;
  r->body = body;
  parse_spec(r, spec);
  Context* f = ctx_new(def);
  r->frame = f;
  // The frame entries follow the slot order (arguments, then each refinement and its arguments),
  // then the locals, all starting as none.
  for (const Param& p : r->args) ctx_append(f, p.name, make_none());
  for (const Refinement& rf : r->refs) {
    ctx_append(f, rf.name, make_none());
    for (int a = 0; a < rf.nargs; a++) ctx_append(f, r->ref_args[size_t(rf.first_arg + a)].name, make_none());
  }
  for (Sym l : r->locals) ctx_append(f, l, make_none());
  // Only block-like bodies are bound, and bind_known binds them to the frame.
  if (is_block_like(body.type)) bind_known(body, f);
  return keep.v;
}

Value make_native_from_spec(const Value& spec) {
  FuncRec* r = gc_new<FuncRec>();
  r->is_native = true;
  r->spec = spec;
  parse_spec(r, spec);
  return make_native_value(r);
}

FuncRec* copy_native_record(const FuncRec* src) {
  FuncRec* r = gc_new<FuncRec>();
  r->name = src->name; r->has_name = src->has_name;
  r->def_ctx = src->def_ctx; r->frame = src->frame;
  r->spec = src->spec; r->body = src->body;
  r->is_native = src->is_native; r->infix = src->infix; r->is_routine = src->is_routine;
  r->native_index = src->native_index; set_native_fn(r, src->fn); r->routine_desc = src->routine_desc;
  r->args = src->args; r->refs = src->refs; r->ref_args = src->ref_args; r->locals = src->locals;
  r->nslots = src->nslots;
  r->normal_args = src->normal_args;
  // The derived fields are recomputed for the copy rather than copied.
  note_call_shape(r);
  resolve_named_slots(r);
  return r;
}

// ---- natives ------------------------------------------------------------------

static NV_NATIVE(function_func) { out = make_function(arg(args, nargs, 0), arg(args, nargs, 1)); }

static NV_NATIVE(function_does) { out = make_function(make_block(1), arg(args, nargs, 0)); }

static NV_NATIVE(function_native) { out = make_native_from_spec(arg(args, nargs, 0)); }

// A word argument is looked up in the current chain. An unknown word or a non-string op returns
// early, leaving the result none. A native is copied so the original record stays non-infix, while
// a function! is defined under the new name unchanged.
static NV_NATIVE(function_infix) {
  const Value& op = arg(args, nargs, 0);
  Value fn = arg(args, nargs, 1);
  if (fn.type == TypeId::Word) {
    Value* v = ctx_chain_lookup(g_current, fn.word.sym);
    if (!v) return;
    fn = *v;
  }
  if (op.type != TypeId::String) return;
  Sym name = intern(text_of(op));
  if (fn.type == TypeId::Native) {
    FuncRec* r = copy_native_record(fn.fn);
    r->infix = true;
    r->name = name;
    r->has_name = true;
    ctx_define(g_current, name, make_native_value(r));
  } else if (fn.type == TypeId::Function) {
    ctx_define(g_current, name, fn);
  }
}

// native, action, op and routine share one routine, so each of them makes the same kind of native!
// from its spec.
static const NativeRow rows[] = {
    {"func", "spec body", function_func},
    {"does", "body", function_does},
    {"native", "spec", function_native},
    {"action", "spec", function_native},
    {"op", "spec", function_native},
    {"routine", "spec", function_native},
    {"infix", "op 'function", function_infix},
};
extern const NativeGroup natives_function = {rows, std::size(rows)};

}  // namespace nv
