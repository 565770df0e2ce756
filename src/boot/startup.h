// The process entry of the interpreter (runs on the interpreter thread).
#pragma once

namespace nv {

// Start-up, the command line and the prompt; answers the exit status.
int nuvik_main(int argc, char** argv);
// Hands every group of natives to the native table (once; start-up, the boot
// image generator and tests that call natives directly).
void register_native_groups();

}  // namespace nv
