/*
 * Changes what the drive reads by three routes that share the state in mod_runtime(). Sectors just
 * read go through disc_patch_sector, which runs patch_pass once or twice. Plug-ins add data
 * extents and track extents while plugin_activation_open is set, and the query functions answer
 * from those lists once the service is on. Extents hold pointers into resource bytes rather than
 * copies, so that memory must outlive them. In both lists an extent starts where the previous one
 * ends, and the size and limit answers rely on this.
 */
#include "mods/derived_disc.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_runtime.h"
#include "runtime/cdrom/disc_image.h"

using namespace TanveliskV4;

namespace {

// A raw frame less its 16 bytes of sync and header: an 8-byte subheader first, then the data.
constexpr uint32_t kStoredSector = 2336;
constexpr uint32_t kRawSector = 2352;
// A disc has at most 99 tracks, and track 1 stays the data track.
constexpr uint32_t kMaxTracks = 98;
// Exclusive end of appended data: the last sector, 449849, becomes 449849 + 150 = 449999 frames,
// or 99:59:74, the highest time two BCD digits a field can hold.
constexpr uint64_t kAppendLimit = 449850;
// One lower than the data limit because the end of the track table is itself reported as the
// lead-out address and must still fit 99:59:74.
constexpr uint64_t kTrackLimit = 449849;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The disc the drive mounts: the derived disc when there is one, else the stock disc.
std::string mounted_path(const ModRuntime& rt) {
    return (rt.derived_disc_path.empty() ? rt.stock_disc_path : rt.derived_disc_path).string();
}

// Closes the image on each way out of a scope, early returns and exceptions included.
struct OpenDisc {
    DiscImage img;
    OpenDisc() { disc_image_init(&img); }
    ~OpenDisc() { disc_image_close(&img); }
};

// One pass over a sector of `length` bytes: guarded patches, then overlays. False when a guard
// failed (the sector is left as it was read).
bool patch_pass(ModRuntime& rt, uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
    const ModSectorIndex& patches = raw ? rt.raw_patch_index : rt.user_patch_index;
    const ModSectorIndex& overlays = raw ? rt.raw_overlay_index : rt.user_overlay_index;
    const auto pit = patches.find(lba);
    const auto oit = overlays.find(lba);
    if (pit == patches.end() && oit == overlays.end()) return true;
    // Plan addresses are byte offsets into the disc seen as sectors of this length, so they differ
    // between raw and user targets: user LBA 16 covers 32768 up to 34816.
    const uint64_t start = uint64_t(lba) * length, end = start + length;
    const uint32_t target = raw ? MOD_TARGET_DISC_RAW : MOD_TARGET_DISC_USER;
    const ModResolution& plan = rt.active_plan;
    if (pit != patches.end()) {
        // A patch must lie wholly within this sector or it is skipped. Testing the address against
        // end first keeps the subtraction from wrapping.
        auto inside = [&](const ModPlanPatch& p) {
            return p.target == target && start <= p.address && p.address <= end && p.expected.size() <= end - p.address;
        };
        // All guards are compared before the first write. A late failure therefore leaves no
        // half-patched sector, and patches that overlap are each checked against the bytes as they
        // came in.
        for (size_t i : pit->second) {
            if (i >= plan.patches.size() || !inside(plan.patches[i])) continue;
            const ModPlanPatch& p = plan.patches[i];
            const size_t at = size_t(p.address - start);
            if (std::memcmp(buffer + at, p.expected.data(), p.expected.size()) != 0) {
                std::fprintf(stderr,
                             "tanvelisk: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, at);
                rt.disc_overlay_disabled = true;
                return false;
            }
        }
        for (size_t i : pit->second) {
            if (i >= plan.patches.size() || !inside(plan.patches[i])) continue;
            const ModPlanPatch& p = plan.patches[i];
            const size_t at = size_t(p.address - start), room = p.expected.size();
            // Without sparse writes the replacement goes in whole; it may be shorter than the
            // expected bytes, and a longer one is skipped. Sparse writes touch just their own
            // ranges inside the guarded span.
            if (p.sparse.empty()) {
                if (p.replacement.size() <= room) std::memcpy(buffer + at, p.replacement.data(), p.replacement.size());
                continue;
            }
            for (const ModPlanSparseWrite& f : p.sparse)
                if (f.offset <= room && f.bytes.size() <= room - f.offset)
                    std::memcpy(buffer + at + f.offset, f.bytes.data(), f.bytes.size());
        }
    }
    // Overlays have no guard and come after the patches, so they win where both touch a byte. Each
    // is clipped to the sector: for user LBA 16, an overlay at 34000 of 2000 bytes puts its first
    // 816 bytes at buffer offset 1232.
    if (oit != overlays.end()) {
        for (size_t i : oit->second) {
            if (i >= plan.overlays.size()) continue;
            const ModPlanOverlay& o = plan.overlays[i];
            const uint64_t o_end = o.offset + o.payload.size();
            const uint64_t from = o.offset > start ? o.offset : start;
            const uint64_t to = o_end < end ? o_end : end;
            // An end below the offset means the 64-bit sum wrapped.
            if (o_end < o.offset || from >= to) continue;
            std::memcpy(buffer + (from - start), o.payload.data() + (from - o.offset), size_t(to - from));
        }
    }
    return true;
}

// The first track extent holding lba, or null.
const DerivedTrackExtent* track_extent_at(const ModRuntime& rt, uint32_t lba) {
    // Subtracting after the lower-bound test avoids a start + count sum that could overflow.
    for (const DerivedTrackExtent& e : rt.track_extents)
        if (lba >= e.start_lba && lba - e.start_lba < e.sector_count) return &e;
    return nullptr;
}

// Turns one request into a track extent: resource frames are served from memory, while an image
// track gets a null data pointer and its first image LBA. The count is written after the append
// succeeds.
bool append_track_spec(ModRuntime& rt, const DerivedTrackSpec& spec, uint32_t* start, int32_t* count) {
    if (spec.resource) {
        if (spec.source_track != 0 || spec.sector_count == 0 || spec.offset < 0) return false;
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        if (!mod_plugin_resource_find(spec.resource, &data, &size)) return false;
        // The offset is known not to be negative here, so the cast keeps its value and the 64-bit
        // sum can't wrap.
        const uint64_t need = uint64_t(spec.offset) + uint64_t(spec.sector_count) * kRawSector;
        if (size < need) return false;
        if (!derived_disc_track_append(spec.sector_count, 0, data + spec.offset, start)) return false;
        *count = int32_t(spec.sector_count);
        return true;
    }
    if (spec.offset != 0 || spec.sector_count != 0 || spec.source_track < 1) return false;
    const std::string path = mounted_path(rt);
    if (path.empty()) return false;
    OpenDisc disc;
    if (!disc_image_open(&disc.img, path)) return false;
    const uint32_t track = uint32_t(spec.source_track), tracks = disc_image_track_count(&disc.img);
    if (track > tracks || !disc_image_track_is_audio(&disc.img, track)) return false;
    const uint32_t first = disc_image_track_start(&disc.img, track);
    // The last track has no successor to end it, so it runs to the lead-out.
    const uint32_t last = track == tracks ? disc_image_leadout(&disc.img) : disc_image_track_start2(&disc.img, track + 1);
    if (last <= first) return false;
    if (!derived_disc_track_append(last - first, int32_t(first), nullptr, start)) return false;
    *count = int32_t(last - first);
    return true;
}

}  // namespace

void derived_disc_service_enable() { mod_runtime().disc_service_on = true; }

std::string mod_session_disc_path() { return mod_runtime().derived_disc_path.string(); }

void disc_patch_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready || length == 0 || buffer == nullptr || rt.disc_overlay_disabled) return;
    for (;;) {
        // Decided before the raw pass, so a raw patch to the mode or submode byte doesn't change
        // which passes run. Byte 15 is the mode, and bit 0x20 of byte 18 marks Form 2, which has
        // no 2,048-byte user area.
        const bool user_pass = raw == 1 && length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
        if (!patch_pass(rt, lba, raw == 1, buffer, length)) return;
        if (!user_pass || rt.disc_overlay_disabled) return;
        // Skips 12 bytes of sync, 4 of header and 8 of subheader. Clearing raw ends the loop after
        // the second turn, whose guards see bytes the raw pass may have changed.
        buffer += 24;
        length = 2048;
        raw = 0;
    }
}

int derived_disc_read(int32_t lba, int raw, uint8_t* buffer, uint32_t length) {
    if (lba >= 0 && mod_runtime().disc_service_on) disc_patch_sector(uint32_t(lba), raw, buffer, length);
    return 0;
}

// Serves a sector from the appended extents. Stored sectors lack sync and header, so a raw read
// rebuilds them, while a user read skips the 8 subheader bytes.
int derived_disc_read_sector(int32_t lba, int raw, uint8_t* out, uint32_t capacity) {
    const ModRuntime& rt = mod_runtime();
    if (out == nullptr || lba < 0 || capacity < (raw ? kRawSector : 2048u) || !rt.disc_service_on ||
        rt.data_extents.empty() || rt.appended_track_start == 0)
        return 0;
    const uint32_t at = uint32_t(lba);
    for (const DerivedDiscExtent& e : rt.data_extents) {
        if (at < e.start_lba || at - e.start_lba >= e.sector_count) continue;
        const uint8_t* stored = e.data + size_t(at - e.start_lba) * kStoredSector;
        if (!raw) {
            std::memcpy(out, stored + 8, 2048);
            return 1;
        }
        // Header times count from 150 frames before LBA 0: LBA 200000 gives 200150 frames, or
        // 44:28:50, written as 0x44 0x28 0x50.
        const uint32_t msf = at + 150;
        out[0] = 0x00;
        std::memset(out + 1, 0xFF, 10);
        out[11] = 0x00;
        out[12] = bcd(msf / 4500);
        out[13] = bcd((msf / 75) % 60);
        out[14] = bcd(msf % 75);
        out[15] = 2;
        std::memcpy(out + 16, stored, kStoredSector);
        return 1;
    }
    return 0;
}

uint32_t derived_disc_size() {
    const ModRuntime& rt = mod_runtime();
    return rt.disc_service_on && !rt.data_extents.empty() ? rt.appended_track_start : 0;
}

uint32_t derived_disc_sector_limit(uint32_t n) {
    const ModRuntime& rt = mod_runtime();
    if (!rt.disc_service_on || rt.data_extents.empty() || rt.appended_track_start == 0) return n;
    const DerivedDiscExtent& last = rt.data_extents.back();
    // Extents are contiguous, so the end of the last one is the end of all appended data.
    const uint32_t end = last.start_lba + last.sector_count;
    return end > n ? end : n;
}

uint32_t derived_disc_track_count() {
    const ModRuntime& rt = mod_runtime();
    return rt.disc_service_on && !rt.track_extents.empty() ? 1 + uint32_t(rt.track_extents.size()) : 0;
}

uint32_t derived_disc_track_info(uint32_t index) {
    const ModRuntime& rt = mod_runtime();
    if (!rt.disc_service_on || rt.track_extents.empty()) return 0;
    if (index == 0) return rt.track_extents.back().start_lba + rt.track_extents.back().sector_count;
    // Replacement tracks are numbered from 2: with three extents, index 4 gives the third, and 1
    // or 5 gives 0.
    if (index >= 2 && index - 2 < rt.track_extents.size()) return rt.track_extents[index - 2].start_lba;
    return 0;
}

// For an extent without data the offset into the track is kept: if it starts at LBA 150 with
// source_lba 20000, LBA 160 maps to 20010. *mapped_lba is written in that case alone.
int derived_disc_raw_sector(int32_t lba, uint8_t* out, uint32_t capacity, int32_t* mapped_lba) {
    const ModRuntime& rt = mod_runtime();
    if (mapped_lba == nullptr || out == nullptr || capacity < kRawSector || lba < 0 || !rt.disc_service_on ||
        rt.track_extents.empty())
        return 0;
    const DerivedTrackExtent* e = track_extent_at(rt, uint32_t(lba));
    if (e == nullptr) return 0;
    const uint32_t s = uint32_t(lba) - e->start_lba;
    if (e->data) {
        std::memcpy(out, e->data + size_t(s) * kRawSector, kRawSector);
        return 1;
    }
    *mapped_lba = int32_t(s) + e->source_lba;
    return 2;
}

// Looks the name up within the package and feature of current_plugin, so a plug-in can't reach
// another feature's resource. The outputs are cleared first, and the returned pointer refers to
// the plan's media buffer, not to a copy.
bool mod_plugin_resource_find(const char* name, const uint8_t** out_data, uint64_t* out_size) {
    if (out_data) *out_data = nullptr;
    if (out_size) *out_size = 0;
    const ModRuntime& rt = mod_runtime();
    if (name == nullptr || name[0] == '\0' || !out_data || !out_size || rt.current_plugin == nullptr ||
        !rt.active_plan.ok || !rt.plan_ready)
        return false;
    const ModPlanPlugin& plugin = *rt.current_plugin;
    for (const ModPlanResource& r : rt.active_plan.resources) {
        if (r.package_id != plugin.package_id || r.feature_id != plugin.feature_id || r.resource_id != name || !r.media)
            continue;
        *out_data = r.media->data();
        *out_size = r.media->size();
        return true;
    }
    return false;
}

// The first extent starts at the image's lead-out and fixes appended_track_start; later ones
// extend the same track. With a lead-out of 200000, appending 100 sectors and then 50 gives starts
// 200000 and 200100, while the track start stays 200000.
bool derived_disc_append_sectors(const char* resource, uint64_t offset, uint32_t sector_count,
                                 uint32_t* out_start_lba) {
    if (out_start_lba == nullptr) return false;
    *out_start_lba = 0;
    ModRuntime& rt = mod_runtime();
    if (sector_count == 0 || !rt.plugin_activation_open) return false;
    try {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        if (!mod_plugin_resource_find(resource, &data, &size)) return false;
        const uint64_t bytes = uint64_t(sector_count) * kStoredSector;
        // The first test keeps size - offset from wrapping.
        if (offset > size || size - offset < bytes) return false;
        uint32_t start = 0, appended = rt.appended_track_start;
        if (rt.data_extents.empty()) {
            const std::string path = mounted_path(rt);
            if (path.empty()) return false;
            OpenDisc disc;
            // With 99 tracks there is no number left for the appended one. Later extents need no
            // such test, as they add no track.
            if (!disc_image_open(&disc.img, path) || disc_image_track_count(&disc.img) >= 99) return false;
            start = disc_image_leadout(&disc.img);
            if (start == 0) return false;
            appended = start;
        } else {
            start = rt.data_extents.back().start_lba + rt.data_extents.back().sector_count;
        }
        if (uint64_t(start) + sector_count > kAppendLimit) return false;
        const uint8_t* stored = data + offset;
        for (uint32_t s = 0; s < sector_count; ++s) {
            const uint8_t* sector = stored + size_t(s) * kStoredSector;
            // Mode 2 stores the 4-byte subheader twice, so unequal copies show that the resource
            // isn't laid out as 2,336-byte sectors.
            if (std::memcmp(sector, sector + 4, 4) != 0) return false;
        }
        // The push comes first: if it throws, appended_track_start is still unchanged.
        rt.data_extents.push_back({start, sector_count, stored});
        rt.appended_track_start = appended;
        *out_start_lba = start;
        return true;
    } catch (...) {
        // Exceptions end here as a plain refusal, with the start still 0.
        return false;
    }
}

// Places a track right behind the previous one: 1000 sectors from 150 put the next start at 1150.
// source_lba matters when data is null; otherwise data must hold sector_count frames of 2,352
// bytes, which is the caller's duty to check.
bool derived_disc_track_append(uint32_t sector_count, int32_t source_lba, const uint8_t* data,
                               uint32_t* out_start_lba) {
    if (out_start_lba == nullptr) return false;
    *out_start_lba = 0;
    ModRuntime& rt = mod_runtime();
    if (sector_count == 0 || !rt.plugin_activation_open || rt.track_extents.size() >= kMaxTracks) return false;
    const uint32_t start =
        rt.track_extents.empty() ? 150 : rt.track_extents.back().start_lba + rt.track_extents.back().sector_count;
    if (uint64_t(start) + sector_count > kTrackLimit) return false;
    rt.track_extents.push_back({start, sector_count, source_lba, data});
    *out_start_lba = start;
    return true;
}

bool derived_disc_set_tracks(const DerivedTrackSpec* specs, uint32_t count, uint32_t* out_start_lbas,
                             int32_t* out_sector_counts) {
    // Comes before the clearing because count sets how many elements are zeroed; a refusal here
    // leaves the output arrays untouched.
    if (count < 1 || count > kMaxTracks || out_start_lbas == nullptr || out_sector_counts == nullptr) return false;
    std::memset(out_start_lbas, 0, sizeof(uint32_t) * count);
    std::memset(out_sector_counts, 0, sizeof(int32_t) * count);
    ModRuntime& rt = mod_runtime();
    if (specs == nullptr || !rt.plugin_activation_open || rt.track_extents.size() + count > kMaxTracks) return false;
    // Marks where this call's tracks begin, so a failure part-way drops those and keeps the ones
    // from earlier calls.
    const size_t before = rt.track_extents.size();
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = append_track_spec(rt, specs[i], &out_start_lbas[i], &out_sector_counts[i]);
    } catch (...) {
        ok = false;
    }
    if (ok) return true;
    rt.track_extents.resize(before);
    // Entries already filled for tracks that were just dropped go back to zero.
    std::memset(out_start_lbas, 0, sizeof(uint32_t) * count);
    std::memset(out_sector_counts, 0, sizeof(int32_t) * count);
    return false;
}
