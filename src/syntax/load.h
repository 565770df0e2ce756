// Loading script files.
#pragma once
#include <string>
#include <string_view>
#include "core/value.h"

namespace nv {

// Loads a file! (resolved against the script path) as script text; the header
// block goes to *header when given. Raises "cannot-open" with the path.
Value load_script_file(const Value& file, Value* header);
// Loads script text named `name` (a file name, "--do", "stdin"): a first line
// starting with "#!" is skipped, every block gets its lines in the line
// table, and unbalanced brackets or strings give one warning line.
Value load_script_text(std::string_view text, const std::string& name, Value* header);

}  // namespace nv
