// The command set: first responses, scheduled second responses and their completion.
#include "runtime/cdrom/cdrom_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/cdrom_sector.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/trace/event_ring.h"

// Carries out the guest's commands and sends their responses. cdrom_execute_command answers at
// once with INT3, or INT5 on an error, and commands that take time also schedule one second
// response. cdrom_finish_pending sends that one when its time has come and the first has been
// acknowledged; a new command before then cancels it. Read commands have no scheduled response:
// cdrom_start_read arms the sector countdown that cdrom_tick runs. The stop helpers leave most of
// the status byte alone, so each command sets its own status bits, and it does so before
// responding, as the response carries a copy.
void cdrom_stop_read() {
    CdromState& c = g_cdrom;
    c.reading = 0;
    c.read_cmd = 0;
    c.read_delay = 0;
    c.next_sector_due = 0;
    c.int1_pending_now = 0;
    c.held_release_due = 0;
    c.timing_held = CD_TIMING_NONE;
}

// Unlike cdrom_stop_read this also clears its status bit, so callers that build a new status do so
// after the call. play_lba keeps its last value.
void cdrom_stop_play() {
    CdromState& c = g_cdrom;
    c.playing = 0;
    c.play_track = 0;
    c.play_countdown = 0;
    c.play_end_pending = 0;
    c.stat &= uint8_t(~CD_STAT_PLAYING);
}

// A divisor of 4 turns 30000 cycles into 7500. Divisor 0 ignores the base and uses a fixed rate,
// CD_FRAME_CYCLES / instant_rate. Nothing gets shorter than 500 cycles: 2048 with a divisor of 8
// would be 256 and becomes 500.
int32_t cdrom_speed_delay(int32_t base) {
    const CdromState& c = g_cdrom;
    int32_t d;
    if (c.active_divisor != 0) d = base / c.active_divisor;
    else d = CD_FRAME_CYCLES / std::max(1, c.instant_rate);
    return std::max(500, d);
}

// Delays that keep real time while an XA stream plays.
static int32_t stream_delay(int32_t base) { return g_cdrom.xa_stream_active ? base : cdrom_speed_delay(base); }

// An open lid counts as no disc, even with an image mounted.
static bool no_disc() { return !cdrom_disc_present(); }

// There is a single slot for a second response; cdrom_execute_command has emptied it before a
// command gets here. A negative delay is taken as 0, since converted to unsigned it would put the
// due time far in the future.
static void schedule_second(uint8_t cmd, int32_t delay) {
    CdromState& c = g_cdrom;
    c.pending_cmd = cmd;
    c.pending_active = 1;
    c.pending_phase = 1;
    c.pending_due = cdrom_now() + uint64_t(std::max(delay, 0));
}

// Adds up the delays that were asked for, not the time that really passed.
static void count_op(uint32_t op, int32_t delay) {
    g_cdrom.op_count[op] += 1;
    g_cdrom.op_cycles[op] += uint64_t(std::max(delay, 0));
}

// Null keeps the present text. The GetID second response copies these bytes when it is sent, so a
// change made while one is scheduled still shows in it.
void cdrom_set_region_string(const char* text) {
    if (text == nullptr) return;
    // The first four bytes, padded with zeros when the text is shorter.
    char r[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && text[i] != '\0'; ++i) r[i] = text[i];
    std::memcpy(g_cdrom.region_text, r, 4);
}

void cdrom_start_read(uint8_t cmd) {
    CdromState& c = g_cdrom;
    cdrom_stop_play();
    // Old sectors are dropped and both slot indexes go back to 0, so nothing from an earlier read
    // can reach the guest as part of this one.
    for (SectorSlot& s : c.slots) {
        s.sector_size = 0;
        s.sector_read_pos = 0;
    }
    c.request &= 0x7F;
    c.read_slot = c.write_slot = 0;
    // An INT1 still held belongs to the previous read and must not be released into the new one.
    c.int1_pending_now = 0;
    c.held_release_due = 0;
    c.timing_held = CD_TIMING_NONE;
    if (c.mode & CD_MODE_XA_ADPCM) {
        cdrom_xa_reset();
        cd_audio_reset();
    }
    c.setloc_pending = 0;
    // The read starts at the Setloc position, not where an earlier read stopped. The pending mark
    // is cleared above because the position is now in use.
    for (int i = 0; i < 3; ++i) c.read_msf[i] = c.seek_msf[i];
    c.read_cmd = cmd;
    // The first sector takes longer than those that follow: two single-speed sector times at
    // single speed, one at double speed.
    int32_t delay = (c.mode & CD_MODE_DOUBLE_SPEED) ? CD_SECTOR_CYCLES : 2 * CD_SECTOR_CYCLES;
    // The same choice as in read_timer: XA streams and reads with a bit of 0x48 set keep real
    // time, other reads take the route's rate or the speed setting.
    if (!c.xa_stream_active && (c.mode & 0x48) == 0) {
        if (cd_route_active()) delay = std::max(500, CD_FRAME_CYCLES / cd_route_rate());
        else delay = cdrom_speed_delay(delay);
    }
    count_op(CD_OP_READ, delay);
    c.read_delay = delay;
    c.hold_accum = 0;
    c.next_sector_due = cdrom_now() + uint64_t(delay);
    c.stream_starts += 1;
    c.reading = 1;
    c.stat |= CD_STAT_READING;
    event_ring_push(9, 18, delay);
}

// Pause's second-response delay, from the position of the read it stops.
static int32_t pause_delay() {
    const CdromState& c = g_cdrom;
    int64_t l;
    // A running read gives its next position; otherwise the status bits show that the drive was at
    // work and the last sector read stands in. An idle drive pauses in 5000 cycles.
    if (c.reading) l = cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    else if (c.stat & (CD_STAT_READING | CD_STAT_PLAYING)) l = c.last.lba;
    else return 5000;
    if (l < 0) l = 0;
    // The delay grows by 42596 cycles per minute of disc: LBA 0 gives 1124584 and LBA 4500 gives
    // 1167180, which single speed doubles to 2334360. The product needs 64 bits, as it passes the
    // 32-bit range well within a normal disc.
    int64_t p = l * 42596 / 4500 + 1124584;
    if ((c.mode & CD_MODE_DOUBLE_SPEED) == 0) p *= 2;
    return int32_t(std::min<int64_t>(p, 0x7FFFFFFF));
}

// Read, seek and play positions are stopped and the XA decoder and CD audio ring emptied.
static void halt_media() {
    cdrom_stop_read();
    cdrom_stop_play();
    cdrom_xa_reset();
    cd_audio_reset();
}

// Plays from the start of the track named in the BCD parameter. Without a parameter, or with track
// 0, it plays from the Setloc position and looks up the track that contains it.
static void cmd_play(const uint8_t* p, int32_t n) {
    CdromState& c = g_cdrom;
    if (no_disc()) {
        cd_respond_stat(5, c.stat | 1);
        return;
    }
    const uint32_t count = cdrom_disc_track_count_toc(c.disc);
    const bool named = n >= 1 && cd_bcd_to_bin(p[0]) != 0;
    uint32_t track = 0;
    int32_t start = 0;
    if (named) {
        track = cd_bcd_to_bin(p[0]);
        start = int32_t(cdrom_disc_track_start_toc(c.disc, track));
    } else {
        int32_t pos = c.setloc_lba != -1 ? c.setloc_lba : cd_msf_to_lba(c.seek_msf[0], c.seek_msf[1], c.seek_msf[2]);
        if (pos < 0) pos = 0;
        start = pos;
        if (count > 0 && uint32_t(pos) >= cdrom_disc_track_start2_toc(c.disc, 1)) {
            // The last track that starts at or before the position wins: with starts at 0, 20000
            // and 45000, position 30000 is in track 2. A position before track 1 leaves track at
            // 0, which the range check below rejects.
            for (uint32_t t = 1; t <= count; ++t)
                if (cdrom_disc_track_start2_toc(c.disc, t) <= uint32_t(pos)) track = t;
        }
    }
    if (track >= 1 && track <= count && cdrom_disc_track_is_audio(c.disc, track)) {
        cdrom_stop_read();
        cd_audio_reset();
        c.play_end_pending = 0;
        c.playing = 1;
        c.play_track = int32_t(track);
        c.play_lba = start;
        c.play_countdown = CD_SECTOR_CYCLES;
    } else if (named) {
        // A named track that is missing or not audio is an error. The function returns before any
        // state changes, so a read under way goes on.
        const uint8_t r[2] = {uint8_t(c.stat | 1), 0x10};
        cd_respond(5, r, 2);
        return;
    } else {
        cdrom_stop_read();
        c.play_end_pending = 0;
    }
    // Clears the status bits 5 and 6 and sets bits 7 and 1: 0x22 becomes 0x82.
    c.stat = uint8_t((c.stat & 0x1D) | 0x82);
    cd_respond_stat(3, c.stat);
}

static void cmd_read(uint8_t cmd) {
    CdromState& c = g_cdrom;
    if (no_disc()) {
        cd_respond_stat(5, c.stat | 1);
        return;
    }
    const int32_t at = cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    // A repeated read command does not disturb a running read unless a new Setloc names a sector
    // other than the next one due. Restarting each time would empty the slots and begin the long
    // first delay again.
    if (!c.reading || (c.setloc_pending == 1 && at != c.setloc_lba)) cdrom_start_read(cmd);
    else c.setloc_pending = 0;
    cd_respond_stat(3, c.stat);
}

static void cmd_setloc(const uint8_t* p, int32_t n) {
    CdromState& c = g_cdrom;
    if (n >= 3) {
        // Taken before the loop below overwrites seek_msf, which serves as the old position when
        // no sector has been read yet.
        const int32_t prev = c.last.lba != -1 ? c.last.lba : cd_msf_to_lba(c.seek_msf[0], c.seek_msf[1], c.seek_msf[2]);
        for (int i = 0; i < 3; ++i) c.seek_msf[i] = cd_bcd_to_bin(p[i]);
        c.setloc_lba = cd_msf_to_lba(c.seek_msf[0], c.seek_msf[1], c.seek_msf[2]);
        c.setloc_pending = 1;
        // Moves of up to 16 sectors are short: from 1000 to 1016 is short, to 1017 long. cmd_seek
        // picks its delay by this.
        c.long_seek = std::abs(int64_t(c.setloc_lba) - prev) > 16 ? 1 : 0;
        cdrom_warm_route_setloc(c.setloc_lba);
    }
    // With fewer than three parameters the position stays as it was, but the command is still
    // answered with INT3.
    cd_respond_stat(3, c.stat);
}

static void cmd_getloc_l() {
    const CdromState& c = g_cdrom;
    const int32_t l = c.last.lba != -1 ? c.last.lba : cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
    uint8_t r[8];
    // The 150 frames taken off by cd_msf_to_lba are put back, so LBA 0 is reported as 00 02 00.
    cd_time_to_bcd(l + 150, r);
    r[3] = c.last.raw_mode != 0 ? c.last.raw_mode : 2;
    r[4] = c.last.xa_file;
    r[5] = c.last.xa_channel;
    r[6] = c.last.xa_submode;
    r[7] = c.last.xa_coding;
    cd_respond(3, r, 8);
}

// Returns track, index, the time within the track and the time on the disc. If track 3 starts at
// 20000 and play_lba is 20150, the track time is 00 02 00 and the disc time 04 30 50.
static void cmd_getloc_p() {
    const CdromState& c = g_cdrom;
    int32_t l, track, s;
    if (c.playing) {
        l = c.play_lba;
        track = c.play_track;
        s = int32_t(cdrom_disc_track_start_toc(c.disc, uint32_t(std::max(track, 0))));
    } else {
        // Without playback the read position is reported as if it lay in a track 1 starting at LBA
        // 0.
        l = cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
        track = 1;
        s = 0;
    }
    uint8_t r[8];
    r[0] = cd_bin_to_bcd(uint32_t(std::max(track, 0)));
    r[1] = 0x01;
    cd_time_to_bcd(l - s, r + 2);
    cd_time_to_bcd(l + 150, r + 5);
    cd_respond(3, r, 8);
}

static void cmd_get_tn() {
    const CdromState& c = g_cdrom;
    uint8_t r[3] = {c.stat, 0x01, 0x01};
    // The last track is at least 1, and the same answer of 1 to 1 is given without an image.
    // Numbers are BCD: 12 tracks give 0x12.
    if (c.disc != nullptr) r[2] = cd_bin_to_bcd(std::max<uint32_t>(cdrom_disc_track_count_toc(c.disc), 1));
    cd_respond(3, r, 3);
}

static void cmd_get_td(const uint8_t* p, int32_t n) {
    const CdromState& c = g_cdrom;
    if (no_disc()) {
        const uint8_t r[2] = {uint8_t(c.stat | 1), 0x80};
        cd_respond(5, r, 2);
        return;
    }
    const uint8_t raw = n >= 1 ? p[0] : 0;
    const uint32_t track = cd_bcd_to_bin(raw);
    // 0xAA asks for the lead-out and is tested on the raw byte, since it would decode to 110.
    // Track 0 and a missing parameter mean the lead-out too.
    const uint32_t lba = (raw == 0xAA || track == 0) ? cdrom_disc_leadout_toc(c.disc)
                                                      : cdrom_disc_track_start_toc(c.disc, track);
    uint8_t t[3];
    // The limit keeps the sum with 150 inside the signed 32-bit range.
    cd_time_to_bcd(int32_t(std::min<uint32_t>(lba, 0x7FFFFF00u)) + 150, t);
    // Only minute and second are returned; the frame is dropped, so 04:30:50 is reported as 04 30.
    const uint8_t r[3] = {c.stat, t[0], t[1]};
    cd_respond(3, r, 3);
}

static void cmd_seek(uint8_t cmd) {
    CdromState& c = g_cdrom;
    if (no_disc()) {
        cd_respond_stat(5, c.stat | 0x05);
        return;
    }
    // Any read or playback ends before the position changes, so no sector of the old read arrives
    // during the seek.
    halt_media();
    for (int i = 0; i < 3; ++i) c.read_msf[i] = c.seek_msf[i];
    c.stat = uint8_t((c.stat & 0x3F) | CD_STAT_SEEKING);
    cd_respond_stat(3, c.stat);
    // At the 33,868,800 Hz clock and divisor 1 a long seek takes about 53 ms; a short one takes
    // 2048 cycles.
    const int32_t delay = cdrom_speed_delay(c.long_seek ? 1806336 : 2048);
    schedule_second(cmd, delay);
    count_op(CD_OP_SEEK, delay);
}

void cdrom_execute_command(uint8_t cmd) {
    CdromState& c = g_cdrom;
    cdrom_trace_push('C', 0, cmd, 0);
    event_ring_push(9, 17, cmd);
    // A new command gives up the second response of the one before it, which the guest will then
    // not receive.
    if (c.pending_active) {
        c.pending_active = 0;
        cdrom_trace_push('X', 0, c.pending_cmd, 0);
    }
    // The handlers and the history entry at the end work on this copy, so they do not depend on
    // the FIFO, whose count is cleared before the history is written.
    uint8_t p[16];
    const int32_t n = std::clamp(c.param_count, 0, 16);
    std::memcpy(p, c.param_fifo, 16);
    c.response_read = 0;
    c.response_count = 0;

    switch (cmd) {
    case 0x01:   // GetStat
        c.stat |= (c.lid_open == 0 && c.disc != nullptr) ? CD_STAT_MOTOR : CD_STAT_SHELL_OPEN;
        cd_respond_stat(3, c.stat);
        // The response above still carries the shell-open bit; it is cleared only afterwards, so
        // the guest sees the opening once more after the lid has closed.
        if (c.lid_open == 0 && c.shell_open_report) {
            c.shell_open_report = 0;
            c.stat &= uint8_t(~CD_STAT_SHELL_OPEN);
        }
        break;
    case 0x02:
        cmd_setloc(p, n);
        break;
    case 0x03:
        cmd_play(p, n);
        break;
    case 0x06:   // ReadN
    case 0x1B:   // ReadS
        cmd_read(cmd);
        break;
    case 0x07: {   // MotorOn
        // A motor that already turns is an error with code 0x20, and no second response follows.
        if (c.stat & CD_STAT_MOTOR) {
            const uint8_t r[2] = {uint8_t(c.stat | 1), 0x20};
            cd_respond(5, r, 2);
            break;
        }
        cd_respond_stat(3, c.stat);
        const int32_t delay = stream_delay(30000);
        schedule_second(cmd, delay);
        count_op(CD_OP_MOTOR, delay);
        break;
    }
    case 0x08: {   // Stop
        halt_media();
        // Clears bits 5 to 7 but leaves the motor bit, which goes out with the second response
        // when the disc has come to rest.
        c.stat &= 0x1F;
        cd_respond_stat(3, c.stat);
        const int32_t delay = cdrom_speed_delay(30000);
        schedule_second(cmd, delay);
        count_op(CD_OP_STOP, delay);
        break;
    }
    case 0x09: {   // Pause
        // Must come before halt_media, which ends the read and so would hide the position that the
        // delay depends on.
        const int32_t delay = pause_delay();
        halt_media();
        c.stat &= 0x5F;
        cd_respond_stat(3, c.stat);
        schedule_second(cmd, delay);
        count_op(CD_OP_PAUSE, delay);
        break;
    }
    case 0x0A:   // Init
        cdrom_stop_read();
        cdrom_stop_play();
        cd_audio_reset();
        cdrom_xa_reset();
        c.stat = no_disc() ? CD_STAT_SHELL_OPEN : CD_STAT_MOTOR;
        cd_respond_stat(3, c.stat);
        // Neither the speed setting nor the position changes this delay, which is about 3.9 ms.
        schedule_second(cmd, 131072);
        break;
    case 0x0B:   // Mute
        c.muted = 1;
        cd_respond_stat(3, c.stat);
        break;
    case 0x0C:   // Demute
        c.muted = 0;
        cd_respond_stat(3, c.stat);
        break;
    case 0x0D:   // Setfilter
        if (n >= 2) {
            c.filter_file = p[0];
            c.filter_channel = p[1];
            // The decoder is emptied so that sound from the previously chosen channel does not run
            // into the new one.
            cdrom_xa_reset();
        }
        cd_respond_stat(3, c.stat);
        break;
    case 0x0E:   // Setmode
        if (n >= 1) {
            // A countdown already running keeps its length; the new speed bit counts from the next
            // sector interval on.
            c.mode = p[0];
            if ((c.mode & CD_MODE_XA_ADPCM) == 0) {
                cdrom_xa_reset();
                cd_audio_reset();
            }
        }
        cd_respond_stat(3, c.stat);
        break;
    case 0x0F: {   // Getparam
        const uint8_t r[5] = {c.stat, c.mode, 0, c.filter_file, c.filter_channel};
        cd_respond(3, r, 5);
        break;
    }
    case 0x10:
        cmd_getloc_l();
        break;
    case 0x11:
        cmd_getloc_p();
        break;
    case 0x13:
        cmd_get_tn();
        break;
    case 0x14:
        cmd_get_td(p, n);
        break;
    case 0x15:   // SeekL
    case 0x16:   // SeekP
        cmd_seek(cmd);
        break;
    case 0x19:   // Test
        // Only sub-function 0x20 has an answer of its own, four fixed bytes; others get the plain
        // status.
        if (n >= 1 && p[0] == 0x20) {
            const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
            cd_respond(3, r, 4);
        } else {
            cd_respond_stat(3, c.stat);
        }
        break;
    case 0x1A:   // GetID
        // The first response is INT3 even without a disc; the missing disc is reported by the
        // second response.
        cd_respond_stat(3, c.stat);
        schedule_second(cmd, 33868);
        break;
    case 0x1E:   // ReadTOC
        cd_respond_stat(3, c.stat);
        // About 0.89 s, whatever the speed setting.
        schedule_second(cmd, 30000000);
        break;
    default:
        cd_respond_stat(5, c.stat | 1);
        break;
    }

    // The parameters are used up; left in place, they would be counted in front of those of the
    // next command.
    c.param_count = 0;
    cdrom_deliver_irq();
    cdrom_command_history_push('C', cmd, p, n);
}

void cdrom_finish_pending() {
    CdromState& c = g_cdrom;
    // An overdue response stays scheduled until the first one is acknowledged, since queuing it
    // earlier would overwrite the response the guest has yet to read.
    if (!c.pending_active || cdrom_now() < c.pending_due || c.irq_flag != 0) return;
    c.pending_active = 0;
    c.pending_due = 0;
    c.response_read = 0;
    c.response_count = 0;
    switch (c.pending_cmd) {
    case 0x07:
        c.stat |= CD_STAT_MOTOR;
        cd_respond_stat(2, c.stat);
        break;
    case 0x08:
        // Now the motor bit, 0x02, is cleared as well: a status of 0x02 becomes 0x00.
        c.stat &= 0x1D;
        cd_respond_stat(2, c.stat);
        break;
    case 0x09:
        c.stat &= 0xDF;
        cd_respond_stat(2, c.stat);
        break;
    case 0x0A:
    case 0x1E:
        cd_respond_stat(2, c.stat);
        break;
    case 0x15:
    case 0x16:
        // The seek bit gives way to the reading bit although no read runs yet; a Pause after this
        // takes its delay from the last sector read.
        c.stat = uint8_t((c.stat & 0x9F) | CD_STAT_READING);
        c.long_seek = 0;
        c.setloc_pending = 0;
        cd_respond_stat(2, c.stat);
        break;
    case 0x1A:
        if (no_disc()) {
            const uint8_t r[2] = {uint8_t(c.stat | 0x08), 0x80};
            cd_respond(5, r, 2);
        } else {
            // The last four bytes start as zero and are filled with the region text.
            uint8_t r[8] = {c.stat, 0x00, 0x20, 0x00};
            std::memcpy(r + 4, c.region_text, 4);
            cd_respond(2, r, 8);
        }
        break;
    case 0x06:
    case 0x1B:
        // Only a restored state schedules these: the sector the read owed when it was saved.
        if (c.reading) {
            const bool data = cdrom_read_sector(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
            cd_msf_advance(c.read_msf);
            // The position moves on even when the sector holds no data for the guest; then no INT1
            // is sent.
            if (data) {
                c.read_slot = c.write_slot;
                cd_respond_stat(1, c.stat);
            }
        }
        break;
    default:
        break;
    }
}
