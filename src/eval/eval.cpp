// The block evaluator: terms, infix operators, argument collection, calls.
//
// Invariants:
// - Every intermediate value lives in a data-stack cell (core/stack.h) while
//   script code may run, so the collector, which runs only at the safe point at
//   the start of each expression, sees it. Public helpers copy their answer to
//   the caller's `out` at the very end.
// - A block being evaluated is pushed on the data stack for the duration, so
//   code that drops the last reference to it (blk: none) cannot free it.
// - Terms are re-read from the series at each step (s->values may move when a
//   body appends to the block it is running).
#include "eval/eval.h"
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval_internal.h"
#include "eval/function.h"
#include "eval/native.h"
#include "eval/where.h"
#include "syntax/mold.h"

namespace nv {

Value g_eval_block = make_none();
const Value* g_eval_cell = &g_eval_block;
int64_t g_eval_index = 0;
bool g_note_positions = false;
FuncRec* g_current_native = nullptr;

static bool g_settrace = false;
static NativeFn g_do_fn, g_make_fn;   // the natives that collect their own arguments
static int64_t g_loop_limit = 0;
static bool g_loop_limit_read = false;
static volatile bool g_interrupt = false;

namespace {
struct EvalRoots {
  EvalRoots() { gc_register_root(&g_eval_block); }
} eval_roots;
}  // namespace

// N2_TRACE: "** error 'id arg1 arg2' near: ..." with the values around the
// position of the last term started, written as each error is raised.
static void write_error_trace() {
  if (!getenv("N2_TRACE")) return;
  if (!g_note_positions) {   // set from outside the language since the last check: no position yet
    eval_trace_setting_changed();
    return;
  }
  const Value& b = eval_position_block();
  if (b.type != TypeId::Block || !b.ser.s || b.ser.s->length == 0) return;
  auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : ""; };
  std::string line = "** error '" + std::string(text(g_error.id)) + " " + text(g_error.arg1) + " " +
                     text(g_error.arg2) + "' near:";
  int64_t p = g_eval_index;
  Series* s = b.ser.s;
  for (int64_t k = p - 6 < 0 ? 0 : p - 6; k <= p + 5 && k < s->length; k++) {
    line += ' ';
    mold_value(line, s->values[k], true);
  }
  line += '\n';
  write_diagnostic(line);
}

void eval_init() {
  stack_init(size_t(1) << 22);

  g_do_fn = native_do_fn();
  g_make_fn = native_make_fn();
  g_settrace = getenv("N2_SETTRACE") != nullptr;
  eval_trace_setting_changed();
}

void eval_trace_setting_changed() {
  g_error_trace_hook = write_error_trace;
  bool on = getenv("N2_TRACE") != nullptr;
  if (on && !g_note_positions) {   // nothing recorded so far
    g_eval_block = make_none();
    g_eval_cell = &g_eval_block;
  }
  g_note_positions = on;
}

void eval_request_interrupt() {
  g_interrupt = true;
  g_attention = true;
}

bool eval_take_interrupt() {
  bool was = g_interrupt;
  g_interrupt = false;
  return was;
}

bool eval_interrupt_pending() { return g_interrupt; }

void interrupt_point_slow() {
  if (g_interrupt) {
    g_interrupt = false;
    throw InterruptSignal{};
  }
}

int64_t loop_limit() {
  if (!g_loop_limit_read) {
    g_loop_limit_read = true;
    const char* s = getenv("N2_LOOP_LIMIT");
    g_loop_limit = s ? strtoll(s, nullptr, 10) : 0;
  }
  return g_loop_limit;
}

// The safe point: collections and interrupts happen here only.
[[gnu::always_inline]] static inline void safe_point() {
  if (__builtin_expect(g_attention, 0)) {
    g_attention = false;
    if (g_interrupt) {
      g_interrupt = false;
      throw InterruptSignal{};
    }
    gc_safe_point();
    if (g_gc_pending) g_attention = true;
  }
}

// ---- word resolution ------------------------------------------------------

// Looks a word up and refreshes the cached entry index kept in the word cell.
static inline Value* resolve_cached(Value& w) {
  Context* c = w.word.ctx;
  Sym key = canon(w.word.sym);
  if (c) {
    if (ctx_hint_holds(c, w.aux, key)) return &c->values[w.aux];
    int j = c->find_canon(key);
    if (j >= 0) {
      w.aux = uint32_t(j);
      return &c->values[size_t(j)];
    }
    c = c->parent;
    if (!c) return nullptr;
  } else {
    c = g_current;
  }
  return chain_slot(c, key);
}

Value* lookup_word(const Value& w) {
  Value copy = w;
  Value* v = resolve_cached(copy);
  // Keep the refreshed index in the word's own cell (a series or stack cell).
  if (copy.aux != w.aux) const_cast<Value&>(w).aux = copy.aux;
  return v;
}

[[noreturn]] static void raise_not_defined(const Value& w) { raise_error(ErrorId::NotDefined, spelling_cstr(w.word.sym)); }

const Value& get_word_value(const Value& w) {
  Value* v = lookup_word(w);
  if (!v) raise_not_defined(w);
  return *v;
}

// The always-on trace of an unknown word, then the error.
[[noreturn]] static void word_not_defined(const Value& w, const Value& blk, int64_t idx) {
  Series* s = blk.ser.s;
  std::string line = "** not-defined '" + std::string(spelling(w.word.sym)) + "' idx=" + std::to_string(idx) +
                     " len=" + std::to_string(s->length) +
                     " root?=" + (ctx_chain_lookup(g_root, w.word.sym) ? "1" : "0") + " near:";
  for (int64_t k = idx - 6 < 0 ? 0 : idx - 6; k <= idx + 5 && k < s->length; k++) {
    line += ' ';
    mold_value(line, s->values[k], true);
  }
  line += '\n';
  write_diagnostic(line);
  raise_not_defined(w);
}

[[gnu::always_inline]] static inline void store_word(const Value& w, const Value& v) {
  Context* c = w.word.ctx;
  if (c) {
    if (ctx_hint_holds(c, w.aux, canon(w.word.sym))) {   // the entry index cached in the word cell
      ctx_store(c, int(w.aux), v);
      return;
    }
    ctx_define(c, w.word.sym, v);
    return;
  }
  Context* k;
  if (Value* slot = chain_slot(g_current, canon(w.word.sym), &k)) {
    *slot = v;
    if (v.type == TypeId::Native) note_value_stored(k->names[size_t(slot - k->values.data())], v);
    return;
  }
  ctx_append(g_root, w.word.sym, v);
}

void set_word_value(const Value& w, const Value& v) { store_word(w, v); }

void set_loop_word(const Value& w, const Value& v) {
  Context* own = w.word.ctx;
  Sym key = canon(w.word.sym);
  // The cell through the chain cache (the same walk as below); a native goes
  // the long way, which notes an operator's name.
  if (v.type != TypeId::Native) {
    if (Value* slot = chain_slot(own ? own : g_current, key)) {
      *slot = v;
      return;
    }
  }
  for (Context* k = own ? own : g_current; k; k = k->parent) {
    int j = k->find_canon(key);
    if (j >= 0) {
      ctx_store(k, j, v);
      return;
    }
  }
  ctx_append(own ? own : g_current, w.word.sym, v);
}

// ---- terms and expressions --------------------------------------------------

static void eval_term(Value* out, const Value& blk, int64_t& i);

// Records the evaluation position for error traces: the address of the cell
// that holds the block and the index. Every block is run from a data-stack
// cell owned by a PositionOwner, which copies the block to g_eval_block when
// the run ends (normally or by an error) while the position is still in it,
// so the position never refers to a cell that has been popped.
// Only traces read the position, so it is kept only while N2_TRACE is set.
static inline void note_position(const Value& blk, int64_t i) {
  if (__builtin_expect(g_note_positions, 0)) {
    g_eval_cell = &blk;
    g_eval_index = i;
  }
}

struct PositionOwner {
  const Value& blk;
  ~PositionOwner() {
    if (g_eval_cell == &blk) {
      g_eval_block = blk;
      g_eval_cell = &g_eval_block;
    }
  }
};

// Datatypes whose values evaluate to themselves as terms.
constexpr uint64_t kNotSelf = (uint64_t(1) << int(TypeId::Word)) | (uint64_t(1) << int(TypeId::SetWord)) |
                              (uint64_t(1) << int(TypeId::GetWord)) | (uint64_t(1) << int(TypeId::LitWord)) |
                              (uint64_t(1) << int(TypeId::Paren)) | (uint64_t(1) << int(TypeId::Path)) |
                              (uint64_t(1) << int(TypeId::SetPath)) | (uint64_t(1) << int(TypeId::GetPath));

static void call_word(Value* out, const Value& fv, const Value& blk, int64_t& i);
[[gnu::noinline]] static void set_word_term(Value* out, const Value& blk, int64_t& i, int64_t at);
[[gnu::noinline]] static void paren_term(Value* out, const Value& paren);

// The commonest terms, evaluated inline: a value that stands for itself, a
// word (a function it holds is called from here, with the value the word was
// looked up to), a set-word and a paren. False for any other term (and at the
// end of the block, and for a word that is not defined), which eval_term then
// takes.
[[gnu::always_inline]] static inline bool quick_term(Value* out, const Value& blk, int64_t& i) {
  if (kPlainWalk) return false;
  Series* s = blk.ser.s;
  if (i >= s->length) return false;
  Value& term = s->values[i];
  if (!((kNotSelf >> int(term.type)) & 1)) {
    note_position(blk, i);
    i++;
    *out = term;
    return true;
  }
  if (term.type != TypeId::Word) {
    if (term.type == TypeId::SetWord) {
      note_position(blk, i);
      int64_t at = i++;
      set_word_term(out, blk, i, at);
      return true;
    }
    if (term.type == TypeId::Paren) {
      note_position(blk, i);
      i++;
      paren_term(out, term);
      return true;
    }
    return false;
  }
  Value* v = resolve_cached(term);
  if (!v) return false;
  note_position(blk, i);
  i++;
  if (__builtin_expect(is_function(v->type), 0)) call_word(out, *v, blk, i);
  else *out = *v;
  return true;
}

// What the names that have held an operator were last found to be, by their
// number (see operator_number()): the value cell found from each of the last
// two contexts a lookup started in, valid while the chain cache's epoch is
// the one noted (the chain cache's own rule), so a hit answers what
// chain_slot() would without hashing.
struct OperatorMemo {
  Context* start[2];
  Value* slot[2];
  uint32_t epoch[2];
  uint8_t next;
};
static OperatorMemo g_operator_memo[256];

// The value cell of the operator name sym along the current chain, or null.
[[gnu::always_inline]] static inline const Value* operator_slot(Sym sym) {
  Context* start = g_current;
  if (kPlainWalk) return chain_slot(start, canon(sym));
  OperatorMemo& m = g_operator_memo[operator_number(sym)];
  if (m.start[0] == start && m.epoch[0] == g_chain_epoch) return m.slot[0];
  if (m.start[1] == start && m.epoch[1] == g_chain_epoch) return m.slot[1];
  Value* v = chain_slot(start, canon(sym));
  if (v && operator_number(sym) != kSharedOperatorNumber) {
    int k = m.next;
    m.start[k] = start;
    m.slot[k] = v;
    m.epoch[k] = g_chain_epoch;
    m.next = uint8_t(k ^ 1);
  }
  return v;
}

// An infix operator named by the value at s[i] (looked up through the current
// chain, not the word's own binding), or null.
[[gnu::always_inline]] static inline FuncRec* infix_at(Series* s, int64_t i) {
  if (i >= s->length) return nullptr;
  const Value& w = s->values[i];
  if (w.type != TypeId::Word || !maybe_infix_sym(w.word.sym)) return nullptr;
  const Value* v = operator_slot(w.word.sym);
  return v && v->type == TypeId::Native && v->fn->infix ? v->fn : nullptr;
}

static void call_native(Value* out, FuncRec* r, Value* slots, int n) {
  if (r->native_index < 0 || !r->fn)
    raise_error(ErrorId::NativeNotImplemented, r->has_name ? spelling_cstr(r->name) : "?");
  struct CurrentNative {
    FuncRec* saved;
    explicit CurrentNative(FuncRec* r) : saved(g_current_native) { g_current_native = r; }
    ~CurrentNative() { g_current_native = saved; }
  } guard(r);
  *out = make_none();
  try {
    r->fn(*out, slots, n);
  } catch (const std::bad_alloc&) {
    // A request larger than memory (insert/dup of billions, make of a huge
    // size) is an error the script can catch, and the prompt goes on.
    raise_error(ErrorId::OutOfMemory);
  }
}

// The integer-with-integer case of a FastOp native, computed inline with the
// native's own answer; false when the operands are not both integers.
[[gnu::always_inline]] static inline bool fast_integer(FastOp op, const Value& a, const Value& b, Value* out) {
  if (kPlainWalk) return false;
  if (a.type != TypeId::Integer || b.type != TypeId::Integer) return false;
  int64_t x = a.i, y = b.i;
  switch (op) {
    case FastOp::Add: *out = make_integer(int64_t(uint64_t(x) + uint64_t(y))); return true;
    case FastOp::Subtract: *out = make_integer(int64_t(uint64_t(x) - uint64_t(y))); return true;
    case FastOp::Multiply: *out = make_integer(int64_t(uint64_t(x) * uint64_t(y))); return true;
    case FastOp::Remainder:   // the native raises divide-by-zero
      if (y == 0) return false;
      *out = make_integer(y == -1 ? 0 : x % y);
      return true;
    case FastOp::Lesser: *out = make_logic(x < y); return true;
    case FastOp::Greater: *out = make_logic(x > y); return true;
    case FastOp::LesserEq: *out = make_logic(x <= y); return true;
    case FastOp::GreaterEq: *out = make_logic(x >= y); return true;
    case FastOp::Equal: *out = make_logic(x == y); return true;
    case FastOp::NotEqual: *out = make_logic(x != y); return true;
    default: break;
  }
  return false;
}

[[gnu::always_inline]] static inline void run_block(Value* out, const Value& blk, int64_t start);

// The value of a term that stands for itself, or of a word holding no
// function (what evaluating it alone answers, nothing run); null for any
// other term.
[[gnu::always_inline]] static inline const Value* plain_operand(Value& term) {
  if (!((kNotSelf >> int(term.type)) & 1)) return &term;
  if (term.type != TypeId::Word) return nullptr;
  const Value* v = resolve_cached(term);
  return v && !is_function(v->type) ? v : nullptr;
}

// A condition of one plain_operand term with no word after it that may be an
// operator, read into *out; false for any other shape (nothing has run then).
[[gnu::always_inline]] static inline bool quick_operand(Value* out, const Value& blk, int64_t& i) {
  if (kPlainWalk) return false;
  safe_point();
  Series* s = blk.ser.s;
  if (i + 1 < s->length && s->values[i + 1].type == TypeId::Word && maybe_infix_sym(s->values[i + 1].word.sym))
    return false;
  const Value* v = plain_operand(s->values[i]);
  if (!v) return false;
  note_position(blk, i);
  *out = *v;
  i++;
  return true;
}

// A branch block of one plain_operand term, answered without a run; false
// for any other block.
static inline bool one_value_branch(Value* out, const Value& body) {
  if (kPlainWalk || g_note_positions) return false;   // traces need the run's position owner
  Series* s = body.ser.s;
  if (s->length != 1) return false;
  const Value* v = plain_operand(s->values[0]);
  if (!v) return false;
  *out = *v;
  return true;
}

// Runs a branch (a block or paren) of if, either or unless into *out.
[[gnu::always_inline]] static inline void run_branch(Value* out, const Value& body) {
  if (!one_value_branch(out, body)) run_block(out, body, 0);
}

// An integer operand of quick_arith: an integer literal, or a word holding
// an integer; null for anything else.
[[gnu::always_inline]] static inline const Value* integer_operand(Value& term) {
  if (term.type == TypeId::Integer) return &term;
  if (term.type != TypeId::Word) return nullptr;
  const Value* v = resolve_cached(term);
  return v && v->type == TypeId::Integer ? v : nullptr;
}

// An expression `a op b`, or a longer chain `a op b op c ...`, of integers
// (each a literal or a word holding one) and arithmetic or comparison
// operators, computed into *out left to right with the natives' own answers.
// False when the expression has any other shape, or a step the inline case
// does not answer (an operand that is not an integer, a comparison's logic!
// result going on, 7 // 0): nothing has run then, and the caller evaluates it
// in full. *out must be a data-stack cell the caller's evaluation would fill.
[[gnu::always_inline]] static inline bool quick_arith(Value* out, const Value& blk, int64_t& i) {
  if (kPlainWalk) return false;
  Series* s = blk.ser.s;
  if (i + 2 >= s->length) return false;
  const Value& opw = s->values[i + 1];
  if (opw.type != TypeId::Word || !maybe_infix_sym(opw.word.sym)) return false;
  safe_point();
  const Value* a = integer_operand(s->values[i]);
  if (!a) return false;
  FuncRec* op = infix_at(s, i + 1);
  if (!op) return false;
  // Each step's answer goes to *out; when the chain is given up there, the
  // caller's full evaluation overwrites it.
  const Value* left = a;
  int64_t j = i + 1;
  do {
    if (op->fast == FastOp::None || op->fast >= FastOp::If || j + 1 >= s->length) return false;
    const Value* b = integer_operand(s->values[j + 1]);
    if (!b || !fast_integer(op->fast, *left, *b, out)) return false;
    left = out;
    j += 2;
  } while ((op = infix_at(s, j)) != nullptr);
  note_position(blk, j - 1);
  i = j;
  return true;
}

// The condition block of while: one quick_arith expression is computed
// without a run (positions for traces are noted by the run only).
[[gnu::always_inline]] static inline void run_condition(Value* c, const Value& cond) {
  int64_t i = 0;
  if (!g_note_positions && quick_arith(c, cond, i) && i == cond.ser.s->length) return;
  run_block(c, cond, 0);
}

// while, when both its blocks are blocks (the native reports any other value).
static bool fast_while(const Value& cond, const Value& body, Value* out) {
  if (kPlainWalk) return false;
  if (!is_body(cond) || !is_body(body)) return false;
  StackMark mark;
  Value* c = stack_push(1);
  LoopCounter lc;
  *out = make_none();
  for (;;) {
    run_condition(c, cond);
    if (body_ends_loop(*out)) return true;
    if (!is_true(*c) || !lc.allow()) return true;
    run_block(out, body, 0);
    if (body_ends_loop(*out)) return true;
  }
}

// The branch of if, either and unless run in place when it is a block (the
// native itself reports a branch that is not one); false when not taken here.
// Slots after the natives' own arguments (if/else) change nothing, as in the
// natives.
static inline bool fast_branch(FastOp op, Value* slots, int n, Value* out) {
  if (kPlainWalk) return false;
  const Value* body;
  switch (op) {
    case FastOp::If:
      if (n < 2) return false;
      if (!is_true(slots[0])) { *out = make_none(); return true; }
      body = &slots[1];
      break;
    case FastOp::Unless:
      if (n < 2) return false;
      if (is_true(slots[0])) { *out = make_none(); return true; }
      body = &slots[1];
      break;
    case FastOp::Either:
      if (n < 3) return false;
      body = is_true(slots[0]) ? &slots[1] : &slots[2];
      break;
    case FastOp::While: return n >= 2 && fast_while(slots[0], slots[1], out);
    default: return false;
  }
  if (!is_body(*body)) return false;
  run_branch(out, *body);
  return true;
}

// Pushes n cells the caller fills at once, before anything that can collect.
static inline Value* push_cells(int64_t n) {
  if (!stack_has_room(n)) raise_stack_overflow();
  Value* p = g_sp;
  g_sp += n;
  return p;
}

// Pushes n cells typed none (the collector reads nothing else of a none
// cell); each is filled before anything reads it.
static inline Value* push_slots(int64_t n) {
  Value* p = push_cells(n);
  for (int64_t k = 0; k < n; k++) p[k].hdr = 0;
  return p;
}

// A call's n slots before its arguments are collected: the nargs plain
// argument slots typed none until filled, the refinement flags and their
// arguments whole none cells (a refinement not given leaves them so).
static inline void clear_slots(Value* slots, int nargs, int n) {
  for (int k = 0; k < nargs; k++) slots[k].hdr = 0;
  for (int k = nargs; k < n; k++) slots[k] = make_none();
}

// The infix operators after a left operand held in *out, left to right.
[[gnu::always_inline]] static inline void eval_infix(Value* out, FuncRec* op, const Value& blk, int64_t& i) {
  StackMark mark;
  Value* cells = nullptr;   // [operator][left][right], pushed for the first real call
  do {
    i++;
    // A right operand that stands for itself or is a word holding no
    // function is used where it is (nothing runs before the operator).
    Series* s = blk.ser.s;
    const Value* right = !kPlainWalk && i < s->length ? plain_operand(s->values[i]) : nullptr;
    if (right) {
      note_position(blk, i);
      i++;
      if (op->fast != FastOp::None && fast_integer(op->fast, *out, *right, out)) continue;
      if (!cells) cells = push_slots(3);
      cells[2] = *right;
      cells[0] = make_cell(TypeId::Native, uint64_t(uintptr_t(op)));   // keeps it alive
    } else {
      if (!cells) cells = push_slots(3);
      cells[0] = make_cell(TypeId::Native, uint64_t(uintptr_t(op)));
      cells[2].hdr = 0;
      if (!kPlainWalk && i < blk.ser.s->length && blk.ser.s->values[i].type == TypeId::Paren) {
        note_position(blk, i);
        paren_term(&cells[2], blk.ser.s->values[i++]);
      } else {
        eval_term(&cells[2], blk, i);
      }
      if (op->fast != FastOp::None && fast_integer(op->fast, *out, cells[2], out)) continue;
    }
    cells[1] = *out;
    call_native(out, op, &cells[1], 2);
  } while ((op = infix_at(blk.ser.s, i)) != nullptr);
}

[[gnu::always_inline]] static inline void assign_set_word(const Value& w, Value* out);

// A term and the infix operators after it.
[[gnu::always_inline]] static inline void term_and_infix(Value* out, const Value& blk, int64_t& i) {
  if (!quick_term(out, blk, i)) eval_term(out, blk, i);
  if (FuncRec* op = infix_at(blk.ser.s, i)) eval_infix(out, op, blk, i);
}

// One expression at s[i] into *out, which must be a data-stack cell. A
// set-word that starts it takes the rest of the expression in the same call.
// Inlined into eval_expr and into the runs of parens.
[[gnu::always_inline]] static inline void expr_inline(Value* out, const Value& blk, int64_t& i) {
  safe_point();
  Series* s = blk.ser.s;
  Value w;
  bool assign = false;
  if (i < s->length && s->values[i].type == TypeId::SetWord) {
    note_position(blk, i);
    w = s->values[i++];   // copied: the block may change while the expression runs
    assign = true;
    if (i >= s->length) {
      *out = make_unset();
      assign_set_word(w, out);
      return;
    }
  }
  term_and_infix(out, blk, i);
  if (assign) assign_set_word(w, out);
}

static void eval_expr(Value* out, const Value& blk, int64_t& i) { expr_inline(out, blk, i); }

void eval_expression(Value& out, const Value& block, int64_t& i) {
  StackMark mark;
  Value* cell = stack_push(2);
  cell[0] = block;
  PositionOwner owner{cell[0]};
  eval_expr(&cell[1], cell[0], i);
  out = cell[1];
}

// Evaluates s from start into *out (a stack cell); the context switch is the caller's.
// An error leaving a run notes how far it got, for the where-lines (the
// error flag is set only while an error unwinds to its frame).
struct WhereNote {
  const Value& blk;
  int64_t start;
  const int64_t& i;
  ~WhereNote() {
    if (__builtin_expect(g_error.flag, 0)) where_note_block(blk, start, i);
  }
};

[[gnu::always_inline]] static inline void run_block(Value* out, const Value& blk, int64_t start) {
  check_stack();
  PositionOwner owner{blk};
  *out = make_unset();
  int64_t i = start;
  WhereNote note{blk, start, i};
  while (i < blk.ser.s->length && g_pending == Pending::Normal) eval_expr(out, blk, i);
}

// The same, with the expression step inlined (the runs of parens).
[[gnu::always_inline]] static inline void run_block_inline(Value* out, const Value& blk, int64_t start) {
  check_stack();
  PositionOwner owner{blk};
  *out = make_unset();
  int64_t i = start;
  while (i < blk.ser.s->length && g_pending == Pending::Normal) expr_inline(out, blk, i);
}

void eval_block(Value& out, const Value& block, int64_t start, Context* ctx) {
  StackMark mark;
  Value* cell = stack_push(2);
  cell[0] = block;
  CurrentContext cc(ctx);
  run_block(&cell[1], cell[0], start);
  out = cell[1];
}

void do_block(Value& out, const Value& block) {
  if (!is_block_like(block.type)) { out = block; return; }
  // Natives run their argument blocks into their result cell: both are
  // data-stack cells, so neither needs a copy.
  auto on_stack = [](const Value* p) {
    auto base = reinterpret_cast<uintptr_t>(g_stack_base);
    return reinterpret_cast<uintptr_t>(p) - base < reinterpret_cast<uintptr_t>(g_sp) - base;
  };
  if (&out != &block && on_stack(&out) && on_stack(&block)) {
    run_block(&out, block, 0);
    return;
  }
  StackMark mark;
  Value* cell = stack_push(2);
  cell[0] = block;
  run_block(&cell[1], cell[0], 0);
  out = cell[1];
}

void reduce_value(Value& out, const Value& v) {
  if (v.type != TypeId::Block && v.type != TypeId::Paren) { out = v; return; }
  StackMark mark;
  Value* cell = stack_push(3);   // [source][result block][expression value]
  cell[0] = v;
  cell[1] = make_block(remaining(v) + 1);
  PositionOwner owner{cell[0]};
  int64_t i = clamped_index(v);
  while (i < cell[0].ser.s->length) {
    eval_expr(&cell[2], cell[0], i);
    series_append_value(cell[1].ser.s, cell[2]);
    if (g_pending != Pending::Normal) break;
  }
  out = cell[1];
}

void eval_lone(Value& out, const Value& v) {
  switch (v.type) {
    case TypeId::Word: case TypeId::GetWord: out = get_word_value(v); return;
    case TypeId::LitWord: out = v; out.type = TypeId::Word; return;
    case TypeId::Paren: do_block(out, v); return;
    default: out = v; return;
  }
}

// ---- argument collection and calls ------------------------------------------

// True when the value at s[i] is the whole of an argument: it stands for
// itself and is not followed by a word that may name an infix operator.
static inline bool whole_literal_arg(Series* s, int64_t i) {
  if (kPlainWalk) return false;
  const Value& term = s->values[i];
  return !((kNotSelf >> int(term.type)) & 1) &&
         (i + 1 >= s->length || s->values[i + 1].type != TypeId::Word ||
          !maybe_infix_sym(s->values[i + 1].word.sym));
}

// One evaluated argument from blk at i into *slot, a data-stack cell: a
// literal that is the whole argument is copied, an integer chain computed
// inline, anything else evaluated as an expression; unset past the end.
[[gnu::always_inline]] static inline void eval_arg(Value* slot, const Value& blk, int64_t& i) {
  Series* s = blk.ser.s;
  if (i >= s->length) {
    *slot = make_unset();
    return;
  }
  if (whole_literal_arg(s, i)) {
    note_position(blk, i);
    *slot = s->values[i++];
    return;
  }
  if (!quick_arith(slot, blk, i)) eval_expr(slot, blk, i);
}

// Fills one argument slot by its kind from blk at i.
static void collect_arg(Value* slot, ArgKind kind, const Value& blk, int64_t& i) {
  if (kind == ArgKind::Normal) {
    eval_arg(slot, blk, i);
    return;
  }
  Series* s = blk.ser.s;
  if (i >= s->length) { *slot = make_unset(); return; }
  Value v = s->values[i++];
  if (kind == ArgKind::Quoted) {
    if (v.type == TypeId::Word || v.type == TypeId::SetWord || v.type == TypeId::LitWord) {
      v.type = TypeId::Word;
    } else if (v.type == TypeId::GetWord) {
      Value* p = lookup_word(v);
      v = p ? *p : make_unset();
    }
  }
  *slot = v;
}

static void call_function(Value* out, FuncRec* r, Value* slots, int n);
[[gnu::always_inline]] static inline void call_function_inline(Value* out, FuncRec* r, Value* slots, int n);
static void apply_at(Value* out, Value* fcell, const Value& blk, int64_t& i, const Sym* refs, int nrefs);

// Calls a record with its filled slots (native, routine or function).
static inline void dispatch_call(Value* out, FuncRec* r, Value* slots, int n) {
  if (r->is_native) {
    if (r->fast != FastOp::None) {
      if (r->fast < FastOp::If ? n == 2 && fast_integer(r->fast, slots[0], slots[1], out)
                               : fast_branch(r->fast, slots, n, out))
        return;
    }
    call_native(out, r, slots, n);
  } else if (r->is_routine) {
    call_routine(out, r, slots, n);
  } else {
    call_function(out, r, slots, n);
  }
}

// With the plain arguments in slots: gathers the refinements named by a path
// (refs) and those written after the arguments, fills their flag and argument
// slots (all none cells beforehand), and calls.
static void call_with_refinements(Value* out, FuncRec* r, Value* slots, int n, const Value& blk, int64_t& i,
                                  const Sym* refs, int nrefs) {
  check_stack();
  if (r->refs.empty()) {
    dispatch_call(out, r, slots, n);
    return;
  }
  static_assert(kMaxRefinements <= 64, "refinement flags are kept in one word");
  uint64_t given = 0;
  for (int k = 0; k < nrefs; k++) {
    int ref = r->find_ref(refs[k]);
    if (ref < 0 || (given >> ref & 1)) continue;
    given |= uint64_t(1) << ref;
    int slot = r->ref_slot(ref);
    const Refinement& rf = r->refs[size_t(ref)];
    for (int a = 0; a < rf.nargs; a++) {
      if (slot + 1 + a >= n) break;
      eval_arg(&slots[slot + 1 + a], blk, i);
    }
  }
  while (i < blk.ser.s->length && blk.ser.s->values[i].type == TypeId::Refinement) {
    int ref = r->find_ref(blk.ser.s->values[i].word.sym);
    if (ref < 0 || (given >> ref & 1)) break;
    i++;
    given |= uint64_t(1) << ref;
    int slot = r->ref_slot(ref);
    const Refinement& rf = r->refs[size_t(ref)];
    for (int a = 0; a < rf.nargs; a++) {
      if (slot + 1 + a >= n) break;
      collect_arg(&slots[slot + 1 + a], r->ref_args[size_t(rf.first_arg + a)].kind, blk, i);
    }
  }
  for (size_t k = 0; k < r->refs.size(); k++) {
    int slot = r->ref_slot(int(k));
    if (slot < n) slots[slot] = (given >> k & 1) ? make_logic(true) : make_none();
  }
  dispatch_call(out, r, slots, n);
}

// Fills the plain argument slots from..nargs-1 of a record whose arguments
// are all evaluated.
[[gnu::always_inline]] static inline void collect_plain_args(Value* slots, int from, int nargs, const Value& blk,
                                                             int64_t& i) {
  for (int k = from; k < nargs; k++) eval_arg(&slots[k], blk, i);
}

// With the plain arguments in slots: the refinements written after them, if
// the record has any, then the call.
[[gnu::always_inline]] static inline void finish_word_call(Value* out, FuncRec* r, Value* slots, int n,
                                                           const Value& blk, int64_t& i) {
  if (r->refs.empty() || i >= blk.ser.s->length || blk.ser.s->values[i].type != TypeId::Refinement) {
    // No refinement given: flags and their arguments stay none.
    if (!kPlainWalk && !r->is_native && !r->is_routine) call_function_inline(out, r, slots, n);
    else dispatch_call(out, r, slots, n);
    return;
  }
  call_with_refinements(out, r, slots, n, blk, i, nullptr, 0);
}

static void branch_word(Value* out, const Value& fv, const Value& blk, int64_t& i);

// Calls the function value fv (found through a word at blk[i-1]) with its
// arguments from blk at i. The commonest shape, every argument evaluated and
// no refinements, fills the slots directly.
static void call_word(Value* out, const Value& fv, const Value& blk, int64_t& i) {
  check_stack();   // calls nested in one flat block (negate negate ... 1) recurse here
  FuncRec* r = fv.fn;
  if (!kPlainWalk && r->branch_call) {
    branch_word(out, fv, blk, i);
    return;
  }
  StackMark mark;
  if (!kPlainWalk && r->normal_args && !r->own_args) {
    int n = r->nslots;
    int nargs = int(r->args.size());
    Value* cells = push_cells(n + 1);   // [function][slots...], filled before anything can collect
    cells[0] = fv;
    clear_slots(cells + 1, nargs, n);
    collect_plain_args(cells + 1, 0, nargs, blk, i);
    finish_word_call(out, r, cells + 1, n, blk, i);
    return;
  }
  Value* fcell = stack_push(1);
  *fcell = fv;
  apply_at(out, fcell, blk, i, nullptr, 0);
}

// if, either and unless called by word (records with branch_call). The
// condition is evaluated; when the branches are blocks written in place with
// nothing after them that still belongs to the call (an infix operator, a
// refinement), the chosen one is run from here. Any other shape is collected
// and called as by call_word.
static void branch_word(Value* out, const Value& fv, const Value& blk, int64_t& i) {
  FuncRec* r = fv.fn;
  StackMark mark;
  Value* cells = push_cells(2);   // [function][condition]; the general path pushes the other slots
  cells[0] = fv;
  Value* slots = cells + 1;
  slots[0].hdr = 0;
  if (i >= blk.ser.s->length) slots[0] = make_unset();
  else if (!quick_arith(&slots[0], blk, i) && !quick_operand(&slots[0], blk, i)) eval_expr(&slots[0], blk, i);
  Series* s = blk.ser.s;
  int nargs = int(r->args.size());
  int64_t after = i + nargs - 1;   // past the branches
  if (after <= s->length && s->values[i].type == TypeId::Block &&
      (nargs == 2 || s->values[i + 1].type == TypeId::Block) &&
      (after >= s->length ||
       !(s->values[after].type == TypeId::Word ? maybe_infix_sym(s->values[after].word.sym)
                                                : s->values[after].type == TypeId::Refinement))) {
    bool yes = is_true(slots[0]);
    int64_t chosen;
    switch (r->fast) {
      case FastOp::If: chosen = yes ? i : -1; break;
      case FastOp::Unless: chosen = yes ? -1 : i; break;
      default: chosen = yes ? i : i + 1; break;
    }
    note_position(blk, after - 1);
    i = after;
    if (chosen < 0) {
      *out = make_none();
      return;
    }
    slots[0] = s->values[chosen];   // the branch, held on the stack while it runs
    run_branch(out, slots[0]);
    return;
  }
  // The other slots follow the condition's (its evaluation has popped
  // whatever it pushed).
  int n = r->nslots;
  g_sp = slots + 1;
  push_cells(n - 1);
  clear_slots(slots + 1, nargs - 1, n - 1);
  collect_plain_args(slots, 1, nargs, blk, i);
  finish_word_call(out, r, slots, n, blk, i);
}

// Applies the callable in fcell[0] with arguments from blk at i. The callable
// cell is on the data stack; out must be a stack cell.
static void apply_at(Value* out, Value* fcell, const Value& blk, int64_t& i, const Sym* refs, int nrefs) {
  check_stack();
  FuncRec* r = fcell->fn;
  Series* s = blk.ser.s;
  if (r->is_native && r->native_index >= 0) {
    NativeFn fn = r->fn;
    if (fn == g_do_fn) {
      StackMark mark;
      Value* cell = stack_push(1);
      if (i < s->length) eval_expr(cell, blk, i); else *cell = make_unset();
      if (cell->type == TypeId::Function || cell->type == TypeId::Native) {
        apply_at(out, cell, blk, i, nullptr, 0);
        return;
      }
      call_native(out, r, cell, 1);
      return;
    }
    if (fn == g_make_fn) {
      StackMark mark;
      Value* cell = stack_push(4);
      int n = 1;
      auto more = [&](int k) { if (i < s->length) eval_expr(&cell[k], blk, i); else cell[k] = make_unset(); };
      more(0);
      if (cell[0].type == TypeId::Datatype) {
        TypeId t = cell[0].dtype;
        if (t == TypeId::Function) {
          more(1); more(2); n = 3;
          if (i < s->length) {
            const Value& nx = s->values[i];
            if ((nx.type == TypeId::Word && canon(nx.word.sym) == S_make) || nx.type == TypeId::Paren) {
              more(3); n = 4;
            }
          }
        } else if (t == TypeId::Routine) {
          more(1); more(2); more(3); n = 4;
        } else if (t == TypeId::Struct) {
          more(1);
          if (i < s->length) more(2); else cell[2] = make_none();
          n = 3;
        } else {
          more(1); n = 2;
        }
      } else {
        more(1); n = 2;
      }
      call_native(out, r, cell, n);
      return;
    }
  }
  int n = r->nslots;
  StackMark mark;
  Value* slots = push_cells(n > 0 ? n : 1);
  size_t nargs = r->args.size();
  clear_slots(slots, int(nargs), n > 0 ? n : 1);
  for (size_t k = 0; k < nargs; k++) collect_arg(&slots[k], r->args[k].kind, blk, i);
  call_with_refinements(out, r, slots, n, blk, i, refs, nrefs);
}

// Restores a function's frame after a call, on every way out (normal, error,
// throw): the outer call in progress sees its own values again.
struct FrameRestore {
  Context* frame;
  Value* saved;
  int64_t count;
  ~FrameRestore() {
    if (__builtin_expect(g_error.flag, 0)) where_note_call(frame);   // an error leaves the call
    if (frame->count() != count) frame->truncate(count);
    Value* fv = frame->values.data();
    for (int64_t k = 0; k < count; k++) fv[k] = saved[k];
  }
};

[[gnu::always_inline]] static inline void call_function_inline(Value* out, FuncRec* r, Value* slots, int n) {
  check_stack();
  Context* f = r->frame;
  if (!f) f = r->frame = ctx_new(g_current);
  StackMark mark;
  int64_t count = f->count();
  Value* saved = push_cells(count + 1);
  saved[count] = r->body;   // keeps the body alive even if the record's body changes
  Value* fv = f->values.data();
  for (int64_t k = 0; k < count; k++) saved[k] = fv[k];
  FrameRestore restore{f, saved, count};
  int m = n < r->nslots ? n : r->nslots;
  if (m > count) m = int(count);
  for (int k = 0; k < m; k++) {
    fv[k] = slots[k];
    if (slots[k].type == TypeId::Native) note_value_stored(f->names[size_t(k)], slots[k]);
  }
  {
    CurrentContext cc(f);
    const Value& body = saved[count];
    if (is_block_like(body.type)) run_block(out, body, 0);
    else *out = make_unset();
  }
  if (g_pending == Pending::Return) {
    *out = g_return_value;
    g_return_value = make_none();
    g_pending = Pending::Normal;
  }
}

static void call_function(Value* out, FuncRec* r, Value* slots, int n) { call_function_inline(out, r, slots, n); }

void call_value(Value& out, const Value& fn, Value* args, int nargs) {
  StackMark mark;
  Value* cell = stack_push(2);
  cell[0] = fn;
  if (fn.type == TypeId::Native) call_native(&cell[1], fn.fn, args, nargs);
  else if (fn.type == TypeId::Function) call_function(&cell[1], fn.fn, args, nargs);
  else if (fn.type == TypeId::Routine) call_routine(&cell[1], fn.fn, args, nargs);
  else cell[1] = fn;
  out = cell[1];
}

void apply_from_block(Value* out, Value* fcell, const Value& blk, int64_t& i, const Sym* refs, int nrefs) {
  apply_at(out, fcell, blk, i, refs, nrefs);
}

// ---- terms --------------------------------------------------------------------

// A function or native stored under a name is known by it (a native made by
// `native` finds its routine by that name); N2_SETTRACE reports a few names.
[[gnu::noinline]] static void name_assigned_value(const Value& w, Value* out) {
  Sym name = w.word.sym;
  if (g_settrace) {
    std::string_view sp = spelling(name);
    if (sp == "facet-words" || sp == "layout-words" || sp == "track")
      fprintf(stderr, "SET %s wc=%p Current=%p Root=%p\n", spelling_cstr(name), (void*)w.word.ctx,
              (void*)g_current, (void*)g_root);
  }
  if (out->type == TypeId::Native && out->fn->native_index < 0 && !out->fn->is_routine) {
    out->fn->native_index = native_index(spelling(name));
    out->fn->name = name;
    out->fn->has_name = true;
    if (out->fn->native_index >= 0) set_native_fn(out->fn, native_table()[size_t(out->fn->native_index)].fn);
  } else if (out->type == TypeId::Function && !out->fn->has_name) {
    out->fn->name = name;
    out->fn->has_name = true;
  }
}

// Stores the value of a set-word's expression.
[[gnu::always_inline]] static inline void assign_set_word(const Value& w, Value* out) {
  if (__builtin_expect(g_settrace || out->type == TypeId::Native || out->type == TypeId::Function, 0))
    name_assigned_value(w, out);
  store_word(w, *out);
}

// A set-word that is not the start of an expression (a: b: 1, an argument).
[[gnu::noinline]] static void set_word_term(Value* out, const Value& blk, int64_t& i, int64_t at) {
  check_stack();   // a: b: c: ... recurses here
  Value w = blk.ser.s->values[at];
  if (i >= blk.ser.s->length) *out = make_unset();
  else eval_expr(out, blk, i);
  assign_set_word(w, out);
}

// A paren's contents, evaluated from a stack copy of it (the term's cell may
// be overwritten while they run).
static void paren_term(Value* out, const Value& paren) {
  int64_t i = 0;
  if (!kPlainWalk && !g_note_positions && quick_arith(out, paren, i) && i == paren.ser.s->length)
    return;   // (a op b ...)
  StackMark mark;
  Value* cell = push_cells(1);
  *cell = paren;
  run_block_inline(out, *cell, 0);
}

static void eval_term(Value* out, const Value& blk, int64_t& i) {
  check_stack();
  Series* s = blk.ser.s;
  if (i >= s->length) { *out = make_unset(); return; }
  note_position(blk, i);
  int64_t at = i++;
  Value& term = s->values[at];
  switch (term.type) {
    case TypeId::Word: {
      Value* v = resolve_cached(term);
      if (!v) word_not_defined(s->values[at], blk, i);
      if (is_function(v->type)) {
        call_word(out, *v, blk, i);
      } else {
        *out = *v;
      }
      return;
    }
    case TypeId::SetWord: set_word_term(out, blk, i, at); return;
    case TypeId::GetWord: {
      Value* v = resolve_cached(term);
      if (!v) raise_not_defined(s->values[at]);
      *out = *v;
      return;
    }
    case TypeId::LitWord: *out = term; out->type = TypeId::Word; return;
    case TypeId::Paren: paren_term(out, term); return;
    case TypeId::Path: {
      Value p = term;
      eval_path(out, p, blk, i);
      return;
    }
    case TypeId::GetPath: {
      Value p = term;
      get_path(out, p);
      return;
    }
    case TypeId::SetPath: {
      Value p = term;
      set_path(out, p, blk, i);
      return;
    }
    default: *out = term; return;
  }
}

}  // namespace nv
