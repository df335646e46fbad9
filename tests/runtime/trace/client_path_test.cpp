#include "runtime/trace/client_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs each case from inside a scratch diagnostics folder with a link pointing out of it.
class ClientPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        fs::create_directories(folder_.path() / "diag" / "sub");
        fs::create_directories(folder_.path() / "outside");
        fs::create_directory_symlink(folder_.path() / "outside", folder_.path() / "diag" / "out");
        fs::create_symlink(folder_.path() / "outside" / "f.png", folder_.path() / "diag" / "f.png");
        std::ofstream(folder_.path() / "outside" / "f.png") << "keep";
        fs::current_path(folder_.path() / "diag");
        debug_client_path_set_base_here();
    }
    void TearDown() override {
        fs::current_path(saved_);
        debug_client_path_set_base_here();
    }
    size_t outside_entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_.path() / "outside")) ++n;
        return n;
    }

    ScopedTempDir folder_{"tanvelisk_client_path"};
    fs::path saved_;
};

TEST_F(ClientPathTest, RelativePathsInsideTheFolderAreWritten) {
    for (const char* name : {"a.png", "sub/a.png", "sub\\b.png", "./c.csv"}) {
        std::string error;
        ASSERT_TRUE(debug_client_path_write(name, "xy", 2, &error)) << name << ": " << error;
        std::string full;
        ASSERT_TRUE(debug_client_path_resolve(name, &full));
        EXPECT_EQ(fs::file_size(full), 2u) << name;
        EXPECT_EQ(full.rfind(debug_client_path_base() + "/", 0), 0u) << name;
    }
}

TEST_F(ClientPathTest, EscapingPathsAreRefusedAndNothingIsWritten) {
    const std::string with_control = std::string("a") + '\x01' + ".png";
    for (const std::string& name : {std::string("/tmp/a"), std::string("\\a"), std::string("..\\a"),
                                    std::string("a/../../b"), std::string("sub/.."), std::string("C:a"),
                                    with_control, std::string("out/x.png"), std::string("f.png"),
                                    std::string("")}) {
        std::string error;
        EXPECT_FALSE(debug_client_path_write(name, "xy", 2, &error)) << name;
        EXPECT_EQ(error, DEBUG_CLIENT_PATH_ERROR) << name;
    }
    EXPECT_EQ(outside_entries(), 1u);   // only the file the link points at
    std::ifstream kept(folder_.path() / "outside" / "f.png");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(fs::exists(folder_.path() / "diag" / "a.png"));
}

TEST_F(ClientPathTest, AFolderNameThatOnlyStartsWithDotsIsAName) {
    std::string full;
    EXPECT_TRUE(debug_client_path_resolve("..a/x.png", &full));
    EXPECT_TRUE(debug_client_path_resolve("a../x.png", &full));
}

}  // namespace
