// The terminal prompt: a question on stderr, one answer line from stdin.
#include "platform/terminal_prompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

TEST(TerminalPrompt, ReadsOneLineWithoutItsLineEndAndFailsAtTheEnd) {
    std::istringstream input("/discs/game.cue\r\n\nlast");
    std::streambuf* old = std::cin.rdbuf(input.rdbuf());
    std::string answer = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(terminal_prompt_line("Path: ", answer));
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Path: ");
    EXPECT_EQ(answer, "/discs/game.cue");
    EXPECT_TRUE(terminal_prompt_line("", answer));
    EXPECT_EQ(answer, "");                       // an empty line is an answer (the caller cancels)
    EXPECT_TRUE(terminal_prompt_line("", answer));
    EXPECT_EQ(answer, "last");                   // the last line needs no line end
    answer = "kept";
    EXPECT_FALSE(terminal_prompt_line("", answer));
    EXPECT_EQ(answer, "kept");
    std::cin.rdbuf(old);
    std::cin.clear();
}

}  // namespace
