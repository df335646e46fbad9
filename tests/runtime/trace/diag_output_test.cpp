#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "runtime/trace/diag_output.h"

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
    std::filesystem::current_path(old);
}

TEST(DiagClientPath, OnlyRelativePathsThatStayInsideTheDiagnosticsFolder) {
    ScopedTempDir dir("tanvelisk-client-path");
    ScopedTempDir outside("tanvelisk-client-outside");
    std::filesystem::create_directories(dir.path() / "sub");
    std::filesystem::create_symlink(outside.path(), dir.path() / "link_out");
    std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link_in");
    diag_client_folder_set(dir.path().string());
    struct Case {
        const char* path;
        bool taken;
    };
    static const Case cases[] = {
        {"out.json", true},        {"sub/out.json", true},      {"sub\\out.json", true},
        {"link_in/out.json", true}, {"./out.json", true},        {"new/out.json", true},
        {"", false},               {"/tmp/out.json", false},    {"\\out.json", false},
        {"C:out.json", false},     {"c:\\out.json", false},     {"../out.json", false},
        {"sub/../../out.json", false}, {"sub\\..\\out.json", false}, {"..", false},
        {"a\x01" "b.json", false}, {"a\nb", false},              {"link_out/out.json", false},
        {"link_out", false},       {".", false},
    };
    for (const Case& c : cases) {
        std::string full, error;
        EXPECT_EQ(diag_client_path(c.path, &full, &error), c.taken) << c.path;
        if (!c.taken) {
            EXPECT_EQ(error, "path must be relative and inside the diagnostics folder") << c.path;
        }
    }
    std::string full, error;
    EXPECT_FALSE(diag_client_path(nullptr, &full, &error));

    // A refused path writes nothing; a taken one is replaced whole.
    EXPECT_FALSE(diag_client_write("link_out/x.json", "data", 4, &error));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    EXPECT_TRUE(diag_client_write("sub/x.json", "first", 5, &error)) << error;
    EXPECT_TRUE(diag_client_write("sub/x.json", "2nd", 3, &error)) << error;
    std::ifstream in(dir.path() / "sub" / "x.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "2nd");
    diag_client_folder_set("");
}
