// Reading the prompt's lines (repl.cpp), for the prompt loop of start-up.
#pragma once
#include <string>

namespace nv {

enum class PromptRead { Line, Interrupted, End };

// Decides between the terminal's line editor and the plain protocol, and
// catches Ctrl-C on a terminal.
void prompt_setup();
// Ctrl-C asks the evaluator to stop at its next safe point; with
// second_exits, a second one while the first waits ends the process (130).
void install_interrupt_handler(bool second_exits);
// Writes the prompt and reads one whole line (any length) without its line
// feed. Interrupted: Ctrl-C dropped the typed line; End: the end of input.
PromptRead read_prompt_line(std::string& line, const char* prompt);

}  // namespace nv
