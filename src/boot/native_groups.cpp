// The groups of natives of every layer, in registration order: start-up hands
// them to the evaluator's native table. A new group gets one line here.
#include <iterator>
#include "boot/startup.h"
#include "eval/native.h"

namespace nv {

extern const NativeGroup natives_control, natives_function, natives_mold, natives_load,
    natives_math, natives_compare, natives_construct, natives_series, natives_bitset,
    natives_reflect, natives_parse, natives_dates, natives_files, natives_ports,
    natives_encode, natives_net, natives_view, natives_draw, natives_ffi;

static const NativeGroup* const kGroups[] = {
    &natives_control, &natives_function, &natives_mold, &natives_load,
    &natives_math, &natives_compare, &natives_construct,
    &natives_series, &natives_bitset, &natives_reflect,
    &natives_parse, &natives_dates, &natives_files, &natives_ports,
    &natives_encode, &natives_net, &natives_view, &natives_draw, &natives_ffi,
};

void register_native_groups() {
  static bool done = false;
  if (done) return;
  done = true;
  native_table_init(kGroups);
}

}  // namespace nv
