// Script-relative path resolution, the script form of paths, and whole-file
// reading and writing shared by the file natives, ports and the loader.
#pragma once
#include <cstdint>
#include <string>
#include "core/value.h"

namespace nv {

// The operating-system path a file! or string! names, relative names taken
// against system/script/path (or "./"). Other values resolve to that base.
// A name beginning with "/" is absolute as it stands.
std::string resolve_script_path(const Value& v);
// The same rule as file ports use it: a string! script path is accepted as
// well as a file!, and an empty one counts as "./".
std::string resolve_port_path(const Value& v);
// The language's form of an operating-system path: segments split at "/",
// empty and "." segments dropped, ".." removing the previous segment only in
// an absolute path; "." when nothing is left.
std::string script_form_path(const std::string& os_path);
// A directory listing value: a block of file! names, directories marked by a
// trailing "/"; none when the directory cannot be read.
Value directory_listing(const std::string& path);
// True for names that ask for a listing: a trailing "/" or exactly "." or "..".
bool names_listing(const std::string& text);
// What reading (or loading) a directory gives: its listing when the name
// asks for one (the name as given or its resolved path `path`), else the
// error "cannot-open" with the absolute path.
Value directory_read(const Value& given, const std::string& path);
// Reads a whole file to its real end (pipes and /proc files included).
// False when it cannot be opened or read, or names a directory.
bool read_whole_file(const std::string& path, std::string& data);
bool is_directory(const std::string& path);
// Writes data through a temporary file renamed over an existing target,
// keeping its permissions. False on any failure.
bool write_file_atomically(const std::string& path, const std::string& data);

}  // namespace nv
