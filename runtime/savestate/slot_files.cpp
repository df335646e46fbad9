/*
 * Turns a slot number into file names and moves whole files between disk and memory for it.
 * savestate_configure fills one shared config, and until it has run slot_path refuses every slot,
 * so the slot functions fail. A slot can have three files that differ only in extension: pst for
 * the state, thumb for the picture and hdres for texture residency. Writes go through a
 * replace-file helper, and reads check the size or header before reporting success.
 */
#include "runtime/savestate/slot_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/savestate/disc_token.h"
#include "runtime/savestate/hd_residency.h"
#include "runtime/savestate/slot_folders.h"
#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_loader.h"

namespace {

// An empty state_folder with configured set is valid: file names then have no folder part and
// resolve against the current directory.
struct SlotConfig {
    bool configured;
    uint32_t bios;
    uint32_t entry;
    uint32_t openbios;
    char root[512];
    char bios_folder[32];
    char state_folder[512];
};
SlotConfig config{};

bool slot_ok(int slot) { return config.configured && slot >= 0 && slot < SLOT_COUNT; }

// Builds the slot's file name with the given extension; false for a bad slot or when unconfigured.
bool slot_path(int slot, const char* ext, char* out, size_t cap) {
    if (!slot_ok(slot) || out == nullptr || cap == 0) return false;
    // The disc token follows the entry digits directly. With folder saves, entry 0x80010000, an
    // empty token, slot 3 and pst, the result is saves/state_80010000_slot03.pst. The slash is
    // left out for an empty folder, since it would otherwise point at the filesystem root.
    const int n = std::snprintf(out, cap, "%s%sstate_%08X%s_slot%02d.%s", config.state_folder,
                                config.state_folder[0] != '\0' ? "/" : "", config.entry, savestate_disc_token(), slot,
                                ext);
    // snprintf returns the length it wanted to write, so a value of cap or more means the name was
    // cut and must not be used.
    return n > 0 && size_t(n) < cap;
}

// Writes one or two pieces to path through a temporary file; false leaves path as it was.
bool replace_file(const char* path, const void* a, size_t a_len, const void* b, size_t b_len) {
    FsReplaceFile f;
    if (!fs_replace_begin(&f, path)) return false;
    // The second piece is optional: with b_len 0, b is not touched and may be null.
    if (!fs_replace_write(&f, a, a_len) || (b_len > 0 && !fs_replace_write(&f, b, b_len))) {
        fs_replace_abort(&f);
        return false;
    }
    return fs_replace_commit(&f);
}

// Reads a whole file of min_len..max_len bytes into a new heap buffer.
bool read_whole(const char* path, size_t min_len, size_t max_len, uint8_t** out_data, size_t* out_len) {
    *out_data = nullptr;
    *out_len = 0;
    FILE* f = fs_open_read(path);   // regular files only: a named pipe would never answer
    if (f == nullptr) return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // A failed seek or ftell leaves size at -1, which is below any min_len used here and stops the
    // chain before the cast to unsigned.
    bool ok = size >= long(min_len) && uint64_t(size) <= max_len && std::fseek(f, 0, SEEK_SET) == 0;
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // requested.
    uint8_t* data = ok ? static_cast<uint8_t*>(std::malloc(size_t(size) > 0 ? size_t(size) : 1)) : nullptr;
    // A file that shrank after it was measured gives a short read and counts as a failure.
    ok = data != nullptr && std::fread(data, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(data);
        return false;
    }
    *out_data = data;
    *out_len = size_t(size);
    // The buffer now belongs to the caller, who releases it with std::free.
    return true;
}

void copy_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src != nullptr ? src : ""); }

}  // namespace

void savestate_configure(const char* root, uint32_t bios_identity, uint32_t entry_identity, const char* bios_folder,
                         uint32_t openbios_identity) {
    config.bios = bios_identity;
    config.entry = entry_identity;
    config.configured = true;
    // Cleared before the early returns, so configuring again without a root leaves no old folder
    // behind. The arguments must therefore not point into config, as the strings from the folder
    // getters do.
    config.root[0] = config.bios_folder[0] = config.state_folder[0] = '\0';
    config.openbios = 0;
    if (root == nullptr || root[0] == '\0') return;
    copy_text(config.root, sizeof config.root, root);
    // Trailing separators are removed, so saves// becomes saves, but the last character is kept so
    // that a root of / survives.
    size_t n = std::strlen(config.root);
    while (n > 1 && (config.root[n - 1] == '/' || config.root[n - 1] == '\\')) config.root[--n] = '\0';
    // Without a BIOS folder the states go straight into the root, no migration runs and the
    // openbios identity stays 0.
    if (bios_folder == nullptr || bios_folder[0] == '\0') {
        copy_text(config.state_folder, sizeof config.state_folder, config.root);
        mkdir_p(config.state_folder);
        return;
    }
    copy_text(config.bios_folder, sizeof config.bios_folder, bios_folder);
    config.openbios = openbios_identity;
    slot_migrate_legacy(config.root, openbios_identity);
    const int len = std::snprintf(config.state_folder, sizeof config.state_folder, "%s/%s", config.root,
                                  config.bios_folder);
    // A joined path that does not fit is replaced by the root, rather than using a cut folder
    // name.
    if (len < 0 || size_t(len) >= sizeof config.state_folder)
        copy_text(config.state_folder, sizeof config.state_folder, config.root);
    mkdir_p(config.state_folder);
    // With an empty token the current names carry no token either, so older files cannot be told
    // apart and are not counted.
    if (savestate_disc_token()[0] != '\0') {
        const int legacy = slot_count_legacy(config.state_folder);
        if (legacy > 0) {
            std::printf("tanvelisk: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                        "says which disc they were taken on, so rename with the disc token to use one.\n",
                        legacy, config.state_folder);
            std::fflush(stdout);
        }
    }
}

void savestate_slots_reset() { config = SlotConfig{}; }

int slot_exists(int slot) {
    char path[SLOT_PATH_MAX];
    // An empty file counts as no save.
    return slot_path(slot, "pst", path, sizeof path) && fs_file_size(path) > 0 ? 1 : 0;
}

int slot_mtime(int slot, int64_t* out_time) {
    if (out_time != nullptr) *out_time = 0;
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "pst", path, sizeof path) || fs_file_size(path) <= 0) return 0;
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return 0;
    if (out_time != nullptr) {
        // The file clock may use another epoch, so the time is converted to the system clock
        // before seconds are taken.
        const auto sys = std::chrono::file_clock::to_sys(t);
        *out_time = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    }
    return 1;
}

int slot_write_thumbnail(int slot) {
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "thumb", path, sizeof path)) return 0;
    DisplayGeometry g{};
    ws_display_metrics(&g);
    const int32_t w = g.width != 0 ? g.width : 320;
    const int32_t h = g.height != 0 ? g.height : 240;
    // Static storage keeps the picture off the stack, but calls share it and must not overlap.
    static uint32_t pixels[THUMB_WIDTH * THUMB_HEIGHT];
    for (uint32_t y = 0; y < THUMB_HEIGHT; ++y) {
        for (uint32_t x = 0; x < THUMB_WIDTH; ++x) {
            // Opaque black is the base, and it is what remains when the display is disabled.
            uint32_t p = 0xFF000000u;
            // Picks one source pixel per thumbnail pixel, with the scale fixed at 128 by 96. On a
            // 320 by 240 display, x 64 reads column 160 and y 48 reads row 120.
            if (!g.disabled) p |= gpu_sample_display_pixel(&g, int32_t((x * uint32_t(w)) >> 7), int32_t(uint32_t(h) * y / 96));
            pixels[y * THUMB_WIDTH + x] = p;
        }
    }
    const uint32_t header[3] = {THUMB_MAGIC, THUMB_WIDTH, THUMB_HEIGHT};
    return replace_file(path, header, sizeof header, pixels, sizeof pixels) ? 1 : 0;
}

// The caller's size must match exactly. A truncated file can leave pixels partly overwritten even
// though 0 is returned.
int slot_read_thumbnail(int slot, uint32_t* pixels, uint32_t width, uint32_t height) {
    char path[SLOT_PATH_MAX];
    if (pixels == nullptr || width != THUMB_WIDTH || height != THUMB_HEIGHT) return 0;
    if (!slot_path(slot, "thumb", path, sizeof path)) return 0;
    FILE* f = fs_open_read(path);
    if (f == nullptr) return 0;
    uint32_t header[3];
    bool ok = std::fread(header, 1, sizeof header, f) == sizeof header && header[0] == THUMB_MAGIC &&
              header[1] == THUMB_WIDTH && header[2] == THUMB_HEIGHT;
    ok = ok && std::fread(pixels, sizeof(uint32_t), THUMB_WIDTH * THUMB_HEIGHT, f) == THUMB_WIDTH * THUMB_HEIGHT;
    std::fclose(f);
    return ok ? 1 : 0;
}

int slot_read_file(int slot, uint8_t** out_data, size_t* out_len) {
    if (out_data == nullptr || out_len == nullptr) return 0;
    *out_data = nullptr;
    *out_len = 0;
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "pst", path, sizeof path)) return 0;
    return read_whole(path, 1, SLOT_FILE_MAX, out_data, out_len) ? 1 : 0;
}

int slot_check_compat(int slot, char* reasons, size_t reasons_cap) {
    // Returns 0 so that each early exit can store its reason and fail in one statement; a null or
    // zero-sized buffer is skipped.
    const auto say = [&](const char* text) {
        if (reasons != nullptr && reasons_cap > 0) std::snprintf(reasons, reasons_cap, "%s", text);
        return 0;
    };
    if (!config.configured) return say("not_configured");
    uint8_t* data = nullptr;
    size_t len = 0;
    // A bad slot, an empty file and one over SLOT_FILE_MAX are also reported as missing.
    if (!slot_read_file(slot, &data, &len)) return say("missing");
    const int ok = snapshot_validate_header(data, len, config.bios, config.entry, reasons, reasons_cap);
    std::free(data);
    return ok;
}

int slot_write_blob(int slot, const uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) return 0;
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     config.state_folder, config.configured ? 1 : 0);
        return 0;
    }
    // Repeated on each write, so a folder deleted since configuration is created again.
    mkdir_p(config.state_folder);
    FsReplaceFile f;
    if (!fs_replace_begin(&f, path)) {
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    if (!fs_replace_write(&f, data, len)) {
        // The byte count and error are read from f before the abort is given it.
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, size_t(f.written), len,
                     std::strerror(f.error));
        fs_replace_abort(&f);
        return 0;
    }
    if (!fs_replace_commit(&f)) {
        std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

int slot_write_hd_residency(int slot) {
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "hdres", path, sizeof path)) return 0;
    uint8_t* blob = nullptr;
    size_t len = 0;
    // A blob above the limit is dropped too, because slot_restore_hd_residency would refuse to
    // read it back.
    if (!hd_residency_save(&blob, &len) || blob == nullptr || len == 0 || len > SNAPSHOT_MAX_BYTES) {
        std::free(blob);
        std::remove(path);   // no pack: an older residency file would not match this save
        return 1;
    }
    const bool ok = replace_file(path, blob, len, nullptr, 0);
    std::free(blob);
    return ok ? 1 : 0;
}

void slot_restore_hd_residency(int slot) {
    char path[SLOT_PATH_MAX];
    if (!slot_path(slot, "hdres", path, sizeof path)) return;
    uint8_t* data = nullptr;
    size_t len = 0;
    // A save without a residency file is normal, so this returns silently; only data that fails to
    // load is reported.
    if (!read_whole(path, 1, SNAPSHOT_MAX_BYTES, &data, &len)) return;
    if (!hd_residency_load(data, len))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
    std::free(data);
}

// The folder getters return pointers into config, so their text changes with the next configure or
// reset.
const char* savestate_state_folder() { return config.state_folder; }
const char* savestate_root_folder() { return config.root; }
const char* savestate_bios_folder() { return config.bios_folder; }
uint32_t savestate_openbios_identity() { return config.openbios; }
uint32_t savestate_bios_identity() { return config.bios; }
uint32_t savestate_entry_identity() { return config.entry; }
int savestate_configured() { return config.configured ? 1 : 0; }

int slot_pst_path(int slot, char* out, size_t cap) {
    if (out != nullptr && cap > 0) out[0] = '\0';
    // A bad slot leaves out empty, but a path that is too long leaves cut text there, so only the
    // return value tells whether it is usable.
    return slot_path(slot, "pst", out, cap) ? 1 : 0;
}
