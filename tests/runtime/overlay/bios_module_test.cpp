// The shipped BIOS profiles, the image checks and the reasons a module backend is not available.
#include "runtime/overlay/bios_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace {

// Our own bytes, with the last four chosen so that the CRC-32 of the whole is target.
std::vector<uint8_t> forged_image(size_t size, uint32_t target) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
    uint32_t table[256], inverse[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        inverse[c >> 24] = i;
    }
    const uint32_t prefix = ~crc32(image.data(), size - 4);   // the register after the prefix
    uint32_t reg = ~target;
    for (int k = 0; k < 4; ++k) {
        const uint32_t idx = inverse[reg >> 24];
        reg = ((reg ^ table[idx]) << 8) | idx;
    }
    const uint32_t tail = reg ^ prefix;
    for (int k = 0; k < 4; ++k) image[size - 4 + k] = uint8_t(tail >> (8 * k));
    return image;
}

std::string write_image(const ScopedTempDir& d, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = d / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(BiosModule, ProfilesAreKnownByCrcAndSize) {
    size_t n = 0;
    const BiosProfile* p = bios_profiles(&n);
    ASSERT_EQ(n, 4u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_STREQ(bios_model_name(p[i].crc32, 524288), p[i].name);
        EXPECT_EQ(bios_model_name(p[i].crc32, 524289), nullptr);
        const std::vector<uint8_t> img = forged_image(524288, p[i].crc32);
        EXPECT_EQ(crc32(img.data(), img.size()), p[i].crc32) << "forged image";
    }
    EXPECT_STREQ(bios_model_name(0x8D8CB7E4u, 524288), "SCPH-5501");
    EXPECT_EQ(bios_model_name(0x12345678u, 524288), nullptr);
}

TEST(BiosModule, ReasonsForAnImageWithoutABackend) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    bios_backend_registry_reset();
    const std::string base = d / "base";
    fs::create_directories(base);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool build;
        const char* reason;
    };
    const Case cases[] = {
        {"empty.bin", {}, true, "cannot read the BIOS file"},
        {"huge.bin", std::vector<uint8_t>(8 * 1024 * 1024 + 1), true, "cannot read the BIOS file"},
        {"other.bin", forged_image(524288, 0x12345678u), true, "no shipped profile matches this image (size/CRC)"},
        {"short.bin", forged_image(262144, 0x37157331u), true, "no shipped profile matches this image (size/CRC)"},
        {"scph.bin", forged_image(524288, 0x37157331u), false, "not built yet"},
        {"scph2.bin", forged_image(524288, 0xFF3EEB8Cu), true,
         "no overlay toolchain beside the executable (or no compiler)"},
    };
    for (const Case& c : cases) {
        const std::string path = write_image(d, c.name, c.bytes);
        char error[128] = "x";
        EXPECT_EQ(bios_module_ensure(path, base, c.build, error, sizeof error), nullptr) << c.name;
        EXPECT_STREQ(error, c.reason) << c.name;
    }
    const std::string missing = d / "none.bin";
    char error[8];
    EXPECT_EQ(bios_module_ensure(missing, base, true, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "cannot ");   // cut to the buffer, terminated
    EXPECT_FALSE(bios_modules_buildable(base));
}

TEST(BiosModule, AnImageOfARegisteredBackendNeedsNoModule) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    bios_backend_registry_reset();
    static BiosBackendDescriptor desc{};
    desc.size = 524288;
    desc.crc32 = 0x8D8CB7E4u;
    desc.image_id = "TEST";
    static const BiosBackend backend{&desc, [](CpuContext*, uint32_t) {}, [](CpuContext*, uint32_t, uint32_t) {},
                                     nullptr, 0, nullptr, 0};
    ASSERT_EQ(bios_backend_register(&backend), 1);
    const std::string path = write_image(d, "mine.bin", forged_image(524288, 0x8D8CB7E4u));
    char error[64] = "";
    EXPECT_EQ(bios_module_ensure(path, d.path().string(), false, error, sizeof error), &backend);
    std::string module;
    ASSERT_TRUE(bios_module_path_format("/b", "SCPH5501", 0x8D8CB7E4u, &module));
    EXPECT_EQ(module.rfind("/b/cache/bios/linux-x64/bm2_", 0), 0u) << module;
    const std::string tail = "_f2/SCPH5501_8D8CB7E4.so";
    EXPECT_EQ(module.substr(module.size() - tail.size()), tail) << module;
    EXPECT_FALSE(bios_module_path_format(std::string(1400, 'a'), "SCPH5501", 1, &module));
    bios_backend_registry_reset();
}

TEST(BiosModule, BuilderLinesGiveProgressAndTheirTexts) {
    struct Case {
        const char* line;
        float fraction;
        const char* text;
    };
    const Case cases[] = {
        {"  compile: unit 3 of 9", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"dump: 512 KiB\r\n", 0.05f, "dump: 512 KiB"},
        {"emit: x", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"self-check: ok", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED /x.so", 1.0f, "BIOS backend ready."},
        {"something else", -1.0f, "something else"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_FLOAT_EQ(bios_progress_parse(c.line, &text), c.fraction) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
    std::string text = "unchanged";
    EXPECT_FLOAT_EQ(bios_progress_parse("compile: opcode 0x2F skipped", &text), -1.0f);
    EXPECT_FLOAT_EQ(bios_progress_parse("   ", &text), -1.0f);
}

struct Progress {
    std::vector<float> fractions;
    std::vector<std::string> texts;
};
void record_progress(void* user, float fraction, const char* text) {
    auto* p = static_cast<Progress*>(user);
    p->fractions.push_back(fraction);
    p->texts.push_back(text);
}

// A tool chain whose "python" is a script standing in for the builder: it records its
// arguments, prints progress lines, writes the module named after --out unless told not to, and
// exits with the code in the file "exit" beside it.
std::string fake_toolchain(const std::string& base) {
    const std::string tc = base + "/overlay_toolchain";
    fs::create_directories(tc + "/python");
    fs::create_directories(tc + "/tcc");
    std::ofstream(tc + "/python/python3")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << tc << "/args.txt\"\n"
        << "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --out ] && out=$a; prev=$a; done\n"
        << "echo 'dump: reading'\necho '  compile: unit 1'\necho 'opcode 0x2F here'\n"
        << "[ -f \"" << tc << "/nowrite\" ] || echo module > \"$out\"\n"
        << "echo 'PSX_BIOS_MODULE_PUBLISHED'\nexit $(cat \"" << tc << "/exit\" 2>/dev/null || echo 0)\n";
    fs::permissions(tc + "/python/python3", fs::perms::owner_all);
    for (const char* f : {"/bios_module_build.py", "/tanvelisk-bios", "/tcc/tcc"}) std::ofstream(tc + f) << "";
    return tc;
}

TEST(BiosModule, TheBuilderRunsWithItsArgumentsAndReportsProgress) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    bios_backend_registry_reset();
    const std::string base = d / "base";
    const std::string tc = fake_toolchain(base);
    EXPECT_TRUE(bios_modules_buildable(base));
    const std::string image = write_image(d, "my bios $(x).bin", forged_image(524288, 0xD786F0B9u));
    struct Case {
        const char* exit_code;
        bool write;
        const char* reason;
    };
    const Case cases[] = {
        {"3", true, "bios_module_build.py exited 3 (see log above)"},
        {"0", false, "builder reported success but wrote no module"},
        {"0", true, "freshly built module rejected: loading BIOS modules is not available in this build"},
    };
    std::string module;
    ASSERT_TRUE(bios_module_path_format(base, "SCPH5552", 0xD786F0B9u, &module));
    for (const Case& c : cases) {
        fs::remove(module);
        std::ofstream(tc + "/exit") << c.exit_code;
        if (c.write) fs::remove(tc + "/nowrite");
        else std::ofstream(tc + "/nowrite") << "";
        Progress p;
        bios_module_progress_set(record_progress, &p);
        char error[160] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(bios_module_ensure(image, base, true, error, sizeof error), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        bios_module_progress_set(nullptr, nullptr);
        EXPECT_STREQ(error, c.reason) << c.exit_code << out;
        EXPECT_EQ(p.fractions, (std::vector<float>{0.02f, 0.05f, 0.30f, 1.0f})) << out;
        ASSERT_EQ(p.texts.size(), 4u);
        EXPECT_EQ(p.texts[2], "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6");
        EXPECT_NE(out.find("psx_bios_module: building SCPH5552 backend from " + image), std::string::npos) << out;
        EXPECT_NE(out.find("opcode 0x2F here\n"), std::string::npos) << "builder output is copied";
    }
    EXPECT_TRUE(fs::is_regular_file(module)) << "the built module is kept";
    EXPECT_EQ(bios_module_cache_path(image, base), 1);
    std::ifstream in(tc + "/args.txt");
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a);) args.push_back(a);
    // The compiler is gcc when one is on PATH, else the tool chain's tcc.
    ASSERT_GE(args.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 14),
              (std::vector<std::string>{tc + "/bios_module_build.py", "--dump", image, "--toolchain", tc, "--stem",
                                        "SCPH5552", "--out", module, "--flavor", "2", "--arch-abi", "linux-x64",
                                        "--compiler"}));
    EXPECT_FALSE(fs::exists(d / "x"));
}

}  // namespace
