// Building objects from specs and prototypes.
#include "natives/object.h"
#include <unordered_map>
#include <utility>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/function.h"

namespace nv {

namespace {
// A map from series to series for the walks below. Object specs and method
// bodies hold a handful of nested blocks, so it scans a short vector and
// switches to a hash table only when there are many.
class SeriesMap {
 public:
  Series* find(Series* key) const {
    if (big_.empty()) {
      for (auto& [k, v] : small_)
        if (k == key) return v;
      return nullptr;
    }
    auto it = big_.find(key);
    return it == big_.end() ? nullptr : it->second;
  }
  void put(Series* key, Series* value) {
    if (big_.empty() && small_.size() < 16) {
      small_.push_back({key, value});
      return;
    }
    if (big_.empty()) big_.insert(small_.begin(), small_.end());
    big_.emplace(key, value);
  }

 private:
  std::vector<std::pair<Series*, Series*>> small_;
  std::unordered_map<Series*, Series*> big_;
};
}  // namespace

Value copy_deep_blocks(const Value& v) {
  if (!is_block_like(v.type)) return v;
  SeriesMap copies;
  std::vector<Series*> todo;
  auto copy_of = [&](Series* s) {
    if (Series* done = copies.find(s)) return done;
    Series* c = series_copy(s, 0, s->length);
    copies.put(s, c);
    todo.push_back(c);
    return c;
  };
  Value root = v;
  root.ser.s = copy_of(v.ser.s);
  while (!todo.empty()) {
    Series* c = todo.back();
    todo.pop_back();
    for (int64_t k = 0; k < c->length; k++) {
      Value& e = c->values[k];
      if (is_block_like(e.type)) e.ser.s = copy_of(e.ser.s);
    }
  }
  return root;
}

// Rebinds the words of a copied body: those bound to `from` go to `to`.
static void rebind_words(const Value& block, Context* from, Context* to, Context* old_frame, Context* new_frame) {
  if (!is_block_like(block.type)) return;
  std::vector<Series*> todo{block.ser.s};
  SeriesMap seen;
  seen.put(block.ser.s, block.ser.s);
  while (!todo.empty()) {
    Series* s = todo.back();
    todo.pop_back();
    for (int64_t k = 0; k < s->length; k++) {
      Value& e = s->values[k];
      if (is_any_word(e.type)) {
        if (e.word.ctx == from) e.word.ctx = to;
        else if (old_frame && e.word.ctx == old_frame) e.word.ctx = new_frame;
      } else if (is_block_like(e.type) && !seen.find(e.ser.s)) {
        seen.put(e.ser.s, e.ser.s);
        todo.push_back(e.ser.s);
      }
    }
  }
}

// A copy of a prototype's function with its own body and frame, bound to obj.
static Value rebind_function(const Value& fn, Context* proto, Context* obj) {
  FuncRec* src = fn.fn;
  FuncRec* r = copy_native_record(src);
  Value result = make_native_value(r);
  Rooted keep(result);
  r->body = copy_deep_blocks(src->body);
  if (src->frame) {
    Context* f = ctx_new(src->frame->parent == proto ? obj : src->frame->parent);
    for (size_t k = 0; k < src->frame->names.size(); k++) ctx_append(f, src->frame->names[k], make_none());
    r->frame = f;
  }
  if (r->def_ctx == proto) r->def_ctx = obj;
  rebind_words(r->body, proto, obj, src->frame, r->frame);
  return keep.v;
}

Value object_make(Context* proto, const Value& spec) {
  Context* c = ctx_new(g_current);
  Rooted obj(make_object(c));
  if (proto) {
    for (size_t k = 0; k < proto->values.size(); k++) {
      const Value& v = proto->values[k];
      Value copy = (v.type == TypeId::Function) ? rebind_function(v, proto, c) : v;
      ctx_append(c, proto->names[k], copy);
    }
    ctx_define(c, S_self, obj.v);
  } else {
    ctx_append(c, S_self, obj.v);
  }
  if (spec.type == TypeId::Block) {
    Rooted body(copy_deep_blocks(spec));
    define_set_words(body.v, c);
    bind_known(body.v, c);
    Value ignored;
    eval_block(ignored, body.v, 0, c);
  }
  return obj.v;
}

}  // namespace nv
