/*
 * Decides whether a BIOS file may be used and makes the matching backend active. A file passes a
 * size check first, then is read whole and matched by size and CRC-32 against the registered
 * backends. When none matches but the model is known and modules can be built, a backend is built
 * from the file itself; otherwise a notice lists the accepted images. The CRC-32 and size gathered
 * during identification feed both the model lookup and the notice text.
 */
#include "app/startup/bios_verify.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/startup/startup.h"
#include "app/startup/startup_notice.h"
#include "platform/fs.h"
#include "runtime/cdrom/hash.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/bios_module.h"

namespace {

constexpr uint64_t kRetailSize = 512 * 1024;
constexpr uint64_t kCrcReadLimit = 64ull * 1024 * 1024;   // the largest refused file whose CRC-32 is told

// The empty check comes first because a module build needs the base directory, which is also
// passed to the cache lookup and the build.
bool modules_buildable() { return !base_dir_utf8.empty() && bios_modules_buildable(base_dir_utf8); }

// A size some accepted image has; any other file is refused unread, however large it is.
bool size_accepted(uint64_t size) {
    for (uint32_t i = 0; i < bios_backend_count(); ++i) {
        const BiosBackend* b = bios_backend_at(i);
        if (b && b->descriptor && b->descriptor->size == size) return true;
    }
    return size == kRetailSize && modules_buildable();
}

// The CRC-32 of a file read in pieces (no whole copy of a file of any size); false when it
// cannot be read to its end of length bytes.
bool file_crc32(const std::string& path, uint64_t length, uint32_t* out) {
    // The register starts at all ones, is carried from piece to piece and is inverted once at the
    // end, so the 64 KB chunk size does not affect the result.
    std::FILE* f = fs_open_read(path);
    if (!f) return false;
    uint32_t c = 0xFFFFFFFFu;
    uint64_t total = 0;
    uint8_t chunk[64 * 1024];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        c = crc32_update(c, chunk, got);
        total += got;
    }
    // fread returns 0 both at the end and on an error, hence the ferror test. Comparing the total
    // with length also rejects a file whose size changed after it was measured; out is then left
    // untouched.
    const bool whole = !std::ferror(f) && total == length;
    std::fclose(f);
    if (whole) *out = ~c;
    return whole;
}

}  // namespace

// The outputs are filled step by step and keep their old values on an early return, so callers
// should initialise them. An empty file reports size 0 and no CRC-32.
const BiosBackend* identify_bios_image(const std::string& path, uint32_t* crc, uint64_t* size) {
    const int64_t length = fs_file_size(path);
    if (length < 0) return nullptr;
    const uint64_t n = static_cast<uint64_t>(length);
    if (size) *size = n;
    if (n == 0) return nullptr;
    if (!size_accepted(n)) {
        // No accepted image has this size, so none can match; the CRC-32 is still what the
        // player is told about the file. A file far beyond any BIOS size is left unread.
        uint32_t c = 0;
        if (crc && n <= kCrcReadLimit && file_crc32(path, n, &c)) *crc = c;
        return nullptr;
    }
    std::vector<uint8_t> image;
    bool longer = false;
    if (!fs_read_file(path, image, static_cast<size_t>(n), nullptr, &longer) || image.size() != n || longer)
        return nullptr;   // a short read counts as unreadable
    const uint32_t c = crc32(image.data(), image.size());
    if (crc) *crc = c;
    for (uint32_t i = 0; i < bios_backend_count(); ++i) {
        const BiosBackend* b = bios_backend_at(i);
        // Both values must agree, and the first registered match wins.
        if (b && b->descriptor && b->descriptor->size == n && b->descriptor->crc32 == c) return b;
    }
    return nullptr;
}

bool verify_bios_image(const std::string& path) {
    // Start at zero because identification may return before setting them; an unreadable file then
    // shows as 0 bytes and CRC32 00000000.
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const BiosBackend* r = identify_bios_image(path, &crc, &size)) return bios_backend_activate(r) != 0;

    // The model is looked up by checksum and size, so the file's name plays no part.
    const char* model = bios_model_name(crc, size);
    if (model && modules_buildable()) {
        // Shown only when no cached module is found, and before the build call, since compiling
        // can keep the player waiting.
        if (!bios_module_cache_path(path, base_dir_utf8))
            startup_notice(StartupNoticeKind::information, "Preparing your BIOS",
                           std::string(model) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.");
        // Zeroed so that the warning below can append it even if the build leaves no text.
        char error[256] = {0};
        if (const BiosBackend* b = bios_module_ensure(path, base_dir_utf8, true, error, sizeof error))
            return bios_backend_activate(b) != 0;
        startup_notice(StartupNoticeKind::warning, "BIOS Not Prepared",
                       std::string("Could not build a backend for this BIOS: ") + error +
                           "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                           "OpenBIOS.");
        // Returning here keeps the mismatch notice from following the build warning.
        return false;
    }
    char text[512];
    // snprintf cuts the text to the buffer and still terminates it, so a long list of accepted
    // images loses its tail. The cast matches %llu on platforms where uint64_t is another type.
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, describe_accepted_bios().c_str());
    startup_notice(StartupNoticeKind::warning, "BIOS Mismatch", text);
    return false;
}

std::string describe_accepted_bios() {
    std::string text;
    for (uint32_t i = 0; i < bios_backend_count(); ++i) {
        const BiosBackend* b = bios_backend_at(i);
        // Bundled images are left out, as the player does not have to supply them.
        if (!b || !b->descriptor || b->descriptor->bundled) continue;
        if (!text.empty()) text += ", ";
        // Appending a null pointer to a string is undefined, so a missing id becomes empty text.
        text += b->descriptor->image_id ? b->descriptor->image_id : "";
        text += " (" + std::to_string(b->descriptor->size / 1024) + " KB)";
    }
    if (modules_buildable()) {
        size_t count = 0;
        const BiosRetailModel* models = bios_retail_models(&count);
        for (size_t i = 0; i < count; ++i) {
            // Skips a model whose name already occurs in the text, which is why the registered
            // backends are listed first. It is a substring test, so a name contained in a longer
            // listed one is skipped too.
            if (text.find(models[i].name) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            // Whole kilobytes: 524288 bytes print as 512 KB.
            text += std::string(models[i].name) + " (" + std::to_string(models[i].size / 1024) +
                    " KB, built on first use)";
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}
