// Errors and non-local exits.
//
// Errors are raised, never returned: raise_error() records the ErrorState,
// writes the N2_TRACE trace when asked, and unwinds with a C++ exception
// (ScriptError) to the innermost error frame -- a C++ `catch` in try, attempt,
// the prompt, the command-line runner or the module runner. With no frame at
// all, the top of the interpreter thread prints "** Script error: ..." and
// ends the process with status 1.
//
// `throw` unwinds with ThrowSignal to the innermost `catch`. Everything that
// changes process-wide evaluation state (current context, collect target,
// function frames, the data stack) restores it with RAII guards, so every way
// out -- normal, error, throw -- leaves that state as it was when the surviving
// frame was entered.
//
// break/return/exit do not unwind: they set g_pending (PendingExit) and the
// block evaluator stops while it is not normal; loops and calls consume it.
#pragma once
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include "core/value.h"

namespace nv {

struct ErrorState {
  bool flag = false;
  int code = 0;
  uint64_t serial = 0;   // counts raises: tells one error from the next
  std::optional<std::string> id, arg1, arg2;
  std::optional<std::string> expected_types;
};
extern ErrorState g_error;

struct ScriptError {};          // an error is in flight; details in g_error
struct ThrowSignal {};          // a throw is in flight; value in g_thrown
struct HaltSignal { int status; };  // halt/quit: unwinds to the thread top
struct InterruptSignal {};      // Ctrl-C: back to the prompt

extern Value g_thrown;

// Every error the system raises, one row each: the enumerator, the id the
// script sees in the error line, then what `try` makes of it in the error!
// value -- its id, code and category, and where its arg1, arg2 and arg3 come
// from with their kinds (see ErrorArg). no-arg is raised by nothing today;
// its row keeps its code for try.
#define NV_ERROR_TABLE(X)                                                                              \
  X(NotDefined, "not-defined", "no-value", 300, "script", Arg1OrIdWord, None, None)                     \
  X(NoField, "no-field", "no-field", 305, "script", IdString, Arg1String, Arg2String)                   \
  X(InvalidPath, "invalid-path", "invalid-path", 800, "user", IdString, Arg1String, Arg2String)         \
  X(OutOfRange, "out-of-range", "out-of-range", 300, "script", IdString, Arg1String, Arg2String)        \
  X(InvalidArg, "invalid-arg", "invalid-arg", 305, "script", Arg1Word, None, None)                      \
  X(ExpectArg, "expect-arg", "expect-arg", 303, "script", Arg1Word, Arg2Word, ExpectedTypes)            \
  X(CannotUse, "cannot-use", "cannot-use", 312, "script", Arg1Word, Arg2Word, None)                     \
  X(DivideByZero, "divide-by-zero", "zero-divide", 400, "math", None, None, None)                       \
  X(PastEnd, "past-end", "past-end", 315, "script", None, None, None)                                   \
  X(NoArg, "no-arg", "no-arg", 302, "script", IdString, Arg1String, Arg2String)                         \
  X(CannotOpen, "cannot-open", "cannot-open", 500, "access", Arg1String, None, None)                    \
  X(CannotConnect, "cannot-connect", "cannot-connect", 800, "user", IdString, Arg1String, Arg2String)   \
  X(NoData, "no-data", "no-data", 800, "user", IdString, Arg1String, Arg2String)                        \
  X(InvalidAction, "invalid-action", "invalid-action", 800, "user", IdString, Arg1String, Arg2String)   \
  X(NoCatch, "no-catch", "no-catch", 800, "user", IdString, Arg1String, Arg2String)                     \
  X(NativeNotImplemented, "native-not-implemented", "native-not-implemented", 800, "user", IdString,    \
    Arg1String, Arg2String)                                                                            \
  X(StackOverflow, "stack-overflow", "stack-overflow", 800, "user", IdString, Arg1String, Arg2String)   \
  X(OutOfMemory, "out-of-memory", "out-of-memory", 800, "user", IdString, Arg1String, Arg2String)

enum class ErrorId : uint8_t {
#define NV_ERROR_ENUM(name, ...) name,
  NV_ERROR_TABLE(NV_ERROR_ENUM)
#undef NV_ERROR_ENUM
};

// Where an argument of an error! value comes from, and its kind.
enum class ErrorArg : uint8_t {
  None,           // none
  IdString,       // the raised id, as a string
  Arg1String,     // the first argument text, as a string
  Arg2String,     // the second, as a string
  Arg1Word,       // the first argument text, as a word
  Arg2Word,       // the second, as a word
  Arg1OrIdWord,   // the first argument text (else the id), as a word
  ExpectedTypes,  // the expected-types text, as a block of datatypes
};

struct ErrorInfo {
  const char* id;         // raised id
  const char* try_id;     // id of the error! value
  int code;
  const char* category;
  ErrorArg args[3];
};
const ErrorInfo& error_info(ErrorId id);
// The row whose raised id is `id`, or null.
const ErrorInfo* find_error_info(std::string_view id);

// Raises the error `id` with up to two argument texts (null: absent).
[[noreturn]] void raise_error(ErrorId id, const char* arg1 = nullptr, const char* arg2 = nullptr);
[[noreturn]] void raise_error(ErrorId id, const std::string& arg1);
[[noreturn]] void raise_error(ErrorId id, const std::string& arg1, const std::string& arg2);
// The "** Script error: %s %s %s\n" line for the recorded error.
void print_script_error();
// Called by every raise after the error is recorded, before it is thrown:
// the evaluator sets it (eval_init, eval_trace_setting_changed) to write the N2_TRACE line that shows
// where the error happened. Null: nothing.
extern void (*g_error_trace_hook)();
// Writes a diagnostic line to standard error (after flushing standard
// output) with the password of every URL in it masked: "ftp://u:secret@h"
// becomes "ftp://u:***@h". Every trace and error line goes through it.
void write_diagnostic(std::string line);
void mask_passwords(std::string& text);

// ---- error! values ----------------------------------------------------------

struct ErrorRec;
// The error! value try builds from the recorded error (its near block given).
Value error_from_state(const Value& near_block);
// An error! with an empty payload (the `error` native).
Value make_empty_error();
// The object disarm makes from an error! value.
Value disarm_error(const Value& err);
// Text shown between the quotes when molding an error!.
std::string error_message(const Value& err);

// ---- PendingExit -------------------------------------------------------------

enum class Pending : uint8_t { Normal = 0, Break, Return };
extern Pending g_pending;
extern Value g_return_value;

// ---- stack depth ------------------------------------------------------------

// The interpreter thread's stack limit; deep recursion anywhere (evaluation,
// molding, scanning, copying, comparing) calls check_stack() and raises
// "stack-overflow" well before the real end of the stack.
extern char* g_stack_limit;
[[noreturn]] void raise_stack_overflow();
inline void check_stack() {
  char here;
  if (&here < g_stack_limit) raise_stack_overflow();
}

}  // namespace nv

namespace nv {
// Sets g_stack_limit to leave `usable` bytes below the caller's frame (for
// threads other than the interpreter's own, such as unit tests and fuzzers).
void set_stack_limit_here(size_t usable);
}  // namespace nv
