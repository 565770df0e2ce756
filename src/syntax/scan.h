// The scanner: NUVIK source text to values, one value at a time, and the text
// loader built on it. The scanner never raises a syntax error: every input
// yields some sequence of values (text that fits no literal form is a word).
#pragma once
#include <string>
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
// The first place where a source text's brackets or strings do not balance
// (the scanner's rules still give values for it): line 0 when they do.
struct SourceReport {
  int line = 0;
  char opener = 0;   // '[', '(', '{' or '"' that is never closed
  char closer = 0;   // ']' or ')' with nothing open of its kind
};
// load_text for script text named `name` (a file, "--do", "prompt"): every
// block and paren made gets its values' lines in the line table (the text's
// first line is first_line), and *report (when given) the first imbalance.
Value load_source(std::string_view text, const std::string& name, Value* header, SourceReport* report,
                  int first_line = 1);
// The one warning line for an imbalance ("" when there is none):
// ** Warning: NAME line N: "[" is never closed
std::string unbalanced_warning(const std::string& name, const SourceReport& report);

// The load result rule: a block of exactly one value gives that value.
Value load_result(const Value& block);

}  // namespace nv
