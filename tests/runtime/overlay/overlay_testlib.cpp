/*
 * Makes what an overlay test needs on disk and in memory: shard source and its compiled library,
 * manifest text and entries, checksums of guest RAM, and a cache tree with fixed names. Text from
 * shard_func goes into shard_source as extra, and build_shard compiles the result, usually to a
 * path under seg_dir. overlay_test_power_on has to run before overlay_test_init, because it resets
 * the runtime that the latter sets up. The temporary folders share one list that lives until the
 * process exits.
 */
#include "overlay_testlib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_runtime.h"
#include "../core/interp_testlib.h"

namespace {

// The list holds pointers, so a folder object keeps its address when the vector grows.
std::vector<std::unique_ptr<ScopedTempDir>>& kept_dirs() {
    // Kept for the whole test program (shards loaded from them stay mapped) and removed at exit.
    static std::vector<std::unique_ptr<ScopedTempDir>> dirs;
    return dirs;
}

const char* const overlay_switches[] = {
    "PSX_RUNTIME_PERF_DIAG", "PSX_OVERLAY_IMAGE_WARM", "PSX_NATIVE_BLOCK", "PSX_OVERLAY_NATIVE_OFF",
    "PSX_OVERLAY_IRQ_SUPPRESS", "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_IRQ_NO_CDROM",
    "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP", "PSX_OVERLAY_DIFF", "PSX_OVERLAY_DIFF_ADDR",
    "PSX_OVERLAY_CACHE_INVENTORY"};

}  // namespace

std::string overlay_test_dir(const std::string& prefix) {
    kept_dirs().push_back(std::make_unique<ScopedTempDir>(prefix));
    std::filesystem::permissions(kept_dirs().back()->path(), std::filesystem::perms(0700));
    return kept_dirs().back()->path().string();
}

bool build_shard(const std::string& compiler, const std::string& source, const std::string& out, std::string* log) {
    // The source lies beside the library for the time of the compile and is removed whether or not
    // it succeeded.
    const std::string src = out + ".c";
    write_file_text(src, source);
    std::vector<std::string> argv = {compiler, "-shared", "-fPIC", "-I", std::string(TEST_SOURCE_DIR) + "/..",
                                     "-o", out, src};
    // The option goes in at index 1, directly after the compiler's name; tcc gets the list without
    // it.
    if (compiler == "gcc") argv.insert(argv.begin() + 1, "-O1");
    SpawnOptions opt;
    opt.merge_stderr = true;
    opt.timeout_seconds = 60;
    const SpawnResult r = platform_spawn(argv, opt);
    std::filesystem::remove(src);
    if (log) *log = r.output;
    // The mode is set only after success, since on failure there may be no file and the call would
    // throw. 0755 takes away a group write bit that the umask may have left.
    if (r.started && r.status == 0) std::filesystem::permissions(out, std::filesystem::perms(0755));
    return r.started && r.status == 0;
}

// With pair at 0 the overlay_pair_id export is left out altogether; it does not return 0. extra
// comes last, so its functions can use api and pending.
std::string shard_source(const std::string& extra, uint32_t abi, uint64_t pair, bool init, bool flush) {
    char buf[512];
    std::string s = "#include \"runtime/overlay/overlay_module.h\"\n"
                    "static const OverlayHostApi* api;\n"
                    "static uint32_t pending;\n";
    std::snprintf(buf, sizeof buf, "uint32_t overlay_abi(void) { return 0x%Xu; }\n", abi);
    s += buf;
    if (pair != 0) {
        std::snprintf(buf, sizeof buf, "uint64_t overlay_pair_id(void) { return 0x%llxull; }\n", (unsigned long long)pair);
        s += buf;
    }
    if (init) s += "void overlay_init(const OverlayHostApi* a) { api = a; }\n";
    // Cycles counted in pending go to the host once and are then cleared, so a second flush adds
    // nothing. Without overlay_init api stays null and the count is dropped.
    if (flush) s += "void overlay_flush_cycles(void) { if (api && pending) api->api_add_cycles(pending); pending = 0; }\n";
    return s + extra;
}

// buf takes only the fixed-length first line; body is appended as a string and may be of any
// length.
std::string shard_func(uint32_t addr, const std::string& body) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "void func_%08X(struct OverlayModuleCpu* c) {\n", addr);
    return std::string(buf) + "    " + body + "\n}\n";
}

// A function at 0x80010000 with CRC 0x1234 and one range of 64 bytes there gives "F 80010000
// 00001234" and "R 80010000 40". The length is hexadecimal and not padded.
std::string manifest_text(const std::vector<ManifestFunc>& funcs, const char* extra_header) {
    std::string s = extra_header;
    char buf[96];
    for (const ManifestFunc& f : funcs) {
        std::snprintf(buf, sizeof buf, "F %08X %08X\n", f.addr, f.crc);
        s += buf;
        for (const auto& r : f.ranges) {
            std::snprintf(buf, sizeof buf, "R %08X %X\n", r.first, r.second);
            s += buf;
        }
    }
    return s;
}

ManifestEntry manifest_entry(uint32_t addr, const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t crc) {
    ManifestEntry e{};
    e.addr = addr;
    e.crc = crc;
    e.valid = 1;
    for (const auto& r : ranges) {
        // nranges serves as the write index and starts at 0 because e is zeroed above.
        e.range_start[e.nranges] = r.first;
        e.range_len[e.nranges] = r.second;
        ++e.nranges;
    }
    return e;
}

void write_file_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

uint32_t ram_ranges_crc(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    // The running value is carried from range to range and inverted once at the end. Several
    // ranges thus give the CRC of their bytes joined in the order listed, and another order gives
    // another result.
    uint32_t c = 0xFFFFFFFFu;
    // The mask drops the segment bits, so 0x80010000 reads from offset 0x10000; the mirror mask
    // then folds the address into RAM.
    for (const auto& r : ranges) c = crc32_update(c, guest_ram + ((r.first & 0x1FFFFFFFu) & ram_mirror_mask), r.second);
    return ~c;
}

void overlay_test_power_on() {
    // The switches go first, so that nothing the resets below may read comes from an earlier test.
    for (const char* name : overlay_switches) unsetenv(name);
    interp_test_power_on();
    overlay_runtime_reset();
    overlay_accessors_reset();
    overlay_warm_delay_ms = 0;
}

namespace {
// Folders the umask may have left group-writable would fail the shard checks.
void make_dirs(const std::string& root, const std::string& dir) {
    std::filesystem::create_directories(dir);
    // Climbs from dir to root and stops once the path is shorter than root. For root /t/cache and
    // dir /t/cache/game/tcc it sets three folders and leaves /t alone. dir must lie under root.
    for (std::filesystem::path p = dir; p.string().size() >= root.size(); p = p.parent_path()) {
        std::filesystem::permissions(p, std::filesystem::perms(0755));
        if (p == p.parent_path()) break;
    }
}
}  // namespace

std::string OverlayTestCache::tree(const char* backend) const {
    char buf[160];
    // "game" and the digits c0ffee01 in this name are the id and the hash that overlay_test_init
    // passes, so they have to change together.
    std::snprintf(buf, sizeof buf, "/game/%s/linux-x64/cg18_7a4e5c01_gcc0ffee01_f2", backend);
    const std::string dir = root + buf;
    make_dirs(root, dir);
    return dir;
}

std::string OverlayTestCache::seg_dir(const char* backend, const char* seg) const {
    const std::string dir = tree(backend) + "/" + seg;
    make_dirs(root, dir);
    return dir;
}

OverlayTestCache overlay_test_cache() {
    OverlayTestCache c;
    c.root = overlay_test_dir("ovl-cache") + "/cache";
    make_dirs(c.root, c.root);
    return c;
}

void overlay_test_init(const OverlayTestCache& cache) { overlay_runtime_init(cache.root.c_str(), "game", 0xC0FFEE01); }
