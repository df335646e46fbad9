// Publishing one dump file: exclusive temporary, no-replace rename, existing names, lost races,
// folders recreated, and the failure texts. Whatever happens, no temporary stays behind and no
// half-written file carries a dump name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <stb/stb_image.h>

#include "common/temp_dir.h"
#include "platform/fs_exclusive.h"
#include "render/textures/dump_writer.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t partial_files(const fs::path& root) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find(".partial-") != std::string::npos) n++;
    return n;
}

std::shared_ptr<Image> small_image() {
    auto img = std::make_shared<Image>();
    img->width = 3;
    img->height = 2;
    img->rgba = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x00000000u, 0x8F000000u, 0xFFFFFFFFu};
    return img;
}

// A competing writer that publishes its own file under the name just before our rename.
int (*g_real_rename)(const char*, const char*) = nullptr;
int rename_after_competitor(const char* from, const char* to) {
    write_text(to, "theirs");
    return g_real_rename(from, to);
}
int rename_refused(const char*, const char*) { return EACCES; }

struct RenameStep {
    explicit RenameStep(int (*step)(const char*, const char*)) {
        g_real_rename = fs_rename_noreplace_step;
        fs_rename_noreplace_step = step;
    }
    ~RenameStep() { fs_rename_noreplace_step = g_real_rename; }
};

}  // namespace

TEST(DumpWriter, PublishesOrKeepsWhatIsThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> before;  // sets the scene
        int (*rename_step)(const char*, const char*);
        bool ok;
        const char* error;  // prefix of the failure text
        const char* content;  // the target afterwards: "png" for our file, "" for none
    };
    const Case cases[] = {
        {"fresh folder", [](const fs::path&) {}, nullptr, true, "", "png"},
        {"dumps folder deleted",
         [](const fs::path& t) { fs::remove_all(t.parent_path()); }, nullptr, true, "", "png"},
        {"target exists", [](const fs::path& t) { write_text(t, "old"); }, nullptr, true, "", "old"},
        {"race lost at rename", [](const fs::path&) {}, rename_after_competitor, true, "", "theirs"},
        {"rename refused", [](const fs::path&) {}, rename_refused, false, "cannot publish texture dump PNG", ""},
        {"temporary name taken",
         [](const fs::path& t) {
             write_text(t.string() + ".partial-" + std::to_string(dump_temp_counter.load() + 1), "someone");
         },
         nullptr, false, "cannot create temporary texture dump PNG", ""},
        {"dumps is a file",
         [](const fs::path& t) {
             fs::remove_all(t.parent_path());
             write_text(t.parent_path(), "file");
         },
         nullptr, false, "cannot create texture dump directory: ", ""},
    };
    for (const Case& c : cases) {
        ScopedTempDir dir("dumpwrite");
        const fs::path target = dir.path() / "pack" / "dumps" / "texupload-x.png";
        fs::create_directories(target.parent_path());
        c.before(target);
        std::unique_ptr<RenameStep> step;
        if (c.rename_step) step = std::make_unique<RenameStep>(c.rename_step);
        std::string error;
        const bool ok = dump_write_job(DumpJob{target, small_image()}, error);
        step.reset();
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        if (!c.ok && std::string(c.error).back() == ' ') {
            EXPECT_GT(error.size(), std::strlen(c.error)) << c.name << ": the system's text follows";
        }
        const std::string content = c.content;
        if (content.empty()) {
            EXPECT_FALSE(fs::is_regular_file(target)) << c.name;
        } else if (content == "png") {
            int w = 0, h = 0, comp = 0;
            const std::string bytes = read_text(target);
            stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w,
                                                &h, &comp, 4);
            EXPECT_NE(px, nullptr) << c.name;
            EXPECT_EQ(w, 3) << c.name;
            stbi_image_free(px);
        } else {
            EXPECT_EQ(read_text(target), content) << c.name;
        }
        const size_t expected_partials = std::string(c.name) == "temporary name taken" ? 1 : 0;
        EXPECT_EQ(partial_files(dir.path()), expected_partials) << c.name;
    }
}

TEST(DumpWriter, WriteFailureRemovesTheTemporary) {
    ScopedTempDir dir("dumpwrite");
    const fs::path target = dir.path() / "dumps" / "x.png";
    auto broken = small_image();
    broken->rgba.pop_back();  // fewer pixels than its size says
    std::string error;
    EXPECT_FALSE(dump_write_job(DumpJob{target, broken}, error));
    EXPECT_EQ(error, "cannot write texture dump PNG");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(partial_files(dir.path()), 0u);
}
