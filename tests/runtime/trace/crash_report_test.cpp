// The one-line crash report: psx_crash.txt in the current folder holds exactly the last reason.
#include "runtime/trace/crash_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>


namespace {

std::string fresh_dir(const char* name) {
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrashReport, LineReplacesTheFileThenStopsWithStatus1) {
    const std::string dir = fresh_dir("crash_line");
    std::ofstream(dir + "/psx_crash.txt") << "an older, longer report from another run\n";
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            crash_line("BREAK @ PC=0x80010000, code=0x00000");
        },
        ::testing::ExitedWithCode(1), "FATAL: BREAK @ PC=0x80010000, code=0x00000");
    EXPECT_EQ(read_file(dir + "/psx_crash.txt"), "BREAK @ PC=0x80010000, code=0x00000\n");
}

}  // namespace
