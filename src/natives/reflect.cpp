// Objects and reflection: in, bind, get, set, value?, unset, the words-of
// family, with, help, and the administrative natives that answer at once.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>
#include "core/context.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "natives/object.h"
#include "syntax/mold.h"

namespace nv {

namespace {

bool is_word_kind(const Value& v) { return is_any_word(v.type); }

// The set-word rule of `set`: bound words go to their context or the first
// parent holding the name, else are added to their own context; unbound ones
// go where the current chain holds the name, else to the root context.
void set_by_rule(const Value& w, const Value& v) {
  if (w.word.ctx) {
    Sym key = canon(w.word.sym);
    for (Context* k = w.word.ctx; k; k = k->parent) {
      int j = k->find_canon(key);
      if (j >= 0) { ctx_store(k, j, v); return; }
    }
    ctx_append(w.word.ctx, w.word.sym, v);
    return;
  }
  set_word_value(w, v);
}

void put_line(const std::string& s) {
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}

// Gathers into `roots` the blocks, parens and function bodies of an object
// and, in turn, of the objects it holds, each context once (so `self` and
// objects that refer to each other end).
void gather_object(Context* obj, Series* roots) {
  std::unordered_set<Context*> seen;
  std::vector<Context*> todo{obj};
  while (!todo.empty()) {
    Context* c = todo.back();
    todo.pop_back();
    if (!seen.insert(c).second) continue;
    for (const Value& v : c->values) {
      if (v.type == TypeId::Block || v.type == TypeId::Paren) series_append_value(roots, v);
      else if (v.type == TypeId::Function) series_append_value(roots, v.fn->body);
      else if (v.type == TypeId::Object) todo.push_back(v.obj);
    }
  }
}

}  // namespace

static NV_NATIVE(reflect_in) {
  const Value& o = arg(args, nargs, 0);
  const Value& w = arg(args, nargs, 1);
  if (o.type != TypeId::Object || w.type != TypeId::Word) return;
  out = make_word(TypeId::Word, w.word.sym, o.obj);
}

static NV_NATIVE(reflect_bind) {
  const Value& words = arg(args, nargs, 0);
  const Value& known = arg(args, nargs, 1);
  out = words;
  Context* target = nullptr;
  if (known.type == TypeId::Word) target = known.word.ctx;
  else if (known.type == TypeId::Object) target = known.obj;
  if (!target) return;
  if (words.type == TypeId::Block || words.type == TypeId::Paren) {
    bind_all(words, target);
  } else if (words.type == TypeId::Object) {
    // One walk over all of them binds every series once, however shared.
    Value roots = make_block();
    gather_object(words.obj, roots.ser.s);
    bind_all(roots, target);
  }
}

static NV_NATIVE(reflect_unbind) { out = arg(args, nargs, 0); }

static NV_NATIVE(reflect_words_of) {
  const Value& v = arg(args, nargs, 0);
  if (v.type == TypeId::Function) { out = v.fn->spec; return; }
  out = make_block();
  if (v.type != TypeId::Object) return;
  Context* c = v.obj;
  for (size_t k = 0; k < c->names.size(); k++)
    if (canon(c->names[k]) != S_self) series_append_value(out.ser.s, make_word(TypeId::Word, c->names[k], c));
}

static NV_NATIVE(reflect_values_of) {
  const Value& v = arg(args, nargs, 0);
  out = make_block();
  if (v.type != TypeId::Object) return;
  Context* c = v.obj;
  for (size_t k = 0; k < c->names.size(); k++)
    if (canon(c->names[k]) != S_self) series_append_value(out.ser.s, c->values[k]);
}

static NV_NATIVE(reflect_body_of) {
  const Value& v = arg(args, nargs, 0);
  if (v.type == TypeId::Function) { out = v.fn->body; return; }
  out = make_block();
  if (v.type != TypeId::Object) return;
  Context* c = v.obj;
  for (size_t k = 0; k < c->names.size(); k++) {
    if (canon(c->names[k]) == S_self) continue;
    series_append_value(out.ser.s, make_word(TypeId::SetWord, c->names[k], c));
    series_append_value(out.ser.s, c->values[k]);
  }
}

static NV_NATIVE(reflect_spec_of) {
  const Value& v = arg(args, nargs, 0);
  out = v.type == TypeId::Function ? v.fn->spec : make_block();
}

static NV_NATIVE(reflect_get) {
  const Value& w = arg(args, nargs, 0);
  if (!is_word_kind(w)) return;
  Value* v = lookup_word(w);
  if (v) out = *v;
}

static NV_NATIVE(reflect_set) {
  const Value& w = arg(args, nargs, 0);
  const Value& v = arg(args, nargs, 1);
  out = v;
  if (is_word_kind(w)) {
    set_by_rule(w, v);
  } else if (w.type == TypeId::Block && v.type == TypeId::Block) {
    int64_t n = remaining(w) < remaining(v) ? remaining(w) : remaining(v);
    for (int64_t k = 0; k < n; k++) {
      Value wk = *value_at(w, k);
      if (is_word_kind(wk)) set_by_rule(wk, *value_at(v, k));
    }
  }
}

static NV_NATIVE(reflect_value_q) {
  const Value& w = arg(args, nargs, 0);
  Value* v = is_word_kind(w) ? lookup_word(w) : nullptr;
  out = make_logic(v && v->type != TypeId::Unset);
}

static NV_NATIVE(reflect_unset) {
  const Value& w = arg(args, nargs, 0);
  out = make_unset();
  if (!is_word_kind(w)) return;
  Value* v = lookup_word(w);
  if (v) *v = make_unset();
}

// with: a copy of the prototype extended by a literal field list. As for
// make object!, a copy of the spec is bound and walked, so one spec block can
// serve any number of objects.
static NV_NATIVE(reflect_with) {
  const Value& proto = arg(args, nargs, 0);
  const Value& spec = arg(args, nargs, 1);
  if (proto.type != TypeId::Object || spec.type != TypeId::Block) { out = proto; return; }
  Rooted obj(object_make(proto.obj, make_none()));
  Context* c = obj.v.obj;
  Rooted body(copy_deep_blocks(spec));
  body.v.ser.index = 0;
  define_set_words(body.v, c);
  bind_known(body.v, c);
  CurrentContext cc(c);
  StackMark mark;
  Value* cell = stack_push(1);
  Series* s = body.v.ser.s;
  int64_t i = 0;
  // The length is read afresh at each step: the spec's code may change it.
  while (i < s->length) {
    Value e = s->values[i];
    if (e.type == TypeId::SetWord) {
      i++;
      if (i < s->length) eval_expression(*cell, body.v, i);
      else *cell = make_none();
      ctx_define(c, e.word.sym, *cell);
    } else if (e.type == TypeId::Word) {
      i++;
      if (i >= s->length) break;
      Value next = s->values[i++];
      if (next.type == TypeId::Paren) do_block(*cell, next);
      else *cell = next;
      ctx_define(c, e.word.sym, *cell);
    } else {
      i++;
    }
  }
  out = obj.v;
}

// The parts of a function's spec block that help shows after its usage
// line: the description, then each argument and refinement with its doc
// string and types (up to /local).
static std::string spec_details(const Value& spec) {
  if (spec.type != TypeId::Block) return "";
  std::string description, arguments, refinements;
  std::string* section = &arguments;
  std::string indent = "\t";
  Series* s = spec.ser.s;
  for (int64_t k = 0; k < s->length; k++) {
    const Value& v = s->values[k];
    if (v.type == TypeId::String) {
      if (k == 0 || description.size()) description += "\t" + std::string(text_of(v)) + "\n";
      continue;
    }
    std::string line;
    if (v.type == TypeId::Refinement) {
      if (canon(v.word.sym) == canon(intern("local"))) break;
      section = &refinements;
      line = "\t/" + std::string(spelling(v.word.sym));
      indent = "\t\t";
    } else if (v.type == TypeId::Word || v.type == TypeId::LitWord || v.type == TypeId::GetWord) {
      line = indent + std::string(spelling(v.word.sym));
    } else {
      continue;
    }
    std::string types, doc;
    while (k + 1 < s->length) {
      const Value& n = s->values[k + 1];
      if (n.type == TypeId::Block && v.type != TypeId::Refinement && types.empty()) {
        for (int64_t j = 0; j < n.ser.s->length; j++) {
          if (!types.empty()) types += " ";
          types += mold_text(n.ser.s->values[j]);
        }
        if (types.empty()) types = " ";
      } else if (n.type == TypeId::String && doc.empty()) {
        doc = std::string(text_of(n));
      } else {
        break;
      }
      k++;
    }
    if (!doc.empty()) line += " -- " + doc;
    if (!types.empty() && types != " ") line += " (" + types + ")";
    *section += line + "\n";
  }
  std::string t;
  if (!description.empty()) t += "DESCRIPTION:\n" + description;
  if (!arguments.empty()) t += "ARGUMENTS:\n" + arguments;
  if (!refinements.empty()) t += "REFINEMENTS:\n" + refinements;
  return t;
}

// USAGE:, then the words of the spec: arguments, refinements and theirs.
static std::string usage_line(const std::string& name, FuncRec* r) {
  std::string t = "USAGE:\n\t" + name;
  for (const Param& p : r->args) t += " " + std::string(spelling(p.name));
  for (const Refinement& rf : r->refs) {
    if (canon(rf.name) == canon(intern("local"))) break;
    t += " /" + std::string(spelling(rf.name));
    for (int a = 0; a < rf.nargs; a++) t += " " + std::string(spelling(r->ref_args[size_t(rf.first_arg + a)].name));
  }
  return t + "\n";
}

static NV_NATIVE(reflect_help) {
  const Value& w = arg(args, nargs, 0);
  if (w.type == TypeId::None || w.type == TypeId::Unset) {
    put_line("NUVIK 2 clone -- help\n  help word        show information about a word\n"
             "  help             this message\n  Type  help print  to try it.\n");
    return;
  }
  if (w.type != TypeId::Word) {
    put_line(mold_text(w) + "\n");
    return;
  }
  std::string name(spelling(w.word.sym));
  // Through the word's binding when it has one (a local asked about from a
  // function body), else the current context chain.
  Value* v = lookup_word(w);
  if (!v) { put_line(name + ": undefined\n"); return; }
  if (v->type == TypeId::Native) {
    FuncRec* r = v->fn;
    std::string t = "USAGE:\n\t" + name;
    for (const Param& p : r->args) t += " " + std::string(spelling(p.name));
    for (const Refinement& rf : r->refs) {
      t += " /" + std::string(spelling(rf.name));
      for (int a = 0; a < rf.nargs; a++) t += " " + std::string(spelling(r->ref_args[size_t(rf.first_arg + a)].name));
    }
    t += "\nDESCRIPTION:\n\t" + name + " is a native value.\n";
    put_line(t);
  } else if (v->type == TypeId::Function) {
    put_line(name + " is a function value.\n" + usage_line(name, v->fn) + spec_details(v->fn->spec));
  } else {
    put_line(name + " is a " + value_type_name(*v) + " value: " + mold_text(*v) + "\n");
  }
}

static NV_NATIVE(reflect_first_arg) { out = arg(args, nargs, 0); }

static const NativeRow rows[] = {
    {"in", "object word", reflect_in},
    {"bind", "words context", reflect_bind},
    {"unbind", "words", reflect_unbind},
    {"words-of", "value", reflect_words_of},
    {"values-of", "value", reflect_values_of},
    {"body-of", "value", reflect_body_of},
    {"spec-of", "value", reflect_spec_of},
    {"get", "word /any", reflect_get},
    {"set", "word value /any", reflect_set},
    {"value?", "'word", reflect_value_q},
    {"unset", "word", reflect_unset},
    {"help", "'word", reflect_help},
    {"with", "prototype spec", reflect_with},
    {"protect", "value", reflect_first_arg},
    {"unprotect", "value", reflect_first_arg},
    {"alias", "word value", reflect_first_arg},
    {"secure", "value /none /allow /ask /throw", reflect_first_arg},
};
extern const NativeGroup natives_reflect = {rows, std::size(rows)};

}  // namespace nv
