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
// bodies hold a handful of nested blocks, so it scans a short inline array
// and switches to a hash table only when there are many.
class SeriesMap {
 public:
  Series* find(Series* key) const {
    if (big_.empty()) {
      for (size_t k = 0; k < n_; k++)
        if (small_[k].key == key) return small_[k].value;
      return nullptr;
    }
    auto it = big_.find(key);
    return it == big_.end() ? nullptr : it->second;
  }
  void put(Series* key, Series* value) {
    if (big_.empty() && n_ < kSmall) {
      small_[n_++] = {key, value};
      return;
    }
    if (big_.empty())
      for (size_t k = 0; k < n_; k++) big_.emplace(small_[k].key, small_[k].value);
    big_.emplace(key, value);
  }

 private:
  static constexpr size_t kSmall = 16;
  struct Entry { Series* key; Series* value; };
  Entry small_[kSmall];   // the first n_ are in use
  size_t n_ = 0;
  std::unordered_map<Series*, Series*> big_;
};

// A stack of series still to walk, inline while short.
class SeriesStack {
 public:
  bool empty() const { return n_ == 0 && more_.empty(); }
  void push(Series* s) {
    if (n_ < kSmall && more_.empty()) small_[n_++] = s;
    else more_.push_back(s);
  }
  Series* pop() {
    if (!more_.empty()) {
      Series* s = more_.back();
      more_.pop_back();
      return s;
    }
    return small_[--n_];
  }

 private:
  static constexpr size_t kSmall = 16;
  Series* small_[kSmall];
  size_t n_ = 0;
  std::vector<Series*> more_;
};

// The copy walk of copy_deep_blocks; when `bind` is set, each word!,
// set-word! and get-word! of the copies whose name `bind` holds is bound to
// it on the way, as bind_known would bind them afterwards.
Value copy_deep(const Value& v, Context* bind) {
  if (!is_block_like(v.type)) return v;
  SeriesMap copies;
  SeriesStack todo;
  auto copy_of = [&](Series* s) {
    if (Series* done = copies.find(s)) return done;
    Series* c = series_copy(s, 0, s->length);
    copies.put(s, c);
    todo.push(c);
    return c;
  };
  Value root = v;
  root.ser.s = copy_of(v.ser.s);
  while (!todo.empty()) {
    Series* c = todo.pop();
    for (int64_t k = 0; k < c->length; k++) {
      Value& e = c->values[k];
      if (is_block_like(e.type)) {
        e.ser.s = copy_of(e.ser.s);
      } else if (bind && (e.type == TypeId::Word || e.type == TypeId::SetWord || e.type == TypeId::GetWord)) {
        int i = bind->find(e.word.sym);
        if (i >= 0) {
          e.word.ctx = bind;
          e.aux = uint32_t(i);
        }
      }
    }
  }
  return root;
}
}  // namespace

Value copy_deep_blocks(const Value& v) { return copy_deep(v, nullptr); }

// ---- plans of object specs --------------------------------------------------
// Making an object defines the spec's top-level set-words in the new context,
// copies the spec deeply while binding the copy's words that name a field, and
// runs the copy. All of that except the run depends only on the spec's series
// (their cells) and on the names the context holds before the set-words are
// defined. A plan, kept per spec series from its second use on, records the
// outcome: the names to append, the series to copy, and the cells of the
// copies to point at other copies or to bind to a field. It holds while every
// series it copies keeps its modification count and the context starts with
// the same names; otherwise it is made again.
namespace {
struct ObjectPlan {
  bool built = false;
  bool start_dups = false;
  std::vector<Sym> start_keys;   // the context's keys before the set-words
  std::vector<Sym> fields;       // names appended for the set-words, in order
  struct Source { Series* s; uint32_t mods; };
  // Every series reached from the spec, each once, in the order found: each
  // one after the series whose cell holds it. Only [0] (the spec) is known
  // to be alive; a later one is read only once the earlier ones are unchanged.
  std::vector<Source> series;
  struct Patch { uint32_t copy; uint32_t cell; int32_t target; bool to_copy; };
  std::vector<Patch> patches;    // target: a series number, or a field entry
};

std::unordered_map<Series*, ObjectPlan>* g_plans;
// The entry found last (a loop makes objects from one spec); entries of the
// map stay where they are until erased.
Series* g_last_spec;
ObjectPlan* g_last_plan;

void forget_plan(Series* s) {
  if (s == g_last_spec) g_last_spec = nullptr;
  if (g_plans && !g_plans->empty()) g_plans->erase(s);
}

// The plan entry of a spec series, or null the first time the series is seen
// (most specs are made once: they get only the flag).
ObjectPlan* plan_of(Series* s) {
  if (s == g_last_spec) return g_last_plan;
  if (!(s->flags & kSeriesPlanned)) {
    s->flags |= kSeriesPlanned;
    g_forget_series_plan = forget_plan;
    return nullptr;
  }
  if (!g_plans) g_plans = new std::unordered_map<Series*, ObjectPlan>;
  g_last_spec = s;
  g_last_plan = &(*g_plans)[s];
  return g_last_plan;
}

bool plan_holds(const ObjectPlan& p, const Context* c) {
  if (!p.built || c->has_dups != p.start_dups || c->keys.size() != p.start_keys.size()) return false;
  for (size_t k = 0; k < p.start_keys.size(); k++)
    if (c->keys[k] != p.start_keys[k]) return false;
  for (const ObjectPlan::Source& src : p.series)
    if (src.s->mods != src.mods) return false;
  return true;
}

// Defines the set-words in c as define_set_words does, and records in p what
// that and the copy walk do for a context starting with c's names.
void build_plan(ObjectPlan& p, const Value& spec, Context* c) {
  p = ObjectPlan{};
  p.start_keys.assign(c->keys.begin(), c->keys.end());
  p.start_dups = c->has_dups;
  size_t first = c->names.size();
  define_set_words(spec, c);
  p.fields.assign(c->names.begin() + first, c->names.end());
  std::unordered_map<Series*, uint32_t> number;
  auto number_of = [&](Series* s) {
    auto [it, added] = number.emplace(s, uint32_t(p.series.size()));
    if (added) p.series.push_back({s, s->mods});
    return it->second;
  };
  number_of(spec.ser.s);
  for (uint32_t i = 0; i < p.series.size(); i++) {
    Series* s = p.series[i].s;
    for (int64_t k = 0; k < s->length; k++) {
      const Value& e = s->values[k];
      if (is_block_like(e.type)) {
        p.patches.push_back({i, uint32_t(k), int32_t(number_of(e.ser.s)), true});
      } else if (e.type == TypeId::Word || e.type == TypeId::SetWord || e.type == TypeId::GetWord) {
        int f = c->find(e.word.sym);
        if (f >= 0) p.patches.push_back({i, uint32_t(k), f, false});
      }
    }
  }
  p.built = true;
}

// The bound deep copy of the spec that the plan describes.
Value copy_by_plan(const ObjectPlan& p, const Value& spec, Context* c) {
  size_t n = p.series.size();
  Series* small[8];
  std::vector<Series*> more;
  Series** copies = small;
  if (n > 8) {
    more.resize(n);
    copies = more.data();
  }
  for (size_t i = 0; i < n; i++) copies[i] = series_copy(p.series[i].s, 0, p.series[i].s->length);
  for (const ObjectPlan::Patch& q : p.patches) {
    Value& e = copies[q.copy]->values[q.cell];
    if (q.to_copy) {
      e.ser.s = copies[q.target];
    } else {
      e.word.ctx = c;
      e.aux = uint32_t(q.target);
    }
  }
  Value root = spec;
  root.ser.s = copies[0];
  return root;
}

// Defines the spec's set-words in c and answers the spec's bound deep copy.
Value spec_body(const Value& spec, Context* c) {
  ObjectPlan* found = plan_of(spec.ser.s);
  if (!found) {
    define_set_words(spec, c);
    return copy_deep(spec, c);
  }
  ObjectPlan& p = *found;
  if (plan_holds(p, c)) {
    ctx_append_absent(c, p.fields.data(), p.fields.size());
  } else {
    build_plan(p, spec, c);
  }
  return copy_by_plan(p, spec, c);
}
}  // namespace

// Rebinds the words of a copied body: those bound to `from` go to `to`.
static void rebind_words(const Value& block, Context* from, Context* to, Context* old_frame, Context* new_frame) {
  if (!is_block_like(block.type)) return;
  std::vector<Series*> todo{block.ser.s};
  SeriesMap seen;
  seen.put(block.ser.s, block.ser.s);
  while (!todo.empty()) {
    Series* s = todo.back();
    todo.pop_back();
    series_touch_binding(s);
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

// The new object's table starts as a copy of the prototype's: the same
// names in the same order, so the prototype's lookup index fits it as well.
// What ctx_append would do besides appending is done here: operators among
// the values are noted, and the table's memory is accounted for.
static void clone_entries(Context* c, Context* proto) {
  if (c->chain_walked) chain_cache_forget();   // its keys and value cells change
  c->names = proto->names;
  c->keys = proto->keys;
  c->values = proto->values;
  c->index = proto->index;
  c->has_dups = proto->has_dups;
  size_t n = c->values.size();
  if (n >= 64) gc_account(n / 64 * 64 * (sizeof(Value) + 12));
  for (size_t k = 0; k < n; k++) {
    Value& v = c->values[k];
    if (v.type == TypeId::Function) v = rebind_function(v, proto, c);
    else if (v.type == TypeId::Native) note_value_stored(c->names[k], v);
  }
}

Value object_make(Context* proto, const Value& spec) {
  Context* c = ctx_new(g_current);
  Rooted obj(make_object(c));
  if (proto) {
    clone_entries(c, proto);
    ctx_define(c, S_self, obj.v);
  } else {
    ctx_append(c, S_self, obj.v);
  }
  if (spec.type == TypeId::Block) {
    Rooted body(spec_body(spec, c));
    Value ignored;
    eval_block(ignored, body.v, 0, c);
  }
  return obj.v;
}

}  // namespace nv
