// Script-relative path resolution and whole-file reading.
#pragma once
#include <string>
#include "core/value.h"

namespace nv {

// The operating-system path a file! or string! names, relative names taken
// against system/script/path (or "./"). Other values resolve to that base.
std::string resolve_script_path(const Value& v);
// Reads a whole file to its real end (pipes and /proc files included).
// False when it cannot be opened or read, or names a directory.
bool read_whole_file(const std::string& path, std::string& data);
bool is_directory(const std::string& path);
// Writes data through a temporary file renamed over an existing target. False on any failure.
bool write_file_atomically(const std::string& path, const std::string& data);

}  // namespace nv
