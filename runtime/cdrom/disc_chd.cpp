// CHD images as discs: LBA layout from the track descriptions, and frame reads through a
// one-hunk cache.
#include "runtime/cdrom/disc_chd.h"

#include "runtime/cdrom/chd/chd.h"
#include "runtime/cdrom/disc_image.h"

#include <cstring>
#include <utility>

namespace {

// Turns a CHD's track list into LBA ranges and serves single frames from them. disc_open_chd lays
// the tracks end to end, noting for each range its disc position and its frame position in the
// CHD, then hands the ChdState to the image. chd_disc_read_raw maps an LBA through those ranges to
// a hunk and a slot, decoding only when the hunk differs from the one in hunk_buffer. Reads change
// that shared buffer, so concurrent calls on one ChdState need outside locking.
constexpr uint32_t kFrame = 2448;
constexpr uint32_t kRaw = 2352;
constexpr uint64_t kMaxLba = 0xFFFFFFF0u;

}  // namespace

void disc_chd_free(ChdState* chd) {
    if (!chd) return;
    chd_close(chd->handle);
    delete chd;
}

uint32_t disc_chd_leadout(const ChdState* chd) {
    return chd ? chd->leadout : 0;
}

bool disc_open_chd(DiscImage* img, const std::string& path) {
    if (!img) return false;
    disc_image_release(img);
    ChdFile* handle = chd_open(path, nullptr);
    if (!handle) return false;
    ChdState* st = new ChdState;
    st->handle = handle;

    const ChdHeader& h = chd_get_header(handle);
    std::vector<ChdTrack> meta;
    bool ok = h.hunk_bytes != 0 && h.hunk_bytes % kFrame == 0 && chd_get_tracks(handle, &meta, nullptr) &&
              !meta.empty();
    std::vector<DiscTrack> tracks;
    if (ok) {
        st->hunk_bytes = h.hunk_bytes;
        st->frames_per_hunk = h.hunk_bytes / kFrame;
        st->cached_hunk = -1;
        // S is the next free LBA and V the next frame index in the CHD. They drift apart: an
        // unstored pregap advances only S, and a 1001-frame track moves S by 1001 but V by 1004.
        uint64_t S = 0, V = 0;
        for (const ChdTrack& t : meta) {
            uint64_t data_start = S, l = 0;
            if (t.pregap > 0 && t.pregap_stored) {
                // A stored pregap is already counted in t.frames, so it only moves INDEX 01
                // forward, at most to the track's end.
                l = t.pregap < t.frames ? t.pregap : t.frames;
            } else if (t.pregap > 0) {
                st->ranges.push_back({uint32_t(S), t.pregap, 0, t.type, 0});
                data_start = S + t.pregap;
            }
            if (data_start + t.frames > kMaxLba) { ok = false; break; }
            st->ranges.push_back({uint32_t(data_start), t.frames, V, t.type, 1});
            tracks.push_back({t.number, uint8_t(t.type == CHD_TRACK_AUDIO ? 1 : 0), uint32_t(data_start + l),
                              uint32_t(S)});
            S = data_start + t.frames;
            V += (uint64_t(t.frames) + 3) & ~uint64_t(3);  // each track's frames pad to four
            if (t.number == 99) break;
        }
        st->leadout = uint32_t(S);
    }
    if (!ok || tracks.empty()) {
        disc_chd_free(st);
        return false;
    }
    st->hunk_buffer.assign(st->hunk_bytes, 0);
    img->tracks = std::move(tracks);
    img->chd = st;
    img->path = path;
    img->is_open = 1;
    return true;
}

bool chd_disc_read_raw(ChdState* chd, uint32_t lba, uint8_t* out, uint32_t* track_type) {
    if (!chd || !out) return false;
    const ChdRange* r = nullptr;
    for (const ChdRange& c : chd->ranges)
        if (lba >= c.first_lba && lba - c.first_lba < c.count) { r = &c; break; }
    if (!r) return false;
    if (track_type) *track_type = r->track_type;
    if (!r->has_data) {
        std::memset(out, 0, kRaw);
        return true;
    }
    if (chd->frames_per_hunk == 0) return false;
    // With 8 frames per hunk, frame 20 is slot 4 of hunk 2, at byte 9792 of the buffer.
    uint64_t frame = r->frame_offset + (lba - r->first_lba);
    uint64_t hunk = frame / chd->frames_per_hunk;
    uint64_t slot = frame % chd->frames_per_hunk;
    if (hunk > 0x7FFFFFFF) return false;
    if (slot * kFrame + kRaw > chd->hunk_buffer.size()) return false;
    if (int64_t(hunk) != chd->cached_hunk) {
        if (!chd_read(chd->handle, uint32_t(hunk), chd->hunk_buffer.data(), nullptr)) {
            // A failed decode may have overwritten part of the buffer, so it can no longer pass
            // for the previous hunk.
            chd->cached_hunk = -1;
            return false;
        }
        chd->cached_hunk = int32_t(hunk);
    }
    std::memcpy(out, chd->hunk_buffer.data() + slot * kFrame, kRaw);
    if (r->track_type == CHD_TRACK_AUDIO)
        for (uint32_t i = 0; i < kRaw; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}
