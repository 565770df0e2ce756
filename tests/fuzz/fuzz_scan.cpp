// Fuzz target: arbitrary bytes through the text loader, then the molder over
// whatever it built. Neither may crash, overrun or hit undefined behaviour;
// the only error allowed is a stack-overflow raised by the molder on very deep
// nesting. Everything allocated is collected after each input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include "core/error.h"
#include "core/gc.h"
#include "core/symbols.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    nv::symbols_init();
    return true;
  }();
  (void)ready;
  nv::set_stack_limit_here(size_t(2) << 20);
  try {
    nv::Value header = nv::make_none();
    nv::Value block = nv::load_text(std::string_view(reinterpret_cast<const char*>(data), size), &header);
    std::string text = nv::mold_text(block);
    text += nv::mold_text(header);
    nv::Value single = nv::load_result(block);
    text += nv::form_text(single);
  } catch (const nv::ScriptError&) {
    // stack-overflow from molding deeply nested blocks
  }
  nv::gc_collect();
  return 0;
}
