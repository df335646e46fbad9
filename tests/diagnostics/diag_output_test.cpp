/*
 * Checks which names diag_plain_file_name accepts, and that diag_output_write replaces a file
 * whole inside DIAG_OUTPUT_DIR under the current directory and refuses a name that climbs out of
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "diagnostics/diag_output.h"

TEST(DiagOutput, OnlyPlainFileNames) {
    struct Case {
        const char* name;
        bool plain;
    };
    static const Case cases[] = {
        {"psx_census.csv", true}, {"a.b-c_d", true},   {"", false},       {"..", false},
        {"../x.csv", false},      {"x..csv", false},   {"/tmp/x", false}, {"a/b", false},
        {"a\\b", false},          {"C:\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(diag_plain_file_name(c.name), c.plain) << c.name;
    // The explicit length 3 keeps the NUL byte in the string; built from the literal alone it
    // would end at "a".
    EXPECT_FALSE(diag_plain_file_name(std::string("a\0b", 3)));
}

TEST(DiagOutput, WritesIntoTheOutputFolderOfTheCurrentDirectory) {
    ScopedTempDir dir("tanvelisk-diag-output");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::string error;
    EXPECT_TRUE(diag_output_write("out.txt", "first", 5, &error)) << error;
    EXPECT_TRUE(diag_output_write("out.txt", "second", 6, &error)) << error;   // replaced whole
    std::ifstream f(dir.path() / DIAG_OUTPUT_DIR / "out.txt");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(diag_output_write("../escape.txt", "x", 1, &error));
    EXPECT_NE(error.find("not a plain file name"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.txt"));
    // The current directory belongs to the whole process, so later tests would otherwise start in
    // this scratch folder.
    std::filesystem::current_path(old);
}
