// The line table: for blocks and parens loaded from script files, --do text
// and prompt lines, the source's name and the line of each of their values.
// The evaluator never reads it; error reports (where-lines) do.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "core/series.h"

namespace nv {

using SourceName = std::shared_ptr<const std::string>;

// Records the line of each value of s (lines[k] for the value at index k).
void lines_record(Series* s, const SourceName& name, std::vector<uint32_t>&& lines);
// The source name and line of the value at `index` of s; false when s has
// no entry or the index lies beyond the values it was loaded with.
bool lines_find(const Series* s, int64_t index, std::string& name, int& line);
// The indexes [from, to) of the values of s around `index` that share its line.
void lines_span(const Series* s, int64_t index, int64_t& from, int64_t& to);

}  // namespace nv
