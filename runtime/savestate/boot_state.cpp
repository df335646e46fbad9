/*
 * Loads a snapshot file into the machine and writes one armed snapshot. Loading takes the path and
 * identity from its caller; capturing uses the static path and identity stored by
 * boot_state_set_capture, so arming must come first. An empty path is the disarmed state.
 */
#include "runtime/savestate/boot_state.h"
#include "platform/fs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"

namespace {

char capture_path[512];
uint32_t capture_bios = 0;
uint32_t capture_entry = 0;

}  // namespace

int boot_state_load_file(const char* path, uint32_t bios, uint32_t entry, CpuContext* cpu) {
    FILE* f = path != nullptr ? fs_open_read(path) : nullptr;   // never waits on a named pipe
    if (f == nullptr) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path != nullptr ? path : "(null)");
        return 0;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // The size stays -1 when seeking or telling fails, so both failures end here, without a
    // message.
    if (size < 0) {
        std::fclose(f);
        return 0;
    }
    if (size < long(SNAPSHOT_HEADER_SIZE) || size > long(SNAPSHOT_MAX_BYTES)) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        std::fclose(f);
        return 0;
    }
    // A failed rewind or allocation leaves bytes null, which skips the read and the load; free
    // accepts null.
    uint8_t* bytes = std::fseek(f, 0, SEEK_SET) == 0 ? static_cast<uint8_t*>(std::malloc(size_t(size))) : nullptr;
    const bool read = bytes != nullptr && std::fread(bytes, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    const int ok = read ? snapshot_load(bytes, size_t(size), bios, entry, cpu) : 0;
    std::free(bytes);
    return ok;
}

// A null or empty path disarms a pending capture.
void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry) {
    std::snprintf(capture_path, sizeof capture_path, "%s", path != nullptr ? path : "");
    capture_bios = bios;
    capture_entry = entry;
}

void boot_state_capture(CpuContext* cpu) {
    if (capture_path[0] == '\0' || cpu == nullptr) return;
    snapshot_write_file(cpu, capture_bios, capture_entry, capture_path);
    // Clearing the path makes later calls return early, so a second arrival cannot overwrite the
    // file.
    capture_path[0] = '\0';
}
