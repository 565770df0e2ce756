// The line table: series to (source name, line of each value), dropped when
// the series is freed.
#include "syntax/lines.h"
#include <algorithm>
#include <unordered_map>

namespace nv {

namespace {

struct Entry {
  SourceName name;
  std::vector<uint32_t> lines;
};

std::unordered_map<const Series*, Entry>& table() {
  static std::unordered_map<const Series*, Entry> t;
  return t;
}

// Installed as the series hook below; erasing a series that has no entry does nothing.
void forget(Series* s) { table().erase(s); }

}  // namespace

void lines_record(Series* s, const SourceName& name, std::vector<uint32_t>&& lines) {
  g_forget_series_lines = forget;
  s->has_lines = true;
  // A second record for the same series replaces its earlier name and lines.
  table()[s] = Entry{name, std::move(lines)};
}

bool lines_find(const Series* s, int64_t index, std::string& name, int& line) {
  if (!s || !s->has_lines) return false;
  auto it = table().find(s);
  if (it == table().end() || index < 0 || size_t(index) >= it->second.lines.size()) return false;
  name = *it->second.name;
  line = int(it->second.lines[size_t(index)]);
  return true;
}

void lines_span(const Series* s, int64_t index, int64_t& from, int64_t& to) {
  from = index;
  to = index + 1;
  if (!s || !s->has_lines) return;
  auto it = table().find(s);
  if (it == table().end()) return;
  const std::vector<uint32_t>& l = it->second.lines;
  // Only indexes below both the recorded count and the series' present length are read, so values
  // appended after loading are never looked up.
  int64_t n = std::min(int64_t(l.size()), s->length);
  // An index out of range keeps [index, index+1). With lines {3,3,4,4,4}, index 3 widens to [2,5).
  if (index < 0 || index >= n) return;
  while (from > 0 && l[size_t(from - 1)] == l[size_t(index)]) from--;
  while (to < n && l[size_t(to)] == l[size_t(index)]) to++;
}

}  // namespace nv
