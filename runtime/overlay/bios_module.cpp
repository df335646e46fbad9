/*
 * Turns a BIOS image file into a usable backend. The image is identified by size and CRC, then
 * matched against the registered backends, then against a module file in the cache, and only as a
 * last resort is an external builder run and its output loaded. The cache path carries the module
 * version, code generator hash, flavour and CRC, so changing one of them leads to a different file
 * instead of a stale module. Failures are written as text into the caller's buffer, while build
 * progress goes to stdout and to one callback held at file scope.
 */
#include "runtime/overlay/bios_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fs.h"
#include "platform/private_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/hash.h"
#include "runtime/overlay/autocompile_config.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_layout.h"
#include "runtime/overlay/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSize = 524288;
// Larger than the one size the profiles accept, so an image of another size still gets its CRC
// computed and is turned down later by the profile lookup.
constexpr uint64_t kReadMax = 8 * 1024 * 1024;
constexpr int kModuleVersion = 2;
constexpr int kFlavour = 2;
constexpr size_t kModulePathMax = 1399;

// Each CRC identifies that console BIOS release's image.
const BiosProfile profiles[] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, kImageSize},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, kImageSize},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, kImageSize},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, kImageSize},
};

// Size and CRC must both match; a file that is not exactly 524288 bytes is refused whatever its
// CRC.
const BiosProfile* profile_of(uint32_t crc, uint64_t size) {
    if (size != kImageSize) return nullptr;
    for (const BiosProfile& p : profiles)
        if (p.crc32 == crc) return &p;
    return nullptr;
}

// Uses the error_code overload, so a path that can't be examined counts as absent instead of
// throwing.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Accepts a null or zero-length buffer, and cuts text that doesn't fit while keeping the
// terminator.
void set_error(char* error, size_t len, const char* text) {
    if (error && len > 0) std::snprintf(error, len, "%s", text);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

constexpr size_t kBuildCommandMax = 6144;
constexpr int kBuilderNice = 10;

BiosProgressFn progress_fn = nullptr;
void* progress_user = nullptr;
char last_message[512];

void progress_line(const std::string& line) {
    std::string text;
    const float fraction = bios_progress_parse(line, &text);
    // The parser gives -1 both for lines to be skipped and for ordinary lines of no known stage,
    // so its result can't tell them apart. The skip test is therefore repeated here: ordinary
    // lines still reach the callback, with fraction -1.
    if (progress_fn && !(line.find_first_not_of(' ') == std::string::npos || line.find("opcode 0x2F") != std::string::npos))
        progress_fn(progress_user, fraction, text.c_str());
}

// The builder's exit code: its output is copied to our stdout and read line by line for
// progress; -1 when it cannot be started or ends by a signal.
int run_builder(const std::vector<std::string>& argv) {
    SpawnOptions options;
    // The program to run is the toolchain's own interpreter, given by its path, so no PATH lookup
    // is wanted.
    options.search_path = false;
    SpawnedChild child;
    int error = 0;
    if (!platform_spawn_start(argv, options, kBuilderNice, &child, &error)) return -1;
    char chunk[511];
    std::string line;
    bool cut = false;
    for (;;) {
        const long n = platform_child_read(&child, chunk, sizeof chunk);
        if (n <= 0) break;
        std::fwrite(chunk, 1, size_t(n), stdout);
        // A line can span several chunks, so its text and the cut flag outlive each read. At most
        // 1023 characters are kept and the rest is dropped up to the newline, which bounds memory
        // when the builder prints without line breaks.
        for (long i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                progress_line(line);
                line.clear();
                cut = false;
            } else if (line.size() < 1023 && !cut) {
                line += chunk[i];
            } else {
                cut = true;
            }
        }
    }
    // The last line may end without a newline and would otherwise never be reported.
    if (!line.empty()) progress_line(line);
    std::fflush(stdout);
    platform_child_close_output(&child);
    return platform_child_wait(&child);
}

}  // namespace

int bios_backend_ensure(const std::string&) { return 0; }

// Tests the two conditions bios_module_ensure also needs for a build, a bundled backend and a
// complete toolchain. It says nothing about a particular image.
bool bios_modules_buildable(const std::string& base_dir) {
    OverlayToolchain tc;
    return bios_backend_first_with_code() != nullptr && overlay_toolchain_locate(base_dir, &tc);
}

const BiosProfile* bios_profiles(size_t* count) {
    if (count) *count = sizeof profiles / sizeof profiles[0];
    return profiles;
}

const char* bios_model_name(uint32_t crc32, uint64_t size) {
    const BiosProfile* p = profile_of(crc32, size);
    return p ? p->name : nullptr;
}

const BiosRetailModel* bios_retail_models(size_t* count) {
    // Entries are picked from the profile table by index, so a profile added there appears here
    // only when a row is added too.
    static const BiosRetailModel models[] = {{profiles[0].name, kImageSize},
                                             {profiles[1].name, kImageSize},
                                             {profiles[2].name, kImageSize},
                                             {profiles[3].name, kImageSize}};
    if (count) *count = sizeof models / sizeof models[0];
    return models;
}

bool bios_image_crc(const std::string& path, uint32_t* crc, uint64_t* size) {
    const int64_t length = fs_file_size(path);
    if (length < 1 || uint64_t(length) > kReadMax) return false;
    std::vector<uint8_t> image;
    bool longer = false;
    // The byte count is compared with the size taken beforehand, so a file that changes length in
    // between is refused. The outputs are written only on success.
    if (!fs_read_file(path, image, size_t(kReadMax), nullptr, &longer) || longer || image.size() != uint64_t(length))
        return false;
    if (crc) *crc = crc32(image.data(), image.size());
    if (size) *size = image.size();
    return true;
}

// Succeeds when the interpreter, script and builder exist and some compiler is available. The
// order of preference is the path named in the compiler text file, then gcc on PATH, then the
// bundled tcc. After a failure the output may be partly filled.
bool overlay_toolchain_locate(const std::string& base_dir, OverlayToolchain* out) {
    *out = OverlayToolchain{};
    if (base_dir.empty()) return false;
    const fs::path dir = fs::path(base_dir) / TOOLCHAIN_DIR;
    out->dir = dir.string();
    out->python = (dir / TOOLCHAIN_PYTHON).string();
    out->script = (dir / TOOLCHAIN_BIOS_SCRIPT).string();
    out->builder = (dir / TOOLCHAIN_BIOS_BUILDER).string();
    out->tcc = (dir / TOOLCHAIN_TCC).string();
    if (!regular_file(out->python) || !regular_file(out->script) || !regular_file(out->builder)) return false;
    out->has_tcc = regular_file(out->tcc);
    std::ifstream in(dir / TOOLCHAIN_COMPILER_TXT);
    std::string line;
    if (in && std::getline(in, line)) {
        line = line.substr(0, 1099);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // A recorded path that no longer names a file is ignored, and the search goes on to PATH.
        if (regular_file(line)) out->gcc = line;
    }
    if (!out->gcc.empty()) {
        out->use_gcc = true;
        return true;
    }
    // Here gcc stays empty while use_gcc may be true, which means the one on PATH; the build then
    // passes no --gcc argument.
    out->use_gcc = gcc_on_path();
    return out->use_gcc || out->has_tcc;
}

// For base "/g", stem "SCPH1001" and CRC 0x37157331 the path ends in "_f2/SCPH1001_37157331.so",
// below "/g/cache/bios/" and the ABI folder.
bool bios_module_path_format(const std::string& base_dir, const char* stem, uint32_t crc, std::string* out) {
    char buf[kModulePathMax + 2];
    const int n = std::snprintf(buf, sizeof buf, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", base_dir.c_str(),
                                overlay_arch_abi(), kModuleVersion, OVERLAY_CODEGEN_HASH, kFlavour, stem, crc);
    // snprintf returns the length it needed, so a cut path is detected: 1399 characters pass, 1400
    // fail and leave the output untouched.
    if (n < 0 || size_t(n) > kModulePathMax) return false;
    *out = buf;
    return true;
}

// Checks only that the file exists. The module is not loaded, so bios_module_ensure may still
// reject it after a 1 from here.
int bios_module_cache_path(const std::string& bios_path, const std::string& base_dir) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!bios_image_crc(bios_path, &crc, &size)) return 0;
    const BiosProfile* p = profile_of(crc, size);
    std::string path;
    return p && bios_module_path_format(base_dir, p->stem, crc, &path) && regular_file(path) ? 1 : 0;
}

// Maps a builder line to a fraction and a display text. "  compile: x" loses its leading spaces
// and gives 0.30 with a fixed sentence; "dump: x" gives 0.05 and shows the line itself, up to 199
// characters. Unknown lines give -1 and their own text, while skipped lines give -1 and leave the
// text unset.
float bios_progress_parse(const std::string& raw, std::string* text) {
    size_t a = raw.find_first_not_of(' ');
    std::string line = a == std::string::npos ? std::string() : raw.substr(a);
    if (line.empty() || line.find("opcode 0x2F") != std::string::npos) return -1.0f;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    float fraction = -1.0f;
    std::string shown = line.substr(0, 199);
    // These prefixes must match what the build script prints; a renamed stage would lose its
    // fraction.
    if (starts_with(line, "dump:")) {
        fraction = 0.05f;
    } else if (starts_with(line, "emit:")) {
        fraction = 0.15f, shown = "Recompiling your BIOS image\xE2\x80\xA6";
    } else if (starts_with(line, "compile:")) {
        fraction = 0.30f, shown = "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6";
    } else if (starts_with(line, "self-check:")) {
        fraction = 0.90f, shown = "Checking the built backend\xE2\x80\xA6";
    } else if (starts_with(line, "PSX_BIOS_MODULE_PUBLISHED")) {
        fraction = 1.0f, shown = "BIOS backend ready.";
    }
    if (text) *text = shown;
    return fraction;
}

// A null function turns reporting off; the user pointer is handed back unchanged.
void bios_module_progress_set(BiosProgressFn fn, void* user) {
    progress_fn = fn;
    progress_user = user;
}

const char* bios_module_last_message() { return last_message; }

// Replaces the previous message, cut to 511 characters. The first argument is a printf format, so
// paths and other outside text belong in the arguments.
void bios_module_note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(last_message, sizeof last_message, format, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", last_message);
    std::fflush(stdout);
}

bool bios_module_build(const OverlayToolchain& tc, const std::string& bios_path, const char* stem,
                       const std::string& module_path, char* error, size_t error_len) {
    // The literal flavour "2" has to agree with kFlavour, which names the cache folder this module
    // is written to.
    std::vector<std::string> argv = {tc.python, tc.script, "--dump", bios_path, "--toolchain", tc.dir,
                                     "--stem", stem, "--out", module_path, "--flavor", "2",
                                     "--arch-abi", overlay_arch_abi(), "--compiler", tc.use_gcc ? "gcc" : "tcc"};
    if (!tc.use_gcc) argv.insert(argv.end(), {"--tcc", tc.tcc});
    else if (!tc.gcc.empty()) argv.insert(argv.end(), {"--gcc", tc.gcc});
    std::string text;
    // The joined string serves only the length limit and the log. The child receives the separate
    // arguments, so a path containing a space remains one argument.
    for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
    if (text.size() >= kBuildCommandMax) return set_error(error, error_len, "build command too long"), false;

    bios_module_note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path.c_str(),
                     tc.use_gcc ? "gcc" : "tcc");
    // Starts below the 0.05 of the first recognised stage, so the first stage reported moves the
    // progress forward.
    if (progress_fn) progress_fn(progress_user, 0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", text.c_str());
    std::fflush(stdout);
    const int code = run_builder(argv);
    if (code != 0) {
        char reason[96];
        // A builder that never started or was ended by a signal also lands here and reads as
        // "exited -1".
        std::snprintf(reason, sizeof reason, "bios_module_build.py exited %d (see log above)", code);
        return set_error(error, error_len, reason), false;
    }
    if (!regular_file(module_path)) return set_error(error, error_len, "builder reported success but wrote no module"), false;
    return true;
}

// Tries the sources from cheapest to dearest and returns at the first that works. On null, the
// error buffer says which step failed.
const BiosBackend* bios_module_ensure(const std::string& bios_path, const std::string& base_dir, bool build_allowed,
                                      char* error, size_t error_len) {
    if (!bios_backend_first_with_code()) return set_error(error, error_len, "no bundled backend (setup host)"), nullptr;
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!bios_image_crc(bios_path, &crc, &size)) return set_error(error, error_len, "cannot read the BIOS file"), nullptr;
    const BiosProfile* profile = profile_of(crc, size);
    if (!profile) return set_error(error, error_len, "no shipped profile matches this image (size/CRC)"), nullptr;
    // An already registered backend for the same image wins, without a look at the cache folder.
    for (uint32_t i = 0; i < bios_backend_count(); ++i) {
        const BiosBackend* b = bios_backend_at(i);
        if (b && b->descriptor && b->descriptor->crc32 == crc && b->descriptor->size == kImageSize) return b;
    }
    std::string module;
    std::error_code ec;
    if (!bios_module_path_format(base_dir, profile->stem, crc, &module))
        return set_error(error, error_len, "cache path too long"), nullptr;
    if (regular_file(module)) {
        // Starts empty so the message below stays well formed even if the loader gives no reason.
        char why[256] = "";
        if (const BiosBackend* b = bios_module_load(module, crc, why, sizeof why)) return b;
        bios_module_note("cached module %s rejected: %s (rebuilding)", module.c_str(), why);
        // Deleted so that the existence test after the build can't mistake the rejected file for
        // new output; a failed removal is not reported.
        fs::remove(module, ec);
    }
    // Placed after the cache attempt: with building disallowed, a good cached module is still
    // returned, and a rejected one has already been removed.
    if (!build_allowed) return set_error(error, error_len, "not built yet"), nullptr;
    OverlayToolchain tc;
    if (!overlay_toolchain_locate(base_dir, &tc))
        return set_error(error, error_len, "no overlay toolchain beside the executable (or no compiler)"), nullptr;
    // The module's folders are this user's alone: the loader refuses a module any other user
    // could have replaced.
    if (module.size() < 1200) fs_make_private_dir(fs::path(module).parent_path().string());
    // The build has filled in the error text by now, so it is passed on as it stands.
    if (!bios_module_build(tc, bios_path, profile->stem, module, error, error_len)) return nullptr;
    char why[256] = "";
    // New output passes through the same loader as a cached file. If refused, it is not deleted
    // here; the next call finds it in the cache and tries it again before rebuilding.
    if (const BiosBackend* b = bios_module_load(module, crc, why, sizeof why)) return b;
    return set_error(error, error_len, (std::string("freshly built module rejected: ") + why).c_str()), nullptr;
}
