// Where an uncaught error happened: the evaluator notes, while an error
// unwinds, the expression that failed and the function calls it leaves; the
// command line and the prompt print them after the error line. Nothing is
// kept on the evaluation path itself: the notes are taken by destructors
// that test the error flag, which is set only while an error unwinds.
#pragma once
#include <cstdint>
#include <string>
#include "core/value.h"

namespace nv {

struct Context;

// The run of blk from `start` had taken its values up to `end` when the
// error came; the where-line shows the source line of the last one taken.
[[gnu::cold]] void where_note_block(const Value& blk, int64_t start, int64_t end);
// A call of the function whose frame is `frame` is being left by the error.
[[gnu::cold]] void where_note_call(const Context* frame);
// The where-lines of the last error raised, each ending in a line feed
// ("" when nothing of it is known):
//   at FILE line N: THE VALUES OF THAT LINE
//   in FUNCTION, called at FILE line N      (innermost first)
std::string where_lines();

}  // namespace nv
