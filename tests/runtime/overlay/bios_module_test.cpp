// The shipped BIOS profiles, the image checks and the reasons a module backend is not available.
#include "runtime/overlay/bios_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../core/interp_testlib.h"
#include "common/temp_dir.h"
#include "runtime/trace/guest_call_trace.h"
#include "runtime/core/interp_hooks.h"
#include "bios_module_testlib.h"
#include "overlay_testlib.h"
#include "platform/shared_lib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/bios_module_abi.h"
#include "runtime/overlay/overlay_layout.h"

namespace fs = std::filesystem;

namespace {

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

// Compiles a module straight into the cache path (a module cached by an earlier run).
void cache_module(const std::string& module, const TestModule& traits) {
    std::error_code ec;
    fs::create_directories(fs::path(module).parent_path(), ec);
    for (fs::path p = fs::path(module).parent_path(); p.filename() != "cache"; p = p.parent_path())
        fs::permissions(p, fs::perms(0700));
    std::string log;
    ASSERT_TRUE(build_shard("tcc", module_source(traits), module, &log)) << log;
}

struct Quiet {
    Quiet() { testing::internal::CaptureStdout(); }
    std::string done() { return testing::internal::GetCapturedStdout(); }
};

TEST(BiosModule, TheBuilderRunsWithItsArgumentsAndReportsProgress) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    bios_backend_registry_reset();
    const std::string base = bios_test_base();
    const std::string tc = fake_toolchain(base);
    EXPECT_TRUE(bios_modules_buildable(base));
    const std::string image = write_image(d, "my bios $(x).bin", forged_image(524288, 0xD786F0B9u));
    struct Case {
        const char* exit_code;
        bool write, source;
        const char* reason;
    };
    const Case cases[] = {
        {"3", true, false, "bios_module_build.py exited 3 (see log above)"},
        {"0", false, false, "builder reported success but wrote no module"},
        {"0", true, false, "freshly built module rejected: cannot load the module (not an ELF file)"},
        {"0", true, true, ""},
    };
    std::string module;
    ASSERT_TRUE(bios_module_path_format(base, "SCPH5552", 0xD786F0B9u, &module));
    const BiosBackend* loaded = nullptr;
    for (const Case& c : cases) {
        fs::remove(module);
        std::ofstream(tc + "/exit") << c.exit_code;
        if (c.write) fs::remove(tc + "/nowrite");
        else std::ofstream(tc + "/nowrite") << "";
        if (c.source) write_file_text(tc + "/module.c", module_source({0xD786F0B9u}));
        Progress p;
        bios_module_progress_set(record_progress, &p);
        char error[160] = "";
        Quiet q;
        loaded = bios_module_ensure(image, base, true, error, sizeof error);
        const std::string out = q.done();
        bios_module_progress_set(nullptr, nullptr);
        EXPECT_STREQ(error, c.reason) << c.exit_code << out;
        EXPECT_EQ(loaded != nullptr, c.source) << out;
        EXPECT_EQ(p.fractions, (std::vector<float>{0.02f, 0.05f, 0.30f, 1.0f})) << out;
        ASSERT_EQ(p.texts.size(), 4u);
        EXPECT_EQ(p.texts[2], "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6");
        EXPECT_NE(out.find("psx_bios_module: building SCPH5552 backend from " + image), std::string::npos) << out;
        EXPECT_NE(out.find("opcode 0x2F here\n"), std::string::npos) << "builder output is copied";
        if (c.source) {
            EXPECT_NE(out.find("psx_bios_module: loaded " + module + " (MINE, CRC D786F0B9)\n"), std::string::npos) << out;
        }
    }
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->descriptor->image_id, "MINE");
    ASSERT_TRUE(bios_backend_activate(loaded));
    EXPECT_EQ(psx_bios_image.crc32, 0xD786F0B9u);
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

    // The next run (a fresh registry) takes the cached module without building.
    bios_backend_registry_reset();
    fs::remove(tc + "/args.txt");
    char error[160] = "";
    Quiet q;
    EXPECT_EQ(bios_module_ensure(image, base, false, error, sizeof error), loaded);
    q.done();
    EXPECT_FALSE(fs::exists(tc + "/args.txt")) << "the builder did not run";
    bios_backend_registry_reset();
}

TEST(BiosModule, AFreshModuleFailingACheckIsRefusedAndLeftOnDisk) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    const uint32_t crc = 0x37157331u;
    const std::string image = write_image(d, "bios.bin", forged_image(524288, crc));
    struct Case {
        const char* name;
        TestModule traits;
        const char* reason;
    };
    TestModule abi{crc}, hash{crc}, missing{crc}, init{crc}, incomplete{crc}, other{crc}, size{crc};
    abi.abi = 0x20001;
    hash.hash = OVERLAY_CODEGEN_HASH ^ 1;
    missing.backend_export = false;
    init.init_result = 0;
    incomplete.call_slot = false;
    other.crc = 0xFF3EEB8Cu;
    size.size = 262144;
    char hash_reason[96];
    std::snprintf(hash_reason, sizeof hash_reason, "codegen hash %08x != host %08x", OVERLAY_CODEGEN_HASH ^ 1,
                  OVERLAY_CODEGEN_HASH);
    const Case cases[] = {
        {"wrong ABI", abi, "ABI tag 00020001 != host 00020002"},
        {"wrong codegen hash", hash, hash_reason},
        {"missing export", missing, "not a BIOS module (exports missing)"},
        {"init refuses", init, "module init refused the callback tables"},
        {"no call entry", incomplete, "module descriptor incomplete"},
        {"another image's CRC", other, "module made from another image (CRC FF3EEB8C, 524288 bytes)"},
        {"another size", size, "module made from another image (CRC 37157331, 262144 bytes)"},
    };
    for (const Case& c : cases) {
        bios_backend_registry_reset();
        const std::string base = bios_test_base();
        const std::string tc = fake_toolchain(base);
        write_file_text(tc + "/module.c", module_source(c.traits));
        char error[160] = "";
        Quiet q;
        EXPECT_EQ(bios_module_ensure(image, base, true, error, sizeof error), nullptr) << c.name;
        const std::string out = q.done();
        EXPECT_EQ(std::string(error), std::string("freshly built module rejected: ") + c.reason) << c.name << out;
        EXPECT_EQ(bios_module_cache_path(image, base), 1) << c.name << ": left on disk";
        EXPECT_EQ(bios_backend_count(), 1u) << c.name;
    }
    bios_backend_registry_reset();
}

TEST(BiosModule, ACachedModuleFailingACheckIsDeletedAndRebuilt) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    const uint32_t crc = 0x8D8CB7E4u;
    const std::string image = write_image(d, "bios.bin", forged_image(524288, crc));
    TestModule hash{crc}, other{crc};
    hash.hash = OVERLAY_CODEGEN_HASH + 1;
    other.crc = 0x37157331u;
    for (const TestModule& bad : {hash, other}) {
        for (const bool build : {true, false}) {
            bios_backend_registry_reset();
            const std::string base = bios_test_base();
            const std::string tc = fake_toolchain(base);
            write_file_text(tc + "/module.c", module_source({crc}));
            std::string module;
            ASSERT_TRUE(bios_module_path_format(base, "SCPH5501", crc, &module));
            cache_module(module, bad);
            char error[160] = "";
            Quiet q;
            const BiosBackend* b = bios_module_ensure(image, base, build, error, sizeof error);
            const std::string out = q.done();
            EXPECT_NE(out.find("psx_bios_module: cached module " + module + " rejected: "), std::string::npos) << out;
            EXPECT_NE(out.find(" (rebuilding)\n"), std::string::npos) << out;
            if (build) {
                ASSERT_NE(b, nullptr) << error << out;
                EXPECT_EQ(b->descriptor->crc32, crc);
                EXPECT_TRUE(fs::exists(tc + "/args.txt")) << "rebuilt";
            } else {
                EXPECT_EQ(b, nullptr);
                EXPECT_STREQ(error, "not built yet");
                EXPECT_FALSE(fs::exists(module)) << "the rejected module is deleted";
            }
        }
    }
    bios_backend_registry_reset();
}

TEST(BiosModule, LoadRefusesMissingUntrustedAndForeignFiles) {
    bios_backend_registry_reset();
    const uint32_t crc = 0xFF3EEB8Cu;
    const std::string base = bios_test_base();
    std::string module;
    ASSERT_TRUE(bios_module_path_format(base, "SCPH5500", crc, &module));
    char error[200] = "";
    EXPECT_EQ(bios_module_load(module, crc, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file missing");
    cache_module(module, {crc});
    fs::permissions(module, fs::perms(0666));
    EXPECT_EQ(bios_module_load(module, crc, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file not trusted (file owned by another user or writable by group or others)");
    fs::permissions(module, fs::perms(0755));
    fs::permissions(fs::path(module).parent_path(), fs::perms(0777));
    EXPECT_EQ(bios_module_load(module, crc, error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("writable by group or others"), std::string::npos) << error;
    fs::permissions(fs::path(module).parent_path(), fs::perms(0700));
    // The same file outside a module cache's layout lies outside the cache root.
    const std::string stray = base + "/stray.so";
    fs::copy_file(module, stray);
    EXPECT_EQ(bios_module_load(stray, crc, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file not trusted (outside the module cache)");
    // A link in the cache to a file elsewhere resolves outside the cache root.
    const std::string link = fs::path(module).parent_path() / "link.so";
    fs::create_symlink(stray, link);
    EXPECT_EQ(bios_module_load(link, crc, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file not trusted (outside the cache root)");
    // A module cut short is refused before the loader sees it.
    const std::string cut = fs::path(module).parent_path() / "cut.so";
    fs::copy_file(module, cut);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    EXPECT_EQ(bios_module_load(cut, crc, error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error).rfind("cannot load the module (", 0), 0u) << error;
    EXPECT_EQ(bios_backend_count(), 1u);
    Quiet q;
    EXPECT_NE(bios_module_load(module, crc, error, sizeof error), nullptr) << error;
    q.done();
    bios_backend_registry_reset();
}

TEST(BiosModule, ANinthBackendIsRefused) {
    ScopedTempDir d{"tanvelisk-ovl4-bios"};
    bios_backend_registry_reset();
    static BiosBackendDescriptor desc[BIOS_BACKEND_MAX];
    static BiosBackend others[BIOS_BACKEND_MAX];
    for (uint32_t i = 0; bios_backend_count() < BIOS_BACKEND_MAX; ++i) {
        desc[i].image_id = "OTHER";
        others[i] = BiosBackend{&desc[i], [](CpuContext*, uint32_t) {}, [](CpuContext*, uint32_t, uint32_t) {},
                                nullptr, 0, nullptr, 0};
        ASSERT_EQ(bios_backend_register(&others[i]), 1);
    }
    const uint32_t crc = 0xD786F0B9u;
    const std::string image = write_image(d, "bios.bin", forged_image(524288, crc));
    const std::string base = bios_test_base();
    write_file_text(fake_toolchain(base) + "/module.c", module_source({crc}));
    char error[160] = "";
    Quiet q;
    EXPECT_EQ(bios_module_ensure(image, base, true, error, sizeof error), nullptr);
    q.done();
    EXPECT_STREQ(error, "freshly built module rejected: backend registry full");
    EXPECT_EQ(bios_backend_count(), BIOS_BACKEND_MAX);
    bios_backend_registry_reset();
}

TEST(BiosModule, TheHostTableHoldsTheHostServicesInOrder) {
    BiosHostApi api;
    bios_host_api_fill(&api);
    EXPECT_EQ(api.bios_api_struct_size, 192u);
    const void* slots[BIOS_HOST_API_SLOTS];
    std::memcpy(slots, reinterpret_cast<const char*>(&api) + sizeof(void*), sizeof slots);
    const void* expected[BIOS_HOST_API_SLOTS] = {
        reinterpret_cast<const void*>(&raise_overflow), reinterpret_cast<const void*>(&raise_break),
        reinterpret_cast<const void*>(&report_address_error_load),
        reinterpret_cast<const void*>(&exception_return_jump), reinterpret_cast<const void*>(&dispatch_dynamic),
        reinterpret_cast<const void*>(&text_addr_needs_interp), reinterpret_cast<const void*>(&text_native_allowed),
        reinterpret_cast<const void*>(&kernel_bless_check), reinterpret_cast<const void*>(&guest_in_game_window),
        reinterpret_cast<const void*>(&game_started), reinterpret_cast<const void*>(&fntrace_hook),
        reinterpret_cast<const void*>(&guest_call_trace_hook), nullptr /* does nothing */,
        reinterpret_cast<const void*>(&segment_miss_record), &bios_call_hook, &dispatch_depth, &static_hits,
        &current_func, &bail_flattened, &ram_mirror_mask, &cur_frame, &dispatch_hooks_enabled,
        reinterpret_cast<const void*>(&bios_dispatch_hook_run)};
    for (int i = 0; i < BIOS_HOST_API_SLOTS; ++i) {
        if (i == 12) EXPECT_NE(slots[i], nullptr);
        else EXPECT_EQ(slots[i], expected[i]) << "slot " << i + 1;
    }
}

TEST(BiosModule, TheModuleBackendRunsTheInterpreterThroughTheHostTable) {
    overlay_test_power_on();   // no native function an earlier test loaded answers at 0x80100000
    load_guest("ovl_funcs.bin", 0x100000);
    bios_backend_registry_reset();
    const uint32_t crc = 0x37157331u;
    const std::string base = bios_test_base();
    std::string module;
    ASSERT_TRUE(bios_module_path_format(base, "SCPH1001", crc, &module));
    cache_module(module, {crc});
    char error[160] = "";
    Quiet q;
    const BiosBackend* b = bios_module_load(module, crc, error, sizeof error);
    q.done();
    ASSERT_NE(b, nullptr) << error;

    // The same guest call through the build's own backend and through the module's.
    const uint32_t ret = 0x80100100;
    uint32_t regs[2][3];
    const BiosBackend* backends[2] = {bios_backend_first_with_code(), b};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(bios_backend_activate(backends[k]));
        g_cpu.gpr[4] = 7, g_cpu.gpr[5] = 9, g_cpu.gpr[6] = 3, g_cpu.gpr[31] = ret;
        g_cpu.gpr[2] = g_cpu.gpr[3] = g_cpu.gpr[8] = 0;
        bios_backend_call(&g_cpu, 0x80100000, ret);
        regs[k][0] = g_cpu.gpr[2], regs[k][1] = g_cpu.gpr[3], regs[k][2] = g_cpu.gpr[8];
    }
    EXPECT_EQ(regs[0][0], 13u);
    EXPECT_EQ(regs[0][1], 28u);
    EXPECT_EQ(regs[0][2], 9u ^ 0x5A5Au);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(regs[1][r], regs[0][r]) << "register " << r;

    // The data slots reach the host's own variables.
    std::string why;
    void* lib = shlib_load_path(module, &why);
    ASSERT_NE(lib, nullptr) << why;
    auto probe = reinterpret_cast<uint64_t (*)(uint32_t)>(shlib_symbol(lib, "module_probe"));
    ASSERT_NE(probe, nullptr);
    cur_frame = 0x1234;
    static_hits = 5;
    dispatch_hooks_enabled = true;
    game_started_set(true);
    const uint64_t v = probe(0x80100000);
    EXPECT_EQ(v >> 32, 0x1234u);
    EXPECT_EQ((v >> 8) & 0xFFFFFF, ram_mirror_mask);
    EXPECT_EQ(v & 11, 11u) << "game started, hooks flag, the overlay table";
    EXPECT_EQ(static_hits, 6u);
    EXPECT_EQ(current_func, 0x80100000u);
    shlib_unload(lib);
    dispatch_hooks_enabled = false;
    game_started_set(false);
    cur_frame = 0;
    bios_backend_registry_reset();
}

}  // namespace
