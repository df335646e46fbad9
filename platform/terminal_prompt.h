// The open-file prompt on a terminal: asked only when both stdin and stderr are terminals.
#pragma once
#include <string>

// stdin and stderr are both terminals, so a question can be asked and answered.
bool terminal_prompt_available();
// Writes the question to stderr and reads one line from stdin (without its line end). False at
// end of input or on a read error.
bool terminal_prompt_line(const std::string& question, std::string& answer);
