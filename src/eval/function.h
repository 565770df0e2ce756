// Function values: spec parsing and making function!, native! and routine!
// records (the record type is in core/func_rec.h).
#pragma once
#include "core/func_rec.h"
#include "core/value.h"

namespace nv {

// Attaches a native routine to a record (and its inline integer case).
void set_native_fn(FuncRec* r, NativeFn fn);

// Sets branch_call, after the routine or the spec of a record changed: the
// routine of if, either or unless with every argument evaluated, the
// condition and one branch (two for either).
void note_call_shape(FuncRec* r);

// Parses an argument spec into the record's lists (functions, natives, rows).
void parse_spec(FuncRec* r, const Value& spec);
// func / does: a new function! from spec and body.
Value make_function(const Value& spec, const Value& body);
// native / action / op / routine: a new native! with index -1.
Value make_native_from_spec(const Value& spec);
Value make_native_value(FuncRec* r);
// A copy of a native's record (for operator words and `infix`).
FuncRec* copy_native_record(const FuncRec* r);

}  // namespace nv
