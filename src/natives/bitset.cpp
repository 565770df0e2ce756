// STUB: replaced by the bitset natives.
#include "eval/native.h"
namespace nv {
static NV_NATIVE(bitset_stub) {}
static const NativeRow rows[] = {{"bitset-stub", "", bitset_stub}};
extern const NativeGroup natives_bitset = {rows, std::size(rows)};
}  // namespace nv
