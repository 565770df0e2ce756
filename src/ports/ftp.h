// The FTP client: retrieval and listing (read), storing and appending
// (write) and the directory test (dir?) on "ftp://" URLs, passive mode only.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "core/value.h"

namespace nv {

// read: binary!, a block of lines, a block of file! names (directories end
// in "/"), or a string!; false for any failure (the caller answers none).
bool ftp_read(std::string_view url, bool binary, bool lines, Value& out);
// write: STOR, or APPE with append; true when the server confirmed it.
bool ftp_store(std::string_view url, const std::string& bytes, bool append);
// dir?: true for an empty path or "/", else when CWD to the path succeeds.
bool ftp_dir(std::string_view url);

// The names of a directory listing (machine or long form), "." and ".."
// left out, directories marked with a trailing "/".
struct FtpEntry {
  std::string name;
  bool dir = false;
};
std::vector<FtpEntry> ftp_parse_listing(std::string_view text);

}  // namespace nv
