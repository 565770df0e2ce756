// STUB: replaced by the scanner.
#include "syntax/scan.h"
#include "core/series.h"
namespace nv {
void skip_space(ScanCursor& c) { while (c.p < c.end && (*c.p == ' ' || *c.p == '\n')) c.p++; }
Value scan_value(ScanCursor& c) { c.p = c.end; return make_unset(); }
Value load_text(std::string_view, Value* header) { if (header) *header = make_none(); return make_block(); }
Value load_result(const Value& b) { return b; }
}  // namespace nv
