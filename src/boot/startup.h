// The process entry of the interpreter (runs on the interpreter thread).
#pragma once

namespace nv {

// Start-up, the command line and the prompt; answers the exit status.
int nuvik_main(int argc, char** argv);

}  // namespace nv
