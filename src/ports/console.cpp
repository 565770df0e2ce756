// The console port's side of standard input and output.
#include <cstdio>
#include "ports/port.h"

namespace nv {

bool console_read_line(std::string& line, size_t max) {
  line.clear();
  fflush(stdout);
  while (line.size() < max) {
    int c = getchar();
    if (c == EOF) break;
    line += char(c);
    if (c == '\n') break;
  }
  if (line.empty()) clearerr(stdin);
  return !line.empty();
}

bool console_write(const std::string& bytes) {
  size_t n = fwrite(bytes.data(), 1, bytes.size(), stdout);
  return fflush(stdout) == 0 && n == bytes.size();
}

}  // namespace nv
