// What the program says to a player who gives it bad input on the command line: a BIOS file that
// is not there, a file of the wrong size (told with its own CRC-32), a mistyped switch; each
// run ends with the start-up's exit line and status 1 and writes no remembered path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

ProgramRun start_headless(const std::string& name, std::vector<std::string> args) {
    ProgramOptions o;
    o.args = {"--headless", "--memcard-dir", "cards"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.debug_server = false;
    o.timeout_seconds = 30;
    return ProgramRun(name, o);
}

// The reflected CRC-32 (the zlib polynomial), as the refusal prints it.
uint32_t crc32_of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(FrontMessages, BadBiosArgumentsAreToldAndEndTheRun) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    const fs::path scratch = output_dir() / "front-messages-files";
    fs::create_directories(scratch);
    std::string odd(1000, '\0');
    for (size_t i = 0; i < odd.size(); ++i) odd[i] = char(i * 13 + 1);
    std::ofstream(scratch / "short.bin", std::ios::binary) << odd;
    char crc_line[128];
    std::snprintf(crc_line, sizeof crc_line, "BIOS Mismatch: That BIOS (1000 bytes, CRC32 %08X) is not an image*",
                  crc32_of(odd));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;   // each must be in the output
    };
    const Case cases[] = {
        {"missing-bios",
         {"--bios", (scratch / "nosuch.bin").string()},
         {"tanvelisk: BIOS file " + (scratch / "nosuch.bin").string() + " does not exist",
          "*Step 1 of 2: select PlayStation BIOS (this build ships its own BIOS)'.",
          "tanvelisk: no BIOS selected; exiting."}},
        {"short-bios", {"--bios", (scratch / "short.bin").string()}, {crc_line, "tanvelisk: no BIOS selected; exiting."}},
        {"mistyped-switch",
         {"--disk", "x.iso"},
         {"tanvelisk: ignoring unknown command-line switch: --disk", "tanvelisk: BIOS file * does not exist",
          "tanvelisk: no BIOS selected; exiting."}},
    };
    for (const Case& c : cases) {
        ProgramRun run = start_headless(std::string("front-messages-") + c.name, c.args);
        ASSERT_TRUE(run.started()) << c.name;
        const ProgramExit e = run.wait_exit();
        EXPECT_TRUE(e.exited) << c.name;
        EXPECT_EQ(e.status, 1) << c.name << "\n" << run.output();
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(run.output(), line)) << c.name << ": " << line
                                                                                        << "\n" << run.output();
        EXPECT_FALSE(has_line(run.output(), "*((this build ships its own BIOS))*")) << c.name;
        EXPECT_FALSE(fs::exists(run.dir() / "bios.cfg")) << c.name;
        EXPECT_TRUE(!fs::exists(run.dir() / "cards") || fs::is_empty(run.dir() / "cards"))
            << c.name << ": no memory card is written";
    }
}

}  // namespace
