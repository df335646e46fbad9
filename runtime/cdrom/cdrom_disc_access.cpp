/*
 * Opens and frees disc images and answers sector and track questions about them, letting a table
 * of hooks, cdrom_derived_ops, override or extend what the image says. Sector reads ask the hooks
 * first, fall back to the image and then apply patches. Track questions come in two layers: the
 * raw functions describe the image plus an optional appended track, and the toc functions use a
 * replacement track table when there is one and otherwise defer to the raw layer. The hook table
 * is shared by all images, so changing it affects every open disc.
 */
#include "runtime/cdrom/cdrom_disc_access.h"

#include <new>

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"

namespace {
// The answers with no derived disc: no sector of its own, nothing patched, no appended data and
// no replacement track table.
int no_derived_sector(int32_t, int, uint8_t*, uint32_t) { return 0; }
int no_patch(int32_t, int, uint8_t*, uint32_t) { return 0; }
// Not reached from this file while the default table is in place: cdrom_disc_read_raw_any calls
// the hook only when track_count is not 0.
int no_raw_sector(int32_t, uint8_t*, uint32_t, int32_t*) { return 0; }
uint32_t same_limit(uint32_t n) { return n; }
uint32_t no_appended_start() { return 0; }
uint32_t no_track_table() { return 0; }
uint32_t no_track_info(uint32_t) { return 0; }
}  // namespace

// The hooks are called without a null test, so a table put here must have a function in every
// entry.
CdromDerivedDiscOps cdrom_derived_ops = {no_derived_sector, no_patch,        no_raw_sector, same_limit,
                                         no_appended_start, no_track_table, no_track_info};

void cdrom_derived_ops_default() {
    cdrom_derived_ops = CdromDerivedDiscOps{no_derived_sector, no_patch,        no_raw_sector, same_limit,
                                            no_appended_start, no_track_table, no_track_info};
}

// The caller owns the returned image and gives it back through cdrom_disc_free. Null covers a
// missing or empty path, no memory and an image that could not be opened.
DiscImage* cdrom_disc_open(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    DiscImage* img = new (std::nothrow) DiscImage;
    if (img == nullptr) return nullptr;
    disc_image_init(img);
    bool ok = false;
    try {
        ok = disc_image_open(img, path);
    } catch (...) {
        // An exception is turned into an ordinary failure, so the cleanup below still runs and the
        // image is not leaked.
        ok = false;
    }
    if (!ok) {
        disc_image_close(img);
        delete img;
        return nullptr;
    }
    return img;
}

void cdrom_disc_free(DiscImage* img) {
    if (img == nullptr) return;
    disc_image_release(img);
    disc_image_close(img);
    delete img;
}

// Cooked or raw sector: the derived disc first, then the image; the mod patches always.
static int read_sector(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length, int raw) {
    // The buffer must hold a whole sector, 2352 bytes raw or 2048 cooked; a shorter one is refused
    // before anything is written.
    const uint32_t need = raw ? 2352u : 2048u;
    if (img == nullptr || out == nullptr || length < need || lba < 0) return 0;
    if (cdrom_derived_ops.read_sector(lba, raw, out, length) == 0) {
        bool ok = raw ? disc_image_read_2352(img, uint32_t(lba), out) : disc_image_read_2048(img, uint32_t(lba), out);
        if (!ok) return 0;
    }
    // Runs after either source has filled the buffer, as it changes bytes already there. It is
    // given need, not length, so it sees just the sector even in a larger buffer.
    cdrom_derived_ops.patch(lba, raw, out, need);
    return 1;
}

int cdrom_disc_read_2048(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length) {
    return read_sector(img, lba, out, length, 0);
}

int cdrom_disc_read_2352(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length) {
    return read_sector(img, lba, out, length, 1);
}

// Without a replacement track table this is a plain raw read. With one, the hook decides: 1 means
// it filled out itself, 2 means the image sector it stored in mapped is to be read instead, and
// other results fail.
int cdrom_disc_read_raw_any(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length) {
    if (img == nullptr || out == nullptr || length < 2352 || lba < 0) return 0;
    if (cdrom_derived_ops.track_count() == 0) return cdrom_disc_read_2352(img, lba, out, length);
    // Starting at -1 makes a result of 2 fail if the hook left the mapping unset.
    int32_t mapped = -1;
    int r = cdrom_derived_ops.raw_sector(lba, out, length, &mapped);
    if (r == 1) return 1;
    if (r == 2 && mapped >= 0) return disc_image_read_2352(img, uint32_t(mapped), out) ? 1 : 0;
    return 0;
}

uint32_t cdrom_disc_track_count_raw(const DiscImage* img) {
    if (img == nullptr) return 1;
    return disc_image_track_count(img) + (cdrom_derived_ops.appended_start() != 0 ? 1 : 0);
}

// A replacement table answers before img is looked at, so the toc functions work with a null image
// then.
uint32_t cdrom_disc_track_count_toc(const DiscImage* img) {
    uint32_t n = cdrom_derived_ops.track_count();
    if (n != 0) return n;
    return cdrom_disc_track_count_raw(img);
}

// The appended track's start when the track is the one after the image's tracks.
static bool appended_track(const DiscImage* img, uint32_t track, uint32_t* start) {
    // A start of 0 means there is no appended track. For an image with 2 tracks and a nonzero
    // start, only track 3 matches. start is written only on true, so callers must not use it
    // otherwise.
    uint32_t a = cdrom_derived_ops.appended_start();
    if (a == 0 || track != disc_image_track_count(img) + 1) return false;
    *start = a;
    return true;
}

uint32_t cdrom_disc_track_start_raw(const DiscImage* img, uint32_t track) {
    if (img == nullptr) return 0;
    uint32_t a;
    if (appended_track(img, track, &a)) return a;
    return disc_image_track_start(img, track);
}

uint32_t cdrom_disc_track_start2_raw(const DiscImage* img, uint32_t track) {
    if (img == nullptr) return 0;
    uint32_t a;
    if (appended_track(img, track, &a)) return a;
    return disc_image_track_start2(img, track);
}

uint8_t cdrom_disc_track_is_audio_raw(const DiscImage* img, uint32_t track) {
    if (img == nullptr) return 0;
    return disc_image_track_is_audio(img, track);
}

uint32_t cdrom_disc_leadout_raw(const DiscImage* img) {
    if (img == nullptr) return 0;
    // The hook receives the image's lead-out and may return another; the default returns it
    // unchanged.
    return cdrom_derived_ops.sector_limit(disc_image_leadout(img));
}

uint32_t cdrom_disc_track_start_toc(const DiscImage* img, uint32_t track) {
    if (cdrom_derived_ops.track_count() != 0) return cdrom_derived_ops.track_info(track);
    return cdrom_disc_track_start_raw(img, track);
}

uint32_t cdrom_disc_track_start2_toc(const DiscImage* img, uint32_t track) {
    if (cdrom_derived_ops.track_count() != 0) return cdrom_derived_ops.track_info(track);
    return cdrom_disc_track_start2_raw(img, track);
}

uint8_t cdrom_disc_track_is_audio(const DiscImage* img, uint32_t track) {
    uint32_t n = cdrom_derived_ops.track_count();
    // Under a replacement table track 1 is data and the rest are audio: with n = 3, tracks 2 and 3
    // give 1, while 0, 1 and 4 give 0.
    if (n != 0) return track >= 2 && track <= n ? 1 : 0;
    return cdrom_disc_track_is_audio_raw(img, track);
}

uint32_t cdrom_disc_leadout_toc(const DiscImage* img) {
    // Track number 0 asks the replacement table for its lead-out.
    if (cdrom_derived_ops.track_count() != 0) return cdrom_derived_ops.track_info(0);
    return cdrom_disc_leadout_raw(img);
}
