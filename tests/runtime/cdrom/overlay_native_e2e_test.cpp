// End to end: code a guest program loads from a disc of our own runs in the interpreter and is
// captured; the autocompile job, set up at start-up with a tool chain whose interpreter is a
// helper standing in for the compile script, compiles it with tcc into the shard cache; the
// shard is published, and the loaded code then runs natively with the interpreter's results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cdrom_testlib.h"
#include "disc_testlib.h"
#include "guest_testlib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/autocompile_config.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_loader_status.h"
#include "runtime/overlay/overlay_store_setup.h"

namespace fs = std::filesystem;

namespace {

// The payload's one function, translated by hand: v0 = (a0 + 5) * 2, back to ra.
const char* const kShardSource =
    "#include \"runtime/overlay/overlay_module.h\"\n"
    "static const OverlayHostApi* api;\n"
    "uint32_t overlay_abi(void) { return OVERLAY_MODULE_ABI; }\n"
    "void overlay_init(const OverlayHostApi* a) { api = a; }\n"
    "void overlay_flush_cycles(void) {}\n"
    "void func_80030000(struct OverlayModuleCpu* c) {\n"
    "    c->gpr[2] = (c->gpr[4] + 5) * 2;\n"
    "    c->pc = c->gpr[31];\n"
    "}\n";

// The helper that stands in for the compile script (run as the tool chain's interpreter): it
// records its arguments, refuses a capture file that does not name the loaded code, compiles the
// fixture source with the tcc it is given into the shard tree under --out-dir, puts the manifest
// beside the shard and announces it.
std::string helper_script(const std::string& fixtures, const std::string& tree_rel) {
    return "#!/bin/sh\n"
           "umask 077\n"
           "printf '%s\\n' \"$@\" > '" + fixtures + "/args.txt'\n"
           "while [ $# -gt 0 ]; do\n"
           "  case \"$1\" in\n"
           "    --captures) caps=$2; shift ;;\n"
           "    --out-dir) out=$2; shift ;;\n"
           "    --tcc) tcc=$2; shift ;;\n"
           "  esac\n"
           "  shift\n"
           "done\n"
           "grep -q '\"load_addr\": \"0x80030000\"' \"$caps\" || { echo 'no capture of the loaded code'; exit 2; }\n"
           "dir=\"$out/" + tree_rel + "\"\n"
           "mkdir -p \"$dir\"\n"
           "so=\"$dir/00030000_00000001.so\"\n"
           "\"$tcc\" -shared -fPIC -I '" + std::string(TEST_SOURCE_DIR) + "/..' -o \"$so\" '" + fixtures +
           "/ovl.c' || exit 3\n"
           "chmod 755 \"$so\"\n"
           "cp '" + fixtures + "/ovl.ranges' \"$dir/00030000_00000001.ranges\"\n"
           "echo \"PSX_SHARD_PUBLISHED $so\"\n"
           "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n";
}

// Runs the disc program once with a0; the loaded code's v0.
uint32_t run_with(uint32_t lba, uint32_t a0) {
    std::memcpy(guest_ram + CD_TARGET + 4, "\x00\x00\x03\x80", 4);   // call 0x80030000 once loaded
    std::memset(guest_ram + CD_RESULTS, 0, 64);
    g_cpu.gpr[4] = a0;
    if (!run_cd_dma_read(lba)) return 0xFFFFFFFFu;
    EXPECT_EQ(ram_word_phys(CD_RESULTS + 24), 0xC0DEC0DEu);
    return ram_word_phys(CD_RESULTS + 28);
}

uint64_t native_dispatches() { return overlay_dispatch_stats().dispatch_native; }

TEST(OverlayNativeEndToEnd, CapturedDiscCodeIsCompiledPublishedAndRunsNatively) {
    // A loaded shard stays mapped for the rest of the program, so its folder does too.
    static std::unique_ptr<TempDir> kept = std::make_unique<TempDir>();
    const TempDir& dir = *kept;
    BootDiscFile file;
    ASSERT_TRUE(write_overlay_disc(dir, &file));
    const std::string& disc = file.path;

    // The executable's folder with the overlay tool chain beside it.
    const std::string base = dir / "base", project = dir / "project", tc = base + "/overlay_toolchain";
    const std::string fixtures = dir / "fixtures";
    for (const std::string& d : {base + "/cache", project, tc + "/python", tc + "/tcc", tc + "/include", fixtures})
        fs::create_directories(d);
    for (const std::string& d : {base, base + "/cache"}) fs::permissions(d, fs::perms(0700));
    std::string tcc;
    ASSERT_TRUE(path_search("tcc", &tcc));
    fs::create_symlink(tcc, tc + "/tcc/tcc");
    write_text(tc + "/compile_overlays.py", "");
    write_text(tc + "/tanvelisk-game", "");

    console_power_on();
    ASSERT_TRUE(cd_mount(disc));
    overlay_setup_reset();
    autocompile_job_reset();
    OverlayCacheSetup s;
    s.filled = s.overlay_cache = true;
    s.base_dir = base;
    s.project_root = project;
    s.game_id = "game";
    s.overlay_backend = "tcc";
    s.sites_fingerprint = 0xC0FFEE01;
    for (const char* name : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                             "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_BACKEND", "PSX_OVERLAY_AUTOCOMPILE_CWD"})
        unsetenv(name);
    write_text(tc + "/python/python3", "");   // present at the set-up's probe; written below
    testing::internal::CaptureStdout();
    init_overlay_capture_store(s);
    const std::string setup_out = testing::internal::GetCapturedStdout();
    ASSERT_NE(setup_out.find("tanvelisk: overlay autocompile enabled (tcc); cache=" + base + "/cache"),
              std::string::npos) << setup_out;
    const std::string tree = overlay_tree_dir("tcc");
    ASSERT_EQ(tree.rfind(base + "/cache/", 0), 0u) << tree;
    write_text(tc + "/python/python3", helper_script(fixtures, fs::relative(tree, base + "/cache").string()));
    fs::permissions(tc + "/python/python3", fs::perms(0700));

    // Interpreted first: the loaded code runs in the interpreter and is captured.
    game_started_set(true);
    const uint32_t args[] = {10, 21, 0xFFFFFFF0u};
    uint32_t interpreted[3];
    for (int i = 0; i < 3; ++i) interpreted[i] = run_with(file.lba, args[i]);
    EXPECT_EQ(interpreted[0], 30u);
    EXPECT_EQ(native_dispatches(), 0u);
    ASSERT_TRUE(overlay_capture_armed());
    ASSERT_NE(overlay_capture_flush(), 0u);

    // The manifest the compile script would write: the function's bytes as they are in RAM.
    write_text(fixtures + "/ovl.c", kShardSource);
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F 80030000 %08X\nR 80030000 10\n", crc32(guest_ram + 0x30000, 16));
    write_text(fixtures + "/ovl.ranges", manifest);

    // The run the capture starts; the host frames publish its shard.
    const int loaded_before = overlay_loaded_count();
    ASSERT_TRUE(autocompile_ops()->start());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (autocompile_running() && std::chrono::steady_clock::now() < until) {
        autocompile_finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(autocompile_running());
    char status[8192];
    autocompile_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"fails\":0,"), std::string::npos) << status;
    ASSERT_EQ(overlay_loaded_count() - loaded_before, 1) << overlay_loader_last_msg_get() << status;
    const Bytes args_file = read_file(fixtures + "/args.txt");
    const std::string recorded(args_file.begin(), args_file.end());
    EXPECT_NE(recorded.find(tc + "/compile_overlays.py\n--captures\n" + base + "/overlay_captures.json\n"),
              std::string::npos) << recorded;
    EXPECT_NE(recorded.find("--compiler\ntcc\n--tcc\n" + tc + "/tcc/tcc\n"), std::string::npos) << recorded;

    // Native now, with the interpreter's results.
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = native_dispatches();
        EXPECT_EQ(run_with(file.lba, args[i]), interpreted[i]) << "a0 " << args[i];
        EXPECT_GT(native_dispatches(), before) << "a0 " << args[i];
    }

    autocompile_job_reset();
    overlay_setup_reset();
    game_started_set(false);
}

}  // namespace
