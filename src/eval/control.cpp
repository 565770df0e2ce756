// Control natives: conditionals, loops, non-local exits, guarded evaluation,
// block building, and the natives that answer a fixed value.
//
// Bodies and branches run through do_block (from the block's head). Loops
// count runs against the loop limit and consume break; return stays pending
// for the enclosing function call. Every piece of process-wide state a native
// installs (current context, collect target) is put back by a guard, so
// errors and throws that pass through leave it as it was.
#include <cstdio>
#include <cstdlib>
#include "core/context.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/native.h"
#include "core/compare.h"
#include "syntax/load.h"
#include "syntax/scan.h"

namespace nv {

namespace {

// The collect target and the depth of active catches.
Value g_collect_target = make_none();
// Whether a collect body is running. keep appends to g_collect_target only while this is true.
bool g_collect_active = false;
// The number of catch natives whose bodies are running. throw raises no-catch when it is 0, so the
// ThrowSignal exception is thrown only when a catch frame is there to receive it.
int g_catch_depth = 0;
struct ControlRoots {
  // Registered as a collector root so the block being collected stays reachable while the body
  // runs.
  ControlRoots() { gc_register_root(&g_collect_target); }
} control_roots;

// Raises expect-arg for an argument of the wrong datatype. The expected-types
// text belongs to the one raise that recorded it; this raise records none.
[[noreturn]] void expect_arg(const char* native, const char* what) {
  g_error.expected_types.reset();
  raise_error(ErrorId::ExpectArg, native, what);
}

// Runs a body or branch; non-blocks raise expect-arg.
void run_body(Value& out, const Value& body, const char* native) {
  if (!is_body(body)) expect_arg(native, "block");
  do_block(out, body);
}

// Integers pass through and decimals are truncated toward zero (3.9 gives 3). A decimal of
// magnitude 9.2e18 or more gives INT64_MAX when positive and 0 otherwise; NaN also gives 0,
// because v.d > 0 is false.
int64_t count_arg(const Value& v, const char* native) {
  if (v.type == TypeId::Integer) return v.i;
  if (v.type == TypeId::Decimal) {
    if (!(v.d > -kInt64SafeMagnitude && v.d < kInt64SafeMagnitude)) return v.d > 0 ? INT64_MAX : 0;
    return int64_t(v.d);
  }
  expect_arg(native, "count");
}

// The words a foreach binds: one word, or the words of a block (at most 32).
int loop_words(const Value& spec, Value* words) {
  // Every word kind is turned into a plain word, so set_loop_word receives the same form whichever
  // kind was written.
  if (spec.type == TypeId::Word || spec.type == TypeId::LitWord || spec.type == TypeId::SetWord ||
      spec.type == TypeId::GetWord) {
    words[0] = spec;
    words[0].type = TypeId::Word;
    return 1;
  }
  int n = 0;
  if (spec.type == TypeId::Block) {
    // Entries that are not words are skipped, and words past the 32nd are ignored; the caller's
    // array must hold 32 cells.
    for (int64_t k = clamped_index(spec); k < spec.ser.s->length && n < 32; k++) {
      Value w = spec.ser.s->values[k];
      if (!is_any_word(w.type)) continue;
      w.type = TypeId::Word;
      words[n++] = w;
    }
  }
  // A spec that yields no words, such as an empty block or an integer, raises invalid-arg.
  if (n == 0) raise_error(ErrorId::InvalidArg, "foreach");
  return n;
}

}  // namespace

// ---- conditionals ---------------------------------------------------------------

static NV_NATIVE(control_if) {
  // With a false condition the branch is not run and out is not written here.
  if (is_true(arg(args, nargs, 0))) run_body(out, arg(args, nargs, 1), "if");
}

static NV_NATIVE(control_either) {
  // Only the chosen branch is checked for being a block.
  run_body(out, is_true(arg(args, nargs, 0)) ? arg(args, nargs, 1) : arg(args, nargs, 2), "either");
}

static NV_NATIVE(control_unless) {
  if (!is_true(arg(args, nargs, 0))) run_body(out, arg(args, nargs, 1), "unless");
}

// A non-block argument answers itself.
static NV_NATIVE(control_any) {
  const Value& b = arg(args, nargs, 0);
  if (!is_body(b)) { out = b; return; }
  int64_t i = clamped_index(b);
  while (i < b.ser.s->length) {
    // eval_expression advances i past one expression. The scan stops at the first true result or
    // at a pending exit, and out holds that value.
    eval_expression(out, b, i);
    if (g_pending != Pending::Normal) return;
    if (is_true(out)) return;
  }
  // No true result in the block, including an empty block, answers none.
  out = make_none();
}

static NV_NATIVE(control_all) {
  const Value& b = arg(args, nargs, 0);
  if (!is_body(b)) { out = b; return; }
  int64_t i = clamped_index(b);
  // An empty block answers none. Otherwise, when every result is true, out keeps the last one, so
  // all [1 2] gives 2.
  if (i >= b.ser.s->length) { out = make_none(); return; }
  while (i < b.ser.s->length) {
    eval_expression(out, b, i);
    if (g_pending != Pending::Normal) return;
    if (!is_true(out)) { out = make_none(); return; }
  }
}

// Evaluates a case/switch action: blocks and parens run, other values alone.
static void run_action(Value& out, const Value& action) {
  if (is_body(action)) do_block(out, action);
  else eval_lone(out, action);
}

constexpr RefNames kCaseRefs{"all"};
static NV_NATIVE(control_case) {
  const Value& b = arg(args, nargs, 0);
  bool all = Refs(args, nargs).given(kCaseRefs["all"]);
  // A non-block argument leaves out unwritten.
  if (b.type != TypeId::Block) return;
  StackMark mark;
  Value* cond = stack_push(1);
  int64_t i = 0;
  bool any = false;
  while (i < b.ser.s->length) {
    eval_expression(*cond, b, i);
    if (g_pending != Pending::Normal) return;
    if (i >= b.ser.s->length) {   // a condition with no action is its own result
      if (is_true(*cond)) { out = *cond; return; }
      break;
    }
    // The action is fetched unevaluated, so actions whose condition is false are never evaluated.
    // For example, case [false [1] true [2]] gives 2.
    Value action = b.ser.s->values[i++];
    if (!is_true(*cond)) continue;
    run_action(out, action);
    any = true;
    // Without /all the first true condition ends the scan. With /all every true condition runs its
    // action, and out keeps the last result; a pending exit stops either way.
    if (!all || g_pending != Pending::Normal) return;
  }
  // When no action ran, the answer is none.
  if (!any) out = make_none();
}

// A datatype matches a word spelled as its name, with or without the "!".
static bool datatype_matches_word(const Value& dt, const Value& w) {
  if (dt.type != TypeId::Datatype) return false;
  if (w.type != TypeId::Word && w.type != TypeId::SetWord && w.type != TypeId::GetWord && w.type != TypeId::LitWord)
    return false;
  std::string_view name = type_name(dt.dtype), sp = spelling(w.word.sym);
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); k++)
      if (tolower((unsigned char)a[k]) != tolower((unsigned char)b[k])) return false;
    return true;
  };
  // The comparison is ASCII case-insensitive, once against the full name and once with the
  // trailing "!" dropped, so integer!, integer and Integer all match the datatype integer!.
  return ieq(name, sp) || ieq(name.substr(0, name.size() - 1), sp);
}

// switch value cases /default case
constexpr RefNames kSwitchRefs{"default"};
static NV_NATIVE(control_switch) {
  const Value& value = arg(args, nargs, 0);
  const Value& cases = arg(args, nargs, 1);
  // A non-block cases argument leaves out unwritten.
  if (cases.type != TypeId::Block) return;
  bool matched = false;
  Series* s = cases.ser.s;
  // A matching non-block value sets matched, and the next block in the list runs. Several values
  // can therefore share one block: in switch 2 [1 2 [...]], the block runs. The datatype test is
  // tried in both directions.
  for (int64_t i = 0; i < s->length; i++) {
    Value c = s->values[i];
    if (is_body(c)) {
      if (matched) { do_block(out, c); return; }
      continue;
    }
    if (values_equal(c, value, false) || datatype_matches_word(c, value) || datatype_matches_word(value, c))
      matched = true;
  }
  Refs ref(args, nargs);
  // The default runs when no block ran: either nothing matched, or a match had no block after it.
  if (ref.given(kSwitchRefs["default"])) run_action(out, ref.arg(kSwitchRefs["default"]));
  else out = make_none();
}

// ---- loops ------------------------------------------------------------------------

static NV_NATIVE(control_while) {
  const Value& cond = arg(args, nargs, 0);
  const Value& body = arg(args, nargs, 1);
  // Both arguments are checked before anything runs.
  if (!is_body(cond) || !is_body(body)) expect_arg("while", "block");
  StackMark mark;
  Value* c = stack_push(1);
  LoopCounter lc;
  out = make_none();
  for (;;) {
    do_block(*c, cond);
    if (body_ends_loop(out)) return;
    // The loop ends when the condition is false or the loop limit is reached. out keeps the last
    // body result, or none when the body never ran.
    if (!is_true(*c) || !lc.allow()) return;
    do_block(out, body);
    if (body_ends_loop(out)) return;
  }
}

static NV_NATIVE(control_until) {
  const Value& body = arg(args, nargs, 0);
  LoopCounter lc;
  // The body runs at least once (limit allowing), and the loop ends when the body's result is
  // true.
  while (lc.allow()) {
    run_body(out, body, "until");
    if (body_ends_loop(out)) return;
    if (is_true(out)) return;
  }
}

static NV_NATIVE(control_forever) {
  const Value& body = arg(args, nargs, 0);
  LoopCounter lc;
  while (lc.allow()) {
    run_body(out, body, "forever");
    if (body_ends_loop(out)) return;
  }
}

static NV_NATIVE(control_loop) {
  // A count of zero or less runs nothing; decimals are truncated by count_arg.
  int64_t n = count_arg(arg(args, nargs, 0), "loop");
  const Value& body = arg(args, nargs, 1);
  LoopCounter lc;
  for (int64_t k = 0; k < n && lc.allow(); k++) {
    run_body(out, body, "loop");
    if (body_ends_loop(out)) return;
  }
}

static NV_NATIVE(control_repeat) {
  const Value& word = arg(args, nargs, 0);
  int64_t n = count_arg(arg(args, nargs, 1), "repeat");
  const Value& body = arg(args, nargs, 2);
  if (!is_any_word(word.type)) expect_arg("repeat", "word");
  LoopCounter lc;
  // The word is set to 1, 2 ... n before each run.
  for (int64_t k = 1; k <= n && lc.allow(); k++) {
    set_loop_word(word, make_integer(k));
    run_body(out, body, "repeat");
    if (body_ends_loop(out)) return;
  }
}

// The sign of a for loop's bump: numbers and money by value, times by their
// length, chars by code, pairs by x (then y), tuples up when any component is
// set. A bump of any other datatype cannot be ordered against zero and counts
// as zero.
static int bump_direction(const Value& b) {
  // A generic lambda, so one sign test serves both int64_t and double payloads.
  auto sign = [](auto x) { return x > 0 ? 1 : x < 0 ? -1 : 0; };
  switch (b.type) {
    // money!, char! and integer! all keep a signed integer in the first payload word.
    case TypeId::Integer: case TypeId::Money: case TypeId::Char: return sign(b.i);
    case TypeId::Decimal: return sign(b.d);
    // A zero-second time with nanoseconds counts as upward. make_time keeps the nanoseconds
    // non-negative, so only the seconds can make it negative.
    case TypeId::Time: return b.time.secs != 0 ? sign(b.time.secs) : b.aux != 0 ? 1 : 0;
    // Pairs follow x unless x is 0, so 0x-3 counts downward.
    case TypeId::Pair: return b.pair.x != 0 ? sign(b.pair.x) : sign(b.pair.y);
    case TypeId::Tuple:
      // A tuple bump never counts downward: it is 1 when any component is nonzero and 0 otherwise.
      for (int k = 0; k < b.count && k < 10; k++)
        if (b.bytes[k]) return 1;
      return 0;
    default: return 0;
  }
}

// The routine of the `add` native, found in the native table: `for` steps
// every type that add takes.
static NativeFn add_routine() {
  // Looked up once and kept in a function-local static. If the lookup raises, the static is not
  // initialised and the next call tries again.
  static const NativeFn fn = [] {
    int i = native_index("add");
    if (i < 0) raise_error(ErrorId::NotDefined, "add");
    return native_table()[size_t(i)].fn;
  }();
  return fn;
}

static NV_NATIVE(control_for) {
  const Value& word = arg(args, nargs, 0);
  const Value& end = arg(args, nargs, 2);
  const Value& body = arg(args, nargs, 4);
  if (!is_any_word(word.type)) expect_arg("for", "word");
  StackMark mark;
  // current and bump sit next to each other, so cur itself is the two-argument array handed to add
  // below.
  Value* cur = stack_push(2);   // [current][bump]
  cur[0] = arg(args, nargs, 1);
  cur[1] = arg(args, nargs, 3);
  int dir = bump_direction(cur[1]);
  // A bump that is zero or cannot be ordered is replaced by integer 1, and the loop counts upward.
  if (dir == 0) cur[1] = make_integer(1);
  bool up = dir >= 0;
  int64_t lim = loop_limit();
  // When loop_limit() answers 0, for caps itself at 1,000,000 runs.
  int64_t max_runs = lim == 0 ? 1000000 : lim;
  for (int64_t runs = 0; runs < max_runs; runs++) {
    int c = compare_values(cur[0], end);
    // Upward loops stop once current exceeds end, and downward loops once it falls below. So for i
    // 1 3 1 runs 1, 2 and 3, and for i 5 1 -2 runs 5, 3 and 1.
    if (up ? c > 0 : c < 0) return;
    set_loop_word(word, cur[0]);
    run_body(out, body, "for");
    if (body_ends_loop(out)) return;
    Value next = make_none();
    // The sum goes into a separate cell and is copied over current afterwards, so add never writes
    // into its own argument.
    add_routine()(next, cur, 2);
    cur[0] = next;
  }
}

static NV_NATIVE(control_foreach) {
  // 32 matches the cap in loop_words.
  Value words[32];
  int nw = loop_words(arg(args, nargs, 0), words);
  const Value& data = arg(args, nargs, 1);
  const Value& body = arg(args, nargs, 2);
  LoopCounter lc;
  // Data that is neither a string nor a body uses a one-slot block only to get a start position;
  // the loop is skipped further down.
  int64_t pos = clamped_index(data.type == TypeId::String || is_body(data) ? data : make_block(1));
  // A string sets only the first word, to one char per run, even when several words are given.
  if (data.type == TypeId::String) {
    while (pos < data.ser.s->length && lc.allow()) {
      set_loop_word(words[0], make_char(data.ser.s->bytes[pos++]));
      run_body(out, body, "foreach");
      if (body_ends_loop(out)) return;
    }
    return;
  }
  if (!is_body(data)) return;
  while (pos < data.ser.s->length && lc.allow()) {
    for (int k = 0; k < nw; k++) {
      Series* s = data.ser.s;   // re-read: the body may have shortened it
      // Words that reach past the end get none. For example, foreach [a b] [1 2 3] runs with a=1
      // and b=2, then with a=3 and b=none.
      set_loop_word(words[k], pos + k < s->length ? s->values[pos + k] : make_none());
    }
    pos += nw;
    run_body(out, body, "foreach");
    if (body_ends_loop(out)) return;
  }
}

// forall / forskip: step a series variable through its series. The value the
// variable had before the loop is put back on every way out (end, break,
// return, error, throw).
static void forskip_loop(Value& out, const Value& word, int64_t skip, const Value& body) {
  // A non-word, or a word that lookup_word cannot find, returns without running the body or
  // writing out.
  if (!is_any_word(word.type)) return;
  Value* var = lookup_word(word);
  if (!var) return;
  StackMark mark;
  Value* saved = stack_push(2);   // [variable before the loop][the loop word]
  saved[0] = *var;
  saved[1] = word;
  struct PutBack {
    Value* saved;
    ~PutBack() {
      // The looked-up pointer is not kept across the body, because the body may grow the context.
      if (Value* v = lookup_word(saved[1])) *v = saved[0];   // looked up again: the body may grow the context
    }
  } put_back{saved};
  LoopCounter lc;
  auto steppable = [](const Value& v) {
    return v.type == TypeId::String || v.type == TypeId::Binary || v.type == TypeId::Block;
  };
  for (;;) {
    Value* v = lookup_word(word);
    // The loop ends when the variable no longer holds a string, binary or block, or when it is at
    // its tail; the body may have reassigned it.
    if (!v || !steppable(*v) || v->ser.index >= v->ser.s->length) break;
    if (!lc.allow()) break;
    run_body(out, body, "forall");
    if (body_ends_loop(out)) break;
    v = lookup_word(word);
    if (!v || !steppable(*v)) break;
    // The step is capped at the tail. For example, forskip with skip 3 over 5 values at index 3
    // moves to 5, and the next check ends the loop.
    int64_t next = clamped_index(*v) + skip;
    if (next > v->ser.s->length) next = v->ser.s->length;
    v->ser.index = next;
  }
}

static NV_NATIVE(control_forall) { forskip_loop(out, arg(args, nargs, 0), 1, arg(args, nargs, 1)); }

static NV_NATIVE(control_forskip) {
  const Value& n = arg(args, nargs, 1);
  // A skip that is not a positive integer steps by 1.
  forskip_loop(out, arg(args, nargs, 0), n.type == TypeId::Integer && n.i > 0 ? n.i : 1, arg(args, nargs, 2));
}

static NV_NATIVE(control_remove_each) {
  const Value& word = arg(args, nargs, 0);
  const Value& data = arg(args, nargs, 1);
  const Value& body = arg(args, nargs, 2);
  // The answer is the data series itself, even when nothing runs.
  out = data;
  if (data.type != TypeId::Block || !is_any_word(word.type)) return;
  StackMark mark;
  Value* r = stack_push(1);
  int64_t pos = clamped_index(data);
  while (pos < data.ser.s->length) {
    set_loop_word(word, data.ser.s->values[pos]);
    run_body(*r, body, "remove-each");
    // A pending exit ends the scan at once, leaving the values from pos onward untested.
    if (g_pending != Pending::Normal) { loop_should_stop(); break; }
    // After a removal pos stays put, because the next value has shifted into it. For example,
    // remove-each x [1 2 3] [x < 3] removes 1, then 2 at the same position, then keeps 3, giving
    // [3].
    if (is_true(*r)) series_remove(data.ser.s, pos, 1);
    else pos++;
  }
  out = data;
}

// ---- non-local exits ----------------------------------------------------------------

static NV_NATIVE(control_break) { g_pending = Pending::Break; }

static NV_NATIVE(control_return) {
  // return raises no exception: it sets g_pending, which callers check as they unwind.
  g_return_value = arg(args, nargs, 0);
  g_pending = Pending::Return;
}

static NV_NATIVE(control_exit) {
  // exit is a return with none as the value.
  g_return_value = make_none();
  g_pending = Pending::Return;
}

static NV_NATIVE(control_catch) {
  const Value& body = arg(args, nargs, 0);
  struct Depth {
    // The counter lives in an object, so the depth drops on every way out of the body, exception
    // or not.
    Depth() { g_catch_depth++; }
    ~Depth() { g_catch_depth--; }
  } depth;
  StackMark mark;
  // The current context is put back on every way out, including after a caught throw.
  CurrentContext cc(g_current);
  try {
    run_body(out, body, "catch");
  } catch (ThrowSignal&) {
    // The thrown value is moved into out, and the global is reset to none.
    out = g_thrown;
    g_thrown = make_none();
  }
}

static NV_NATIVE(control_throw) {
  // With no catch running, throw raises the no-catch error instead of throwing an exception that
  // nothing would catch.
  if (g_catch_depth == 0) raise_error(ErrorId::NoCatch);
  g_thrown = arg(args, nargs, 0);
  throw ThrowSignal{};
}

// try and attempt: an error frame around the body.
static bool guarded(Value& out, const Value& body) {
  StackMark mark;
  CurrentContext cc(g_current);
  // g_pending is put back after an error, so a break or return that was set partway through the
  // body does not escape the guard.
  Pending saved_pending = g_pending;
  try {
    run_body(out, body, "try");
    // The error flag is cleared on success as well as on failure.
    g_error.flag = false;
    return true;
  } catch (ScriptError&) {
    g_error.flag = false;
    g_pending = saved_pending;
    return false;
  }
}

static NV_NATIVE(control_try) {
  Value body = arg(args, nargs, 0);
  // On failure, try answers an error value made from the recorded error state.
  if (!guarded(out, body)) out = error_from_state(body);
}

static NV_NATIVE(control_attempt) {
  if (guarded(out, arg(args, nargs, 0))) return;
  g_error.expected_types.reset();   // nothing reads them after attempt
  out = make_none();
}

static NV_NATIVE(control_error) { out = make_empty_error(); }

static NV_NATIVE(control_disarm) { out = disarm_error(arg(args, nargs, 0)); }

static NV_NATIVE(control_halt) {
  // Buffered output is written before HaltSignal unwinds.
  fflush(stdout);
  throw HaltSignal{0};
}

// quit/return n ends the process with status n modulo 256.
constexpr RefNames kQuitRefs{"return"};
static NV_NATIVE(control_quit) {
  int status = 0;
  const Value* v = Refs(args, nargs).arg_if_given(kQuitRefs["return"]);
  // The modulo is kept non-negative, so -1 gives 255 and 257 gives 1. A missing or non-integer
  // value gives 0.
  if (v && v->type == TypeId::Integer) status = int(((v->i % 256) + 256) % 256);
  fflush(stdout);
  throw HaltSignal{status};
}

// ---- do, reduce, compose, use, apply, collect ------------------------------------------

static NV_NATIVE(control_do) {
  const Value& v = arg(args, nargs, 0);
  switch (v.type) {
    case TypeId::String: {
      // The loaded block is rooted while it runs, since only this local refers to it.
      Value blk = load_text(text_of(v));
      Rooted keep(blk);
      do_block(out, blk);
      return;
    }
    case TypeId::Block: case TypeId::Paren: do_block(out, v); return;
    case TypeId::File: {
      Value blk = load_script_file(v, nullptr);
      Rooted keep(blk);
      do_block(out, blk);
      return;
    }
    case TypeId::Function: case TypeId::Native: case TypeId::Routine: {
      StackMark mark;
      int n = v.fn->nslots;
      // At least one slot is pushed even for a function with no slots. Each argument slot is set
      // to unset, so a function called through do gets unset for every argument.
      Value* slots = stack_push(n > 0 ? n : 1);
      for (size_t k = 0; k < v.fn->args.size(); k++) slots[k] = make_unset();
      call_value(out, v, slots, n);
      return;
    }
    // Any other value answers itself.
    default: out = v; return;
  }
}

static NV_NATIVE(control_reduce) { reduce_value(out, arg(args, nargs, 0)); }

static NV_NATIVE(control_compose) {
  const Value& b = arg(args, nargs, 0);
  if (!is_block_like(b.type)) { out = b; return; }
  StackMark mark;
  Value* cell = stack_push(2);   // [result][paren value]
  // The result block gets capacity for every element plus one.
  cell[0] = make_block(b.ser.s->length + 1);
  for (int64_t k = 0; k < b.ser.s->length; k++) {
    Value e = b.ser.s->values[k];
    if (e.type == TypeId::Paren) {
      do_block(cell[1], e);
      // A paren whose result is a block with exactly one value left is spliced in as that value;
      // any other result is appended whole. So compose [([7]) (1 + 2)] gives [7 3].
      if (cell[1].type == TypeId::Block && remaining(cell[1]) == 1) series_append_value(cell[0].ser.s, *value_at(cell[1]));
      else series_append_value(cell[0].ser.s, cell[1]);
    } else {
      series_append_value(cell[0].ser.s, e);
    }
  }
  out = cell[0];
}

static NV_NATIVE(control_use) {
  const Value& vars = arg(args, nargs, 0);
  const Value& body = arg(args, nargs, 1);
  // A new context whose parent is the current one. Each plain word listed in vars becomes a field
  // set to unset.
  Context* c = ctx_new(g_current);
  StackMark mark;
  Value* cell = stack_push(1);
  *cell = make_object(c);
  if (is_block_like(vars.type))
    for (int64_t k = 0; k < vars.ser.s->length; k++)
      if (vars.ser.s->values[k].type == TypeId::Word) ctx_append(c, vars.ser.s->values[k].word.sym, make_unset());
  if (!is_body(body)) expect_arg("use", "block");
  // The body is evaluated in the new context, starting from index 0 rather than at the body's own
  // index.
  eval_block(out, body, 0, c);
}

static NV_NATIVE(control_apply) {
  const Value& fn = arg(args, nargs, 0);
  const Value& b = arg(args, nargs, 1);
  // Routines, non-functions and a non-block argument list leave out unwritten.
  if ((fn.type != TypeId::Function && fn.type != TypeId::Native) || b.type != TypeId::Block) return;
  int n = fn.fn->nslots;
  StackMark mark;
  Value* slots = stack_push(n > 0 ? n : 1);
  int64_t avail = remaining(b);
  if (avail > 64) avail = 64;
  // At most 64 values, and no more than the function's slot count, are copied from the block's
  // index onward. Slots beyond them are not written here.
  for (int64_t k = 0; k < avail && k < n; k++) slots[k] = *value_at(b, k);
  call_value(out, fn, slots, n);
}

static NV_NATIVE(control_collect) {
  // Saves the previous collect state and restores it on every way out, so nested collects each
  // append to their own block.
  struct Target {
    Value saved;
    bool saved_active;
    Target() : saved(g_collect_target), saved_active(g_collect_active) {}
    ~Target() { g_collect_target = saved; g_collect_active = saved_active; }
  } target;
  // The saved block is rooted because the registered root now points at the new block.
  Rooted keep(target.saved);
  g_collect_target = make_block();
  g_collect_active = true;
  Rooted result(g_collect_target);
  Value ignored;
  run_body(ignored, arg(args, nargs, 0), "collect");
  // The body's own result is dropped; the answer is the block that keep appended to.
  out = result.v;
}

static NV_NATIVE(control_keep) {
  out = arg(args, nargs, 0);
  // Outside a collect, keep only answers its argument.
  if (g_collect_active && g_collect_target.type == TypeId::Block) series_append_value(g_collect_target.ser.s, out);
}

static NV_NATIVE(control_comment) {}
// else answers its argument unchanged.
static NV_NATIVE(control_else) { out = arg(args, nargs, 0); }

// ---- natives that answer a fixed value -------------------------------------------------
//
// Declared in several groups' specs (files, reflect, series ...), registered
// here once. Their rows stay in this table: the order of the rows is the order
// of the words of the global context that system/words shows.

static NV_NATIVE(control_answer_none) {}
static NV_NATIVE(control_answer_false) { out = make_logic(false); }
static NV_NATIVE(control_answer_true) { out = make_logic(true); }
// list-env always answers a fresh empty block.
static NV_NATIVE(control_list_env) { out = make_block(1); }

// Lets code outside this file call the do native's routine directly.
NativeFn native_do_fn() { return control_do; }

// Each row gives the word, its argument spec (a leading ' marks an argument taken unevaluated),
// the routine, and, where the routine reads refinements, their names.
static const NativeRow rows[] = {
    {"if", "condition block", control_if},
    {"either", "condition true-block false-block", control_either},
    {"unless", "condition block", control_unless},
    {"while", "cond-block body-block", control_while},
    {"until", "block", control_until},
    {"loop", "count block", control_loop},
    {"repeat", "'word value block", control_repeat},
    {"for", "'word start end bump body", control_for},
    {"foreach", "'word data body", control_foreach},
    {"forall", "'word body", control_forall},
    {"forskip", "'word skip-num body", control_forskip},
    {"forever", "block", control_forever},
    {"remove-each", "'word data body", control_remove_each},
    {"any", "block", control_any},
    {"all", "block", control_all},
    {"case", "block /all", control_case, kCaseRefs},
    {"switch", "value cases /default default-case", control_switch, kSwitchRefs},
    {"catch", "block", control_catch},
    {"throw", "value", control_throw},
    {"try", "block", control_try},
    {"attempt", "block", control_attempt},
    {"break", "", control_break},
    {"return", "value", control_return},
    {"exit", "", control_exit},
    {"do", "value", control_do},
    {"reduce", "block", control_reduce},
    {"compose", "block", control_compose},
    {"use", "vars body", control_use},
    {"apply", "func block /only", control_apply},
    {"comment", "block", control_comment},
    {"halt", "", control_halt},
    {"quit", "value", control_quit, kQuitRefs},
    {"else", "value", control_else},
    {"collect", "body /into output /only", control_collect},
    {"keep", "value /only", control_keep},
    {"error", "value", control_error},
    {"disarm", "error", control_disarm},
    {"stats", "", control_answer_none},
    {"recycle", "", control_answer_none},
    {"trace", "", control_answer_none},
    {"update", "port", control_answer_none},
    {"access-os", "field", control_answer_none},
    {"browse", "value", control_answer_none},
    {"set-browser-path", "path", control_answer_none},
    {"do-browser", "code", control_answer_none},
    {"create-link", "source target", control_answer_none},
    {"list-env", "", control_list_env},
    {"event?", "value", control_answer_false},
    {"new-line?", "position", control_answer_false},   // blocks carry no line-break markers
    {"input?", "", control_answer_false},
    {"connected?", "", control_answer_false},
    {"bound?", "value", control_answer_true},
    {"script?", "source", control_answer_true},
};
// The table and its row count, exported as the control group of natives.
extern const NativeGroup natives_control = {rows, std::size(rows)};

}  // namespace nv
