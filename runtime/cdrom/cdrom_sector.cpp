// One sector of a read: data into the next sector slot, or XA-ADPCM audio to the sound chip's
// CD audio input; and CD audio playback with its report interrupts.
#include "runtime/cdrom/cdrom_sector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/cdrom_xa.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/devices/spu_mix.h"

// Fixed work buffers: sector delivery never allocates.
static uint8_t raw_frame[2352];
static uint8_t user_data[2048];
static AudioFrame xa_decoded[XA_MAX_DECODED];
static AudioFrame xa_output[XA_MAX_OUTPUT];
static AudioFrame cdda_frames[588];

void cdrom_xa_reset() {
    CdromState& c = g_cdrom;
    for (int32_t& h : c.xa_history) h = 0;
    // The cleared active flag alone makes the next XA sector restart the decoder, whatever key it
    // carries.
    c.xa_stream_key[0] = c.xa_stream_key[1] = c.xa_stream_key[2] = 255;
    c.xa_stream_active = 0;
}

// Decodes one XA audio sector of 4-bit samples and hands it to the CD audio input; returns the
// frames pushed.
static uint32_t xa_play_sector(const uint8_t sub[4], int32_t lba) {
    CdromState& c = g_cdrom;
    // ADPCM predicts each sample from the ones before it, so history left by another stream would
    // distort the first samples. The submode sub[2] is not part of the key: its flags can change
    // from sector to sector within one stream.
    if (!c.xa_stream_active || c.xa_stream_key[0] != sub[0] || c.xa_stream_key[1] != sub[1] ||
        c.xa_stream_key[2] != sub[3]) {
        for (int32_t& h : c.xa_history) h = 0;
        c.xa_stream_key[0] = sub[0];
        c.xa_stream_key[1] = sub[1];
        c.xa_stream_key[2] = sub[3];
        c.xa_stream_active = 1;
    }
    const bool stereo = (sub[3] & 1) != 0;
    // Coding bit 0 selects stereo and bits 2-3 the rate: 0x01 is stereo at 37,800 Hz, 0x04 is mono
    // at 18,900 Hz. The caller lets only rate codes 0 and 1 through.
    const uint32_t rate = ((sub[3] >> 2) & 3) == 0 ? 37800 : 18900;
    const uint32_t n = xa_decode_sector(raw_frame, stereo, c.xa_history, xa_decoded);
    xa_report_silence(xa_decoded, n, lba, false);
    const uint32_t out = xa_resample(xa_decoded, n, rate, xa_output, XA_MAX_OUTPUT);
    cd_volume_apply(xa_output, out, c.cd_volume_applied);
    cd_audio_push(xa_output, int32_t(out));
    xa_report_silence(xa_output, out, lba, true);
    return out;
}

// Reads the sector, plays it if it is wanted XA audio, handles the end-of-file mark, and then
// stores it in a slot unless it is withheld. A sector that cannot be read still counts as
// delivered data, filled with zeros.
bool cdrom_read_sector(int32_t m, int32_t s, int32_t f) {
    CdromState& c = g_cdrom;
    const int32_t lba = cd_msf_to_lba(m, s, f);
    uint8_t have_raw = 0, raw_mode = 0;
    uint8_t sub[4] = {0, 0, 0, 0};
    // The raw frame is tried first because only it carries the mode byte and the XA subheader.
    // With the 2048-byte fallback sub stays zero, so neither XA audio nor an end of file is ever
    // recognised.
    if (c.disc != nullptr && cdrom_disc_read_2352(c.disc, lba, raw_frame, sizeof raw_frame)) {
        have_raw = 1;
        raw_mode = raw_frame[15];
        // Mode 1 frames carry their user data right after the header; Mode 2 after the subheader.
        std::memcpy(user_data, raw_frame + (raw_mode == 1 ? 16 : 24), 2048);
        if (raw_mode == 2) std::memcpy(sub, raw_frame + 16, 4);
    } else if (c.disc == nullptr || !cdrom_disc_read_2048(c.disc, lba, user_data, sizeof user_data)) {
        std::memset(user_data, 0, sizeof user_data);
    }
    const uint8_t file = sub[0], channel = sub[1], submode = sub[2], coding = sub[3];
    const bool filter_on = (c.mode & CD_MODE_XA_FILTER) != 0;
    const bool filter_match = file == c.filter_file && channel == c.filter_channel;
    // Submode bit 0x04 marks audio and 0x40 real-time; both must be set, and only Mode 2 frames
    // have a subheader.
    const bool xa_audio = raw_mode == 2 && (submode & 0x44) == 0x44;

    bool decoded = false;
    if (xa_audio && (c.mode & CD_MODE_XA_ADPCM) && !c.muted) {
        const uint32_t key = coding | uint32_t(channel) << 8 | uint32_t(file) << 16;
        // With the filter on, audio of another file or channel is traced but not decoded, so
        // interleaved streams do not disturb the decoder history.
        if (filter_on && !filter_match) {
            cdrom_trace_push('a', 0, key, 0);
        } else if (((coding >> 4) & 3) == 0 && ((coding >> 2) & 3) <= 1) {
            const uint32_t out = xa_play_sector(sub, lba);
            decoded = true;
            cdrom_trace_push('A', 0, ((out / 32) & 0xFF) | uint32_t(coding) << 8 | uint32_t(channel) << 16 | uint32_t(file) << 24, 0);
        } else {
            cdrom_trace_push('X', 0, key, 0);
        }
    }

    // End of file (0x80) on an audio sector (0x04) that passes the filter. The stop affects
    // further reading only; this sector is still stored or withheld below.
    if ((submode & 0x84) == 0x84 && (!filter_on || filter_match)) {
        c.xa_eof_pending = 1;
        if (c.mode & CD_MODE_AUTOPAUSE) cdrom_stop_read();
    }

    // Decoded audio never reaches a slot. With the filter on, XA audio is withheld even if it was
    // not decoded, for example when it did not match or ADPCM is off; with the filter off,
    // undecoded audio is delivered as data.
    const bool withheld = decoded || (xa_audio && filter_on);
    if (!withheld) {
        // The ring wraps from slot 7 to slot 0. write_slot moves only after the slot is filled, so
        // it always names the newest complete sector.
        const uint32_t slot_index = (c.write_slot + 1) % CD_SLOTS;
        SectorSlot& slot = c.slots[slot_index];
        // A slot still holding unread bytes is overwritten rather than waited for; the counter
        // records the loss.
        if (slot.sector_size > 0 && slot.sector_read_pos < slot.sector_size) c.ring_dropped += 1;
        std::memset(slot.data, 0, sizeof slot.data);
        if ((c.mode & CD_MODE_WHOLE_SECTOR) && have_raw) {
            // Skips the 12 sync bytes: 2352 - 12 = 2340, exactly one slot.
            std::memcpy(slot.data, raw_frame + 12, CD_SLOT_BYTES);
            slot.sector_size = CD_SLOT_BYTES;
        } else if (c.mode & CD_MODE_WHOLE_SECTOR) {
            // An image without raw sectors: a header for the requested position, Mode 2.
            slot.data[0] = cd_bin_to_bcd(uint32_t(std::max(m, 0)));
            slot.data[1] = cd_bin_to_bcd(uint32_t(std::max(s, 0)));
            slot.data[2] = cd_bin_to_bcd(uint32_t(std::max(f, 0)));
            slot.data[3] = 0x02;
            // The 4 header bytes and 8 subheader bytes, left zero, come before the data, hence a
            // size of 12 + 2048 = 2060.
            std::memcpy(slot.data + 12, user_data, 2048);
            slot.sector_size = 2060;
        } else {
            std::memcpy(slot.data, user_data, 2048);
            slot.sector_size = 2048;
        }
        slot.sector_read_pos = 0;
        c.write_slot = slot_index;
        std::memcpy(c.last_sector_data, slot.data, CD_SLOT_BYTES);
        cdrom_burst_extend();
        c.last.size = slot.sector_size;
    } else {
        // The diagnostics copy still shows a withheld sector: its user data, padded with zeros to
        // the slot size.
        std::memcpy(c.last_sector_data, user_data, 2048);
        std::memset(c.last_sector_data + 2048, 0, CD_SLOT_BYTES - 2048);
        c.last.size = 2048;
    }

    c.last.lba = lba;
    c.last.frame = current_frame();
    c.last.mode = c.mode;
    c.last.have_raw = have_raw;
    c.last.raw_mode = raw_mode;
    c.last.xa_file = file;
    c.last.xa_channel = channel;
    c.last.xa_submode = submode;
    c.last.xa_coding = coding;
    cdrom_sector_history_push(c.last_sector_data, c.last.size, withheld ? 0 : 1, decoded ? 1 : 0);
    cdrom_trace_push('S', 0, uint32_t(lba), 0);
    if (withheld)
        cdrom_trace_push('s', 0, coding | uint32_t(submode) << 8 | uint32_t(channel) << 16 | uint32_t(file) << 24, 0);
    return !withheld;
}

// INT4 must not overwrite an unacknowledged interrupt, so it stays owed until a later call finds
// irq_flag at 0. Clearing the pending flag first makes sure it is sent once.
void cdrom_play_end_irq() {
    CdromState& c = g_cdrom;
    if (!c.play_end_pending || c.irq_flag != 0) return;
    c.play_end_pending = 0;
    cd_respond_stat(4, c.stat);
}

// The report of the sector about to play: every tenth frame of a second, absolute and
// relative times in turn, with the peak of the left channel.
static void cdda_report() {
    CdromState& c = g_cdrom;
    // Absolute disc time runs 150 frames ahead of the LBA. At LBA 0 the frame is 0 and the report
    // gives absolute time 00:02:00; at LBA 10 the frame is 10 and the report is relative.
    const int32_t a = std::max(c.play_lba + 150, 0);
    const int32_t frame = a % 75;
    if ((c.mode & CD_MODE_REPORT) == 0 || c.irq_flag != 0 || frame % 10 != 0) return;
    const int32_t s = int32_t(cdrom_disc_track_start_toc(c.disc, uint32_t(std::max(c.play_track, 0))));
    uint8_t r[8];
    r[0] = c.stat;
    r[1] = cd_bin_to_bcd(uint32_t(std::max(c.play_track, 0)));
    // The index is 0 before the track's INDEX 01, where the relative time, taken as a distance,
    // counts down to the start.
    r[2] = c.play_lba >= s ? 1 : 0;
    if ((frame / 10) & 1) {
        cd_time_to_bcd(std::abs(c.play_lba - s), r + 3);
        // Bit 7 of the seconds byte tells the guest that the time is relative.
        r[4] |= 0x80;
    } else {
        cd_time_to_bcd(a, r + 3);
    }
    int32_t peak = 0;
    for (const AudioFrame& fr : cdda_frames) peak = std::max(peak, std::abs(int32_t(fr.left)));
    // A sample of -32768 has magnitude 32768, which is clipped to fit 15 bits.
    peak = std::min(peak, 0x7FFF);
    r[6] = uint8_t(peak);
    r[7] = uint8_t(peak >> 8);
    cd_respond(1, r, 8);
}

// After a sector: the play goes on in the track, moves into the next audio track, or ends.
static void cdda_track_end() {
    CdromState& c = g_cdrom;
    const uint32_t count = cdrom_disc_track_count_toc(c.disc);
    bool goes_on;
    // A track ends where the next one's region starts; the last track, or an unknown one, ends at
    // the lead-out. A boundary of 0 counts as the end.
    if (c.disc != nullptr && c.play_track > 0 && uint32_t(c.play_track) < count) {
        const uint32_t next = cdrom_disc_track_start2_toc(c.disc, uint32_t(c.play_track) + 1);
        goes_on = next != 0 && uint32_t(std::max(c.play_lba, 0)) < next;
    } else {
        const uint32_t lead = cdrom_disc_leadout_toc(c.disc);
        goes_on = lead != 0 && uint32_t(std::max(c.play_lba, 0)) < lead;
    }
    if (goes_on) return;
    // Playback crosses into the next track only without autopause and only if that track is audio;
    // play_lba already points at its first sector.
    if ((c.mode & CD_MODE_AUTOPAUSE) || c.play_track <= 0 || uint32_t(c.play_track) >= count ||
        !cdrom_disc_track_is_audio(c.disc, uint32_t(c.play_track) + 1)) {
        c.playing = 0;
        c.play_track = 0;
        c.play_countdown = 0;
        c.stat &= uint8_t(~CD_STAT_PLAYING);
        c.play_end_pending = 1;
        cdrom_play_end_irq();
    } else {
        c.play_track += 1;
    }
}

// Counts down to the next sector and plays all that have come due, at most 16 per call.
void cdrom_cdda_step(uint32_t elapsed) {
    CdromState& c = g_cdrom;
    const int64_t old = c.play_countdown;
    c.play_countdown = int32_t(std::max<int64_t>(old - elapsed, INT32_MIN));
    if (int64_t(elapsed) < old) return;
    for (int k = 0; k < 16 && c.playing && c.play_countdown < 1; ++k) {
        if (cdrom_disc_read_raw_any(c.disc, c.play_lba, raw_frame, sizeof raw_frame)) {
            for (uint32_t i = 0; i < 588; ++i) {
                const uint8_t* p = raw_frame + i * 4;
                cdda_frames[i].left = int16_t(uint16_t(p[0] | p[1] << 8));
                cdda_frames[i].right = int16_t(uint16_t(p[2] | p[3] << 8));
            }
        } else {
            // An unreadable sector plays as silence, and the position still moves on.
            std::memset(cdda_frames, 0, sizeof cdda_frames);
        }
        // The report comes before muting and volume, so its peak is that of the disc's own
        // samples, and before play_lba advances, so its time belongs to this sector.
        cdda_report();
        if (c.muted) std::memset(cdda_frames, 0, sizeof cdda_frames);
        cd_volume_apply(cdda_frames, 588, c.cd_volume_applied);
        cd_audio_push(cdda_frames, 588);
        c.cdda_sectors += 1;
        cdrom_trace_push('d', 0, uint32_t(c.play_lba), uint8_t(c.play_track));
        // Adding the period keeps the overshoot: a countdown of 1000 with 1500 cycles elapsed
        // becomes -500, then 451084 after one sector.
        c.play_countdown += CD_SECTOR_CYCLES;
        c.play_lba += 1;
        cdda_track_end();
    }
    // After 16 sectors any remaining backlog is dropped, not carried into the next call.
    if (c.playing && c.play_countdown < 1) c.play_countdown = CD_SECTOR_CYCLES;
}
