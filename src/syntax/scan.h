// The scanner: NUVIK source text to values, one value at a time, and the text
// loader built on it. The scanner never raises a syntax error: every input
// yields some sequence of values (text that fits no literal form is a word).
#pragma once
#include <string_view>
#include "core/value.h"

namespace nv {

struct ScanCursor {
  const char* p;
  const char* end;
};

// Skips spaces, tabs, CR, LF and ";" comments.
void skip_space(ScanCursor& c);
// Reads one value. At the end of the text, and at a closing "]" or ")"
// (which is consumed), answers unset.
Value scan_value(ScanCursor& c);

// The text loader: a block of every value of the text, with the NUVIK header
// rule. When `header` is given it receives the header block, or none.
// The result block has its tail-newline flag set.
Value load_text(std::string_view text, Value* header = nullptr);
// load_text (no header taken) with every block and paren, the result too,
// allocated with exactly the room its values take (load_text gives each room
// for at least 8): for texts that are mostly read, never grown, such as the
// boot modules and the natives' argument specs.
Value load_text_compact(std::string_view text);
// The load result rule: a block of exactly one value gives that value.
Value load_result(const Value& block);

}  // namespace nv
