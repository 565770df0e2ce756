// The block evaluator: the helpers other subsystems call to run code.
//
// Every helper writes its answer into `out` only when it is done; while it
// runs, intermediate values live on the data stack, so `out` may be a plain
// C++ local of the caller (see gc.h for when the caller must root it).
#pragma once
#include <cstdint>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/value.h"

namespace nv {

// Sets the current context to ctx, evaluates expressions from `start` while
// below the block's length and PendingExit is normal, restores the context.
// Answers the last value, unset for an empty run.
void eval_block(Value& out, const Value& block, int64_t start, Context* ctx);
// From the block's head in the current context (bodies, branches, `do`).
void do_block(Value& out, const Value& block);
// One expression (a term and the infix operators after it) at s[i]; i advances.
void eval_expression(Value& out, const Value& block, int64_t& i);
// A new block of the value of every expression from the value's index; any
// other value is answered as it is.
void reduce_value(Value& out, const Value& v);
// word/get-word: its value (functions not called); lit-word: the word; paren:
// its contents evaluated; anything else: itself.
void eval_lone(Value& out, const Value& v);
// Calls a function!, native! or routine! with prepared slots.
void call_value(Value& out, const Value& fn, Value* args, int nargs);

// Word resolution (binding context chain, else the current chain). Null when missing.
Value* lookup_word(const Value& w);
// Reading a word or get-word; raises "not-defined".
const Value& get_word_value(const Value& w);
// The set rules: bound -> define in the binding; unbound -> first context of
// the current chain holding the name, else appended to the root context.
void set_word_value(const Value& w, const Value& v);
// The set-loop-word step of the loops.
void set_loop_word(const Value& w, const Value& v);

// The evaluation position, for traces: the block of the last term started
// and that term's index. The block is read through g_eval_cell, which points
// at the data-stack cell of the block being run, or at g_eval_block once that
// run has ended (see PositionOwner in eval.cpp). It is recorded only while
// g_note_positions is on, that is while N2_TRACE is set.
extern Value g_eval_block;
extern const Value* g_eval_cell;
extern int64_t g_eval_index;
extern bool g_note_positions;
inline const Value& eval_position_block() { return *g_eval_cell; }
// Reads N2_TRACE again (after the process changed its environment).
void eval_trace_setting_changed();

// The loop limit (N2_LOOP_LIMIT): 0 none, >0 at most N runs, <0 none at all.
int64_t loop_limit();
// Counts loop runs against the limit: true when one more run is allowed.
// A point where a loop or a long native may stop for Ctrl-C: raises the
// interrupt when one was asked for (collections stay at the evaluator's
// own safe points).
[[gnu::cold]] void interrupt_point_slow();
inline void interrupt_point() {
  if (__builtin_expect(g_attention, 0)) interrupt_point_slow();
}

struct LoopCounter {
  int64_t runs = 0;
  int64_t lim = loop_limit();
  bool allow() {
    interrupt_point();   // a loop whose body is empty still stops for Ctrl-C
    if (lim == 0) return true;
    if (lim < 0) return false;
    return runs++ < lim;
  }
};
// After a loop body: consumes a break (true: stop), stops on return (kept pending).
inline bool loop_should_stop() {
  if (g_pending == Pending::Normal) return false;
  if (g_pending == Pending::Break) g_pending = Pending::Normal;
  return true;
}
// A value the control natives run as a body or branch: a block or a paren.
inline bool is_body(const Value& v) { return v.type == TypeId::Block || v.type == TypeId::Paren; }
// After a loop body, for a loop whose answer is in out: a break is consumed
// and ends the loop, which then answers none (the value of the break); a
// return ends it and stays pending for the enclosing call. True when the
// loop must stop.
inline bool body_ends_loop(Value& out) {
  if (g_pending == Pending::Normal) return false;
  if (g_pending == Pending::Break) {
    g_pending = Pending::Normal;
    out = make_none();
  }
  return true;
}

void eval_init();   // data stack, N2_ environment flags

}  // namespace nv
