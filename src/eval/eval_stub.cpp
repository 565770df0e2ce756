// STUB: replaced by the evaluator.
#include "eval/eval.h"
namespace nv {
Value g_eval_block = make_none();
int64_t g_eval_index = 0;
}
