// STUB: replaced by the series natives.
#include "eval/native.h"
namespace nv {
static NV_NATIVE(series_stub) {}
static const NativeRow rows[] = {{"series-stub", "", series_stub}};
extern const NativeGroup natives_series = {rows, std::size(rows)};
}  // namespace nv
