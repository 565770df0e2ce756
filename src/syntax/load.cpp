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
  return load_script_text(data, std::string(text_of(file)), header);
}

Value load_script_text(std::string_view text, const std::string& name, Value* header) {
  // A first line "#!..." names the program that runs an executable script.
  int first_line = 1;
  if (text.size() >= 2 && text[0] == '#' && text[1] == '!') {
    size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    first_line = 2;
  }
  SourceReport report;
  Value block = load_source(text, name, header, &report, first_line);
  if (report.line) {
    Rooted keep(block);
    write_diagnostic(unbalanced_warning(name, report));
  }
  return block;
}

}  // namespace nv
