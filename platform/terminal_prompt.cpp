/*
 * Asks on stderr and reads the reply through std::cin, which leaves stdout to the program's own
 * output; answer is written only when a line was read.
 */
#include "platform/terminal_prompt.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

bool terminal_prompt_available() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

bool terminal_prompt_line(const std::string& question, std::string& answer) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    answer = line;
    return true;
}
