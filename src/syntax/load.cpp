// Loading script files: the text of a file as a block.
#include "syntax/load.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "core/error.h"
#include "core/filepath.h"
#include "core/series.h"
#include "syntax/scan.h"

namespace nv {

Value load_script_file(const Value& file, Value* header) {
  std::string path = resolve_script_path(file);
  std::string data;
  if (!read_whole_file(path, data)) raise_error(ErrorId::CannotOpen, std::string(text_of(file)));
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return load_text(data, header);
}

}  // namespace nv
