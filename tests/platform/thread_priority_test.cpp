// Lowering a thread's priority affects that thread only.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The calling thread's nice value, from the kernel's per-thread status line (-100 when it
// cannot be read).
int thread_nice() {
    std::ifstream in("/proc/thread-self/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) return -100;
    std::istringstream fields(line.substr(end_of_name + 2));
    std::string field;
    for (int i = 0; i < 17 && fields >> field; i++) {
    }
    return fields ? std::stoi(field) : -100;  // field 19 of the line: nice
}

}  // namespace

TEST(PlatformThreadPriority, LowersOnlyTheCallingThread) {
    const int main_before = thread_nice();
    ASSERT_NE(main_before, -100);
    int before = 0, after = 0;
    std::thread worker([&] {
        before = thread_nice();
        platform_thread_lower_priority();
        after = thread_nice();
    });
    worker.join();
    EXPECT_EQ(after, before < 19 ? before + 1 : 19);
    EXPECT_EQ(thread_nice(), main_before);
}
