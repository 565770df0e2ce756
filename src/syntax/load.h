// Loading script files.
#pragma once
#include "core/value.h"

namespace nv {

// Loads a file! (resolved against the script path) as script text; the header
// block goes to *header when given. Raises "cannot-open" with the path.
Value load_script_file(const Value& file, Value* header);

}  // namespace nv
