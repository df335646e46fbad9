// The controller's life cycle, interrupt queuing and delivery, and the tick that drives
// second responses, held data-ready interrupts, the read timer, CD audio and the lid.
#include "runtime/cdrom/cdrom.h"

#include <algorithm>
#include <cstring>

#include "runtime/trace/event_ring.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/cdrom_sector.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu_mix.h"

// Keeps the controller in one global state and moves it forward by elapsed guest cycles.
// cd_respond fills the response FIFO and queues an interrupt, and cdrom_deliver_irq raises the
// line later, once the due time has come and the type is enabled. While irq_flag is not 0 the last
// response still awaits its acknowledge, so second responses, queued commands, held INT1s and the
// lid interrupt wait for it. Sector reads run on the read_delay countdown, which cdrom_start_read
// arms and read_timer renews after each sector. cdrom_next_event looks at the same due times to
// tell how long a tick can be put off.
CdromState g_cdrom;

// cdrom_init may be the first call of the process: the settings that only reset sets start
// from their defaults then.
static bool powered_on = false;

uint64_t cdrom_now() { return psx_cycle_count; }

// 75 frames make a second and 4500 a minute; LBA 0 lies at 00:02:00, hence the 150. The arguments
// are binary, not BCD: 0, 2, 0 gives 0, and 0, 0, 0 gives -150.
int32_t cd_msf_to_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }

// Each step of the high digit counts 16 in BCD but 10 in binary, so 6 is taken off per ten: 0x59
// is 89, less 5 * 6, which gives 59.
uint8_t cd_bcd_to_bin(uint8_t b) { return uint8_t(b - (b >> 4) * 6); }

// Right for 0 to 99 only; 100 gives 0xA0, which is no BCD value.
uint8_t cd_bin_to_bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Splits a plain frame count into minute, second and frame. The 150-frame offset is not added
// here: a caller with an LBA adds it first, so that LBA 0 passes 150 and gets 00 02 00. Negative
// times become 00 00 00.
void cd_time_to_bcd(int32_t t, uint8_t out[3]) {
    if (t < 0) t = 0;
    out[0] = cd_bin_to_bcd(uint32_t(t / 4500));
    out[1] = cd_bin_to_bcd(uint32_t((t % 4500) / 75));
    out[2] = cd_bin_to_bcd(uint32_t(t % 75));
}

// Works on binary fields. Frame 74 is the last of a second, so 0:59:74 carries twice and becomes
// 1:0:0. The minute has no upper limit.
void cd_msf_advance(int32_t msf[3]) {
    if (msf[2] >= 74) {
        msf[2] = 0;
        msf[1] += 1;
    } else {
        msf[2] += 1;
    }
    if (msf[1] > 59) {
        msf[1] = 0;
        msf[0] += 1;
    }
}

bool cd_route_active() { return g_cdrom.route_active != 0; }

// The result is at least 1, because callers divide CD_FRAME_CYCLES by it. An active_route outside
// the table gives 32.
int32_t cd_route_rate() {
    const CdromState& c = g_cdrom;
    if (c.active_route < 0 || c.active_route >= c.route_count || c.active_route >= int32_t(CD_WARM_ROUTES)) return 32;
    return std::max(1, c.routes[c.active_route].rate);
}

// The type is compared with the enable bits bit by bit: type 4 with only bit 0 enabled stays
// masked, while type 5 with bit 0 enabled passes.
static inline bool irq_unmasked() { return (g_cdrom.irq_flag & g_cdrom.irq_enable & 7) != 0; }

// Overwrites whatever type was queued before, so code that sends a response on its own account
// checks first that irq_flag is 0. Clearing irq_raised lets the new response reach the line once
// more.
void cdrom_schedule_irq(uint8_t type) {
    CdromState& c = g_cdrom;
    c.irq_flag = type;
    c.irq_raised = 0;
    c.irq_due = cdrom_now() + CD_IRQ_DELAY;
    c.response_serial += 1;
    cdrom_trace_push('I', 0, type, 0);
    event_ring_push(10, 19, type);
    if (!irq_unmasked()) cdrom_trace_push('f', 0, c.irq_flag, 0);
    cdrom_deliver_irq();
}

// The FIFO must be filled before the interrupt is queued, since the guest reads it in answer to
// that interrupt. At most 16 bytes are taken; with a count of 0 the pointer is not read and the
// response is empty.
void cd_respond(uint8_t type, const uint8_t* bytes, int32_t count) {
    CdromState& c = g_cdrom;
    count = std::clamp(count, 0, 16);
    if (count > 0) std::memcpy(c.response_fifo, bytes, size_t(count));
    c.response_read = 0;
    c.response_count = count;
    cdrom_schedule_irq(type);
}

void cd_respond_stat(uint8_t type, uint8_t stat) { cd_respond(type, &stat, 1); }

// Can be called at any time and as often as wanted: irq_raised limits each queued response to one
// raise. A masked interrupt stays queued and goes out at the first call after its type is enabled.
void cdrom_deliver_irq() {
    CdromState& c = g_cdrom;
    const uint64_t now = cdrom_now();
    if (c.irq_due != 0 && now < c.irq_due) return;
    if (!irq_unmasked() || c.irq_raised) return;
    irq_raise(IRQ_CDROM, c.irq_flag);
    c.irq_raised = 1;
    c.raised_serial = c.response_serial;
    event_ring_push_kind(3, 2);
    cdrom_trace_push('F', 0, c.irq_flag, 0);
    if (c.irq_flag == 1 && c.timing_armed != CD_TIMING_NONE) cdrom_timing_mark(c.timing_armed, CD_TIMING_INTC, now);
}

void cdrom_lid_open_irq() {
    CdromState& c = g_cdrom;
    // The event stays pending while another response is unacknowledged, so the INT5 does not
    // overwrite it; the flag is cleared only once the response is queued.
    if (c.lid_event_pending != 1 || c.irq_flag != 0) return;
    c.stat = 0x11;
    const uint8_t r[2] = {0x11, 0x08};
    cd_respond(5, r, 2);
    c.lid_event_pending = 0;
}

// Lid step of the tick: the open-lid interrupt, then the lid closes once its time has come.
static void lid_step() {
    CdromState& c = g_cdrom;
    cdrom_lid_open_irq();
    // With lid_event_pending still set the lid stays open even past its time, so the guest is told
    // of the opening before the closing takes effect.
    if (c.lid_event_pending == 0 && c.lid_open && cdrom_now() >= c.lid_close_due) {
        c.lid_open = 0;
        c.lid_close_due = 0;
        // The shell-open bit stays set although the lid is now closed, so that a later GetStat can
        // still report the opening.
        c.stat = uint8_t((c.stat & 0x0E) | CD_STAT_SHELL_OPEN | (c.disc != nullptr ? CD_STAT_MOTOR : 0));
        cdrom_trace_push('w', 0, c.disc != nullptr ? 1 : 0, 0);
    }
}

// Puts a queued command back into the parameter FIFO and runs it.
void cd_run_queued() {
    CdromState& c = g_cdrom;
    if (!c.queued || c.irq_flag != 0) return;
    const int32_t n = std::clamp(c.queued_count, 0, 16);
    // cdrom_execute_command takes its parameters from param_fifo and param_count, so both are
    // restored before the call.
    std::memcpy(c.param_fifo, c.queued_params, 16);
    c.param_count = n;
    c.queued = 0;
    c.queued_count = 0;
    cdrom_execute_command(c.queued_cmd);
}

// The previous INT1 has not been taken: held, or flagged while no channel-3 DMA drains data.
static bool consumer_blocked() {
    const CdromState& c = g_cdrom;
    return c.int1_pending_now || (c.irq_flag != 0 && !dma_cdrom_pending());
}

static int32_t sector_time() { return (g_cdrom.mode & CD_MODE_DOUBLE_SPEED) ? CD_SECTOR_CYCLES_2X : CD_SECTOR_CYCLES; }

// Counts down to the next sector, reads it at zero and arms the countdown again. The sector either
// queues an INT1, is held for later, or goes straight to a waiting DMA.
static void read_timer(uint32_t elapsed) {
    CdromState& c = g_cdrom;
    const uint64_t now = cdrom_now();
    // On an active route the countdown stands still for as long as the guest has not taken the
    // previous sector, with no time limit.
    if (cd_route_active() && consumer_blocked()) {
        c.consumer_waits += 1;
        c.consumer_wait_cycles += elapsed;
        return;
    }
    // Outside a route the hold is limited: hold_accum adds up the held time, and once it reaches
    // one sector time the countdown goes on even if the guest is still behind. It starts again
    // from 0 after the next sector.
    if (!c.xa_stream_active && (c.mode & 0x68) == 0 && c.active_divisor != 1 && consumer_blocked() &&
        c.hold_accum < sector_time()) {
        c.hold_accum += int32_t(std::min<uint32_t>(elapsed, 0x7FFFFFFF));
        c.hold_count += 1;
        c.hold_cycles += elapsed;
        return;
    }
    c.read_delay = int32_t(int64_t(c.read_delay) - elapsed);
    if (c.read_delay > 0) return;

    // The address is recorded before cd_msf_advance moves the position on.
    const uint64_t seq = cdrom_timing_open(c.next_sector_due != 0 ? c.next_sector_due : now, now, current_frame(),
                                           cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]));
    // An unacknowledged interrupt does not stop the disc: the sector is read, but its INT1 cannot
    // be queued yet.
    if (c.irq_flag != 0) {
        const bool data = cdrom_read_sector(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
        cd_msf_advance(c.read_msf);
        if (data) {
            c.read_slot = c.write_slot;
            if (dma_cdrom_pending()) {
                cdrom_timing_mark(seq, CD_TIMING_DATA | CD_TIMING_DMA, now);
            } else {
                // Only one INT1 can be held. If a second sector arrives meanwhile, the first one's
                // interrupt is counted as lost and the newer sector takes its place.
                if (c.int1_pending_now) {
                    c.int1_lost += 1;
                    cdrom_trace_push('P', 0, uint32_t(c.last.lba), 0);
                    if (c.timing_held != CD_TIMING_NONE) cdrom_timing_mark(c.timing_held, CD_TIMING_LOST, now);
                }
                c.int1_pending_now = 1;
                // Status and slot are saved with the held INT1, because both may have changed by
                // the time cdrom_tick releases it.
                c.held_stat = c.stat;
                c.held_slot = c.write_slot;
                c.timing_held = seq;
                cdrom_timing_mark(seq, CD_TIMING_DATA | CD_TIMING_PENDED, now);
                c.int1_pended += 1;
            }
        }
    } else {
        const SectorSlot& rs = cd_read_slot();
        if (rs.sector_size > 0 && rs.sector_read_pos < rs.sector_size)
            cdrom_trace_push('O', 0, uint32_t(rs.sector_read_pos), 0);
        const bool data = cdrom_read_sector(c.read_msf[0], c.read_msf[1], c.read_msf[2]);
        cd_msf_advance(c.read_msf);
        bool responded = false;
        // A sector gives one response at most, and the end-of-file INT4 goes before the data INT1.
        if (c.xa_eof_pending) {
            c.xa_eof_pending = 0;
            cd_respond_stat(4, c.stat);
            responded = true;
        } else if (data) {
            cd_respond_stat(1, c.stat);
            c.read_slot = c.write_slot;
            c.dataready_fires += 1;
            responded = true;
        }
        if (responded) {
            cdrom_timing_mark(seq, CD_TIMING_DATA | CD_TIMING_IRQ_ARMED, now);
            // cdrom_deliver_irq uses this record to mark the moment the INT1 really reaches the
            // line.
            c.timing_armed = seq;
        }
    }
    // An end-of-file sector with auto-pause stopped the read: no next sector.
    if (!c.reading) return;

    c.hold_accum = 0;
    int32_t interval = sector_time();
    // XA streams and reads with either bit of 0x48 set keep the real sector time; other reads
    // follow the route's rate or the speed setting.
    if (!c.xa_stream_active && (c.mode & 0x48) == 0) {
        if (cd_route_active()) interval = std::max(500, CD_FRAME_CYCLES / cd_route_rate());
        else interval = cdrom_speed_delay(interval);
    }
    // read_delay is 0 or less here and carries the lateness into the next interval: with an
    // interval of 1000, a value of -300 gives 700. At -1200 the sum is negative, so a full 1000
    // starts and the missed sector is not made up for.
    int64_t d = int64_t(c.read_delay) + interval;
    c.read_delay = d > 0 ? int32_t(d) : interval;
    c.next_sector_due = now + uint64_t(c.read_delay);
}

// The second response goes before the queued command on purpose: starting a command cancels a
// scheduled second response, so the other order would lose it. Once that response is queued,
// irq_flag is set and the queued command waits for a later tick.
void cdrom_tick(uint32_t elapsed) {
    CdromState& c = g_cdrom;
    lid_step();
    cdrom_deliver_irq();
    cdrom_finish_pending();
    cd_run_queued();
    if (c.held_release_due != 0 && cdrom_now() >= c.held_release_due) {
        c.held_release_due = 0;
        if (c.int1_pending_now && c.irq_flag == 0) {
            c.int1_pending_now = 0;
            // The response carries the status from when the sector was read, and read_slot moves
            // back to that sector.
            cd_respond_stat(1, c.held_stat);
            c.read_slot = c.held_slot;
            if (c.timing_held != CD_TIMING_NONE) cdrom_timing_mark(c.timing_held, CD_TIMING_IRQ_ARMED, cdrom_now());
            c.timing_armed = c.timing_held;
            c.timing_held = CD_TIMING_NONE;
            c.dataready_fires += 1;
        }
    }
    if (c.reading) read_timer(elapsed);
    if (c.playing) cdrom_cdda_step(elapsed);
    cdrom_play_end_irq();
    // Catches an end-of-file sector that arrived while another interrupt was unacknowledged, when
    // read_timer could not send the INT4.
    if (c.xa_eof_pending && c.irq_flag == 0) {
        c.xa_eof_pending = 0;
        cd_respond_stat(4, c.stat);
    }
    lid_step();
    cdrom_deliver_irq();
}

void cdrom_tick_1ms() { cdrom_tick(33868); }

// due must not lie before now, or the unsigned difference wraps to a huge value; the callers check
// this first.
static uint32_t clamp_left(uint64_t due, uint64_t now) {
    const uint64_t left = due - now;
    return left > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(left);
}

// A result of 0 means that a tick has work right now.
uint32_t cdrom_next_event(uint32_t mask) {
    if ((mask & (1u << IRQ_CDROM)) == 0) return 0xFFFFFFFFu;
    const CdromState& c = g_cdrom;
    const uint64_t now = cdrom_now();
    uint32_t r = 0xFFFFFFFFu;
    // A raised interrupt waits only for the acknowledge: no tick can change it.
    if (irq_unmasked() && !c.irq_raised) r = (c.irq_due == 0 || now >= c.irq_due) ? 0 : clamp_left(c.irq_due, now);
    if (c.pending_active) {
        // An overdue second response counts only when irq_flag is 0. While an acknowledge is
        // missing no tick could send it, and returning 0 would ask for ticks without any effect.
        if (now < c.pending_due) r = std::min(r, clamp_left(c.pending_due, now));
        else if (c.irq_flag == 0) r = 0;
    }
    if (c.held_release_due != 0) r = now >= c.held_release_due ? 0 : std::min(r, clamp_left(c.held_release_due, now));
    // On a blocked route read_timer does not count down, so the remaining delay says nothing about
    // when the next sector comes.
    if (c.reading && !(cd_route_active() && consumer_blocked())) {
        if (c.read_delay > 0 && uint32_t(c.read_delay) < r) r = uint32_t(c.read_delay);
    }
    return r;
}

// The XA decoder, the CD audio ring and every read, play and queue state of the controller.
static void clear_runtime() {
    // The mounted disc, region text, speed_divisor, instant_rate and volumes are left alone here,
    // which is how they outlive a cdrom_init. The status byte is set by the caller afterwards.
    CdromState& c = g_cdrom;
    std::memset(c.param_fifo, 0, sizeof c.param_fifo);
    for (SectorSlot& s : c.slots) std::memset(&s, 0, sizeof s);
    c.read_slot = c.write_slot = 0;
    std::memset(c.last_sector_data, 0, sizeof c.last_sector_data);
    c.active_divisor = 1;
    c.index = 0;
    c.request = 0;
    c.irq_enable = 0x1F;
    c.irq_flag = 0;
    c.lid_open = 0;
    c.lid_close_due = 0;
    c.shell_open_report = 0;
    c.lid_event_pending = 0;
    c.irq_raised = c.response_serial = c.raised_serial = 0;
    c.irq_due = 0;
    c.param_count = c.response_read = c.response_count = 0;
    c.last = CdromLastSector{};
    // -1 means that no sector has been read; Setloc, GetlocL and others then fall back on another
    // position.
    c.last.lba = -1;
    cdrom_stop_read();
    cdrom_stop_play();
    c.hold_accum = 0;
    cdrom_xa_reset();
    c.xa_eof_pending = 0;
    cd_audio_reset();
    c.pending_cmd = 0;
    c.pending_active = c.pending_phase = 0;
    c.pending_due = 0;
    c.queued_cmd = 0;
    std::memset(c.queued_params, 0, sizeof c.queued_params);
    c.queued_count = c.queued = 0;
    c.read_msf[0] = c.read_msf[1] = c.read_msf[2] = 0;
    c.seek_msf[0] = c.seek_msf[1] = c.seek_msf[2] = 0;
    c.read_cmd = 0;
    c.mode = 0;
    c.filter_file = c.filter_channel = c.muted = 0;
    c.setloc_lba = -1;
    c.setloc_pending = 0;
    c.long_seek = 0;
    std::memset(c.routes, 0, sizeof c.routes);
    c.route_count = 0;
    c.routes_configured = 0;
    c.routes_enabled = 0;
    cdrom_warm_route_disarm();
    c.route_matches = c.route_mismatches = c.route_sectors = 0;
    c.consumer_waits = c.consumer_wait_cycles = 0;
    c.timing_armed = c.timing_held = CD_TIMING_NONE;
    cdrom_sector_history_clear();
}

void cdrom_reset() {
    CdromState& c = g_cdrom;
    // The image pointer is saved across the memset, which would otherwise lose the only reference
    // to the mounted image.
    DiscImage* disc = c.disc;
    std::memset(&c, 0, sizeof c);
    c.disc = disc;
    std::memcpy(c.region_text, "SCEA", 4);
    c.speed_divisor = 1;
    c.instant_rate = 32;
    const uint8_t unity[4] = {0x80, 0, 0, 0x80};
    std::memcpy(c.cd_volume_pending, unity, 4);
    std::memcpy(c.cd_volume_applied, unity, 4);
    // Must be set before cdrom_init is called below; otherwise cdrom_init would call cdrom_reset
    // again without end.
    powered_on = true;
    cdrom_bursts_clear();
    cdrom_timing_clear();
    cdrom_post_load_boost_reset();
    cdrom_init(nullptr);
}

void cdrom_init(const char* path) {
    // On a first call with a path, the reset sets the defaults and the code below then mounts the
    // image.
    if (!powered_on) {
        cdrom_reset();   // runs cdrom_init(nullptr) with the defaults in place
        if (path == nullptr) return;
    }
    CdromState& c = g_cdrom;
    clear_runtime();
    if (path != nullptr) {
        cdrom_disc_free(c.disc);
        c.disc = cdrom_disc_open(path);
    }
    // If no image could be opened, the drive reports an open shell.
    c.stat = c.disc == nullptr ? CD_STAT_SHELL_OPEN : CD_STAT_MOTOR;
    cdrom_trace_clear();
    cdrom_command_history_clear();
    cdrom_trace_push('N', 0, c.disc != nullptr ? 1 : 0, 0);
}

void cdrom_shutdown() {
    cdrom_disc_free(g_cdrom.disc);
    // Clearing the pointer makes cdrom_disc_present report no disc and keeps later code off the
    // freed image.
    g_cdrom.disc = nullptr;
}

bool cdrom_disc_present() { return g_cdrom.disc != nullptr && g_cdrom.lid_open == 0; }

bool cdrom_xa_stream_active() { return g_cdrom.xa_stream_active != 0; }

bool cdrom_media_busy() {
    return g_cdrom.xa_stream_active != 0 || (g_cdrom.reading != 0 && (g_cdrom.mode & 0x68) != 0);
}

bool cdrom_data_read_active() { return g_cdrom.reading != 0 && g_cdrom.xa_stream_active == 0; }

int32_t cdrom_last_sector_lba() { return g_cdrom.last.lba; }

uint64_t cdrom_dataready_fires() { return g_cdrom.dataready_fires; }

void cdrom_resync_timers() {
    CdromState& c = g_cdrom;
    // read_delay is taken as the truth and the absolute time derived from it; a running read whose
    // delay has already run out keeps its old due time.
    if (c.reading && c.read_delay > 0) c.next_sector_due = cdrom_now() + uint64_t(c.read_delay);
    else if (!c.reading) c.next_sector_due = 0;
    c.lid_close_due = 0;
    c.lid_open = 0;
    c.shell_open_report = 0;
    c.lid_event_pending = 0;
}
