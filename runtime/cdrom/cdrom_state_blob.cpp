// The CD-ROM state blob. One field list, walked by the writer (or the size count) and by the
// reader, so both agree on the layout. A blob is read into a staging copy of the controller,
// checked, and only then made live: a refused blob changes nothing.
#include "runtime/cdrom/cdrom_state_blob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "runtime/cdrom/cdrom_state.h"

namespace {

// Blob values that are not plain copies of controller fields.
struct Wire {
    int32_t irq_delay;
    uint8_t slot_data[CD_SLOT_BYTES];
    int32_t slot_pos;
    int32_t slot_unread;
    int32_t slot_size;
    uint8_t reserved[16];
    int32_t last_frame;
    int32_t pending_delay;
};

// One direction of field access. Writing: with no buffer it only counts; it stops at the first
// field that does not fit. Reading: stops at the first field past the end.
struct Io {
    bool writing;
    uint8_t* out;
    const uint8_t* in;
    size_t room;
    size_t count = 0;
    bool failed = false;

    void raw(void* p, size_t n) {
        if (failed) return;
        if (writing && out == nullptr) {
            count += n;
            return;
        }
        if (room - count < n || count > room) {
            failed = true;
            return;
        }
        if (writing) std::memcpy(out + count, p, n);
        else std::memcpy(p, in + count, n);
        count += n;
    }
    void le(void* v, size_t n) {
        // Host order is little-endian on every target this builds for; the blob is too.
        raw(v, n);
    }
    void u8(uint8_t& v) { raw(&v, 1); }
    void i32(int32_t& v) { le(&v, 4); }
    void u64(uint64_t& v) { le(&v, 8); }
    void bytes(uint8_t* p, size_t n) { raw(p, n); }
};

void walk(Io& io, CdromState& s, Wire& w) {
    io.u8(s.index);
    io.u8(s.stat);
    io.u8(s.request);
    io.u8(s.irq_enable);
    io.u8(s.irq_flag);
    io.i32(s.irq_raised);
    io.i32(s.response_serial);
    io.i32(s.raised_serial);
    io.i32(w.irq_delay);
    io.bytes(s.param_fifo, 16);
    io.i32(s.param_count);
    io.bytes(s.response_fifo, 16);
    io.i32(s.response_read);
    io.i32(s.response_count);
    io.bytes(w.slot_data, CD_SLOT_BYTES);
    io.i32(w.slot_pos);
    io.i32(w.slot_unread);
    io.i32(w.slot_size);
    io.bytes(s.last_sector_data, CD_SLOT_BYTES);
    io.i32(s.last.lba);
    io.i32(s.last.size);
    io.bytes(w.reserved, 16);
    io.i32(w.last_frame);
    io.u8(s.last.mode);
    io.u8(s.last.have_raw);
    io.u8(s.last.raw_mode);
    io.u8(s.last.xa_file);
    io.u8(s.last.xa_channel);
    io.u8(s.last.xa_submode);
    io.u8(s.last.xa_coding);
    for (uint8_t& b : s.seek_msf) io.u8(b);
    io.i32(s.setloc_lba);
    io.i32(s.long_seek);
    io.i32(s.reading);
    for (int32_t& v : s.read_msf) io.i32(v);
    io.u8(s.mode);
    io.u8(s.read_cmd);
    io.i32(s.read_delay);
    io.u8(s.filter_file);
    io.u8(s.filter_channel);
    io.u8(s.muted);
    io.i32(s.playing);
    io.i32(s.play_track);
    io.i32(s.play_lba);
    io.i32(s.play_countdown);
    io.i32(s.play_end_pending);
    io.i32(s.xa_eof_pending);
    io.u64(s.cdda_sectors);
    for (int32_t& v : s.xa_history) io.i32(v);
    for (uint8_t& b : s.xa_stream_key) io.u8(b);
    io.i32(s.xa_stream_active);
    io.i32(s.active_divisor);
    io.i32(s.speed_divisor);
    io.i32(s.instant_rate);
    io.u8(s.pending_cmd);
    io.i32(s.pending_active);
    io.i32(w.pending_delay);
    io.i32(s.pending_phase);
    io.u8(s.queued_cmd);
    io.bytes(s.queued_params, 16);
    io.i32(s.queued_count);
    io.i32(s.queued);
    io.u8(s.int1_pending_now);
    io.u8(s.held_stat);
}

// Cycles from now until a due time: 0 when none or passed, at most 0x7FFFFFFF.
int32_t cycles_left(uint64_t due, uint64_t now) {
    if (due == 0 || due <= now) return 0;
    return int32_t(std::min<uint64_t>(due - now, 0x7FFFFFFF));
}

CdromState staging;     // too large for the stack; the load builds the new state here
Wire wire;
char error_text[160];

bool refuse(const char* what, int32_t value, int32_t lo, int32_t hi) {
    std::snprintf(error_text, sizeof error_text, "%s %d outside %d..%d", what, value, lo, hi);
    std::fprintf(stderr, "tanvelisk: CD-ROM state refused: %s\n", error_text);
    return false;
}

bool within(const char* what, int32_t v, int32_t lo, int32_t hi) { return (v >= lo && v <= hi) || refuse(what, v, lo, hi); }

// Every count, index and position the controller uses to address a buffer stays inside it.
bool check(const CdromState& s, const Wire& w) {
    return within("index", s.index, 0, 3) && within("param_count", s.param_count, 0, 16) &&
           within("response_count", s.response_count, 0, 16) &&
           within("response_read", s.response_read, 0, s.response_count) &&
           within("queued_count", s.queued_count, 0, 16) &&
           within("read slot position", w.slot_pos, 0, 0x7FFFFFFF) &&
           within("last-sector size", s.last.size, 0, CD_SLOT_BYTES) &&
           within("active_divisor", s.active_divisor, 0, 4096) && within("speed_divisor", s.speed_divisor, 0, 4096) &&
           within("instant_rate", s.instant_rate, 1, 4096) &&
           // Positions feed LBA and BCD arithmetic in int32: keep them far from overflowing.
           within("read minute", s.read_msf[0], 0, 0xFFFF) && within("read second", s.read_msf[1], 0, 0xFF) &&
           within("read frame", s.read_msf[2], 0, 0xFF) && within("play_lba", s.play_lba, -150, 0x3FFFFFFF) &&
           within("last-sector LBA", s.last.lba, -150, 0x3FFFFFFF);
}

int32_t boost_frames = 0;
constexpr int32_t BOOST_VBLANKS = 180;
constexpr int32_t BOOST_CAP = 4096;

}  // namespace

uint32_t cdrom_state_size() {
    Io io{true, nullptr, nullptr, 0};
    CdromState& s = staging;
    walk(io, s, wire);
    return uint32_t(io.count);
}

void cdrom_state_save(uint8_t* buffer) {
    if (buffer == nullptr) return;
    const CdromState& c = g_cdrom;
    const uint64_t now = cdrom_now();
    const SectorSlot& rs = cd_read_slot();
    std::memcpy(wire.slot_data, rs.data, CD_SLOT_BYTES);
    wire.slot_pos = rs.sector_read_pos;
    wire.slot_size = rs.sector_size;
    wire.slot_unread = rs.sector_size > 0 && rs.sector_read_pos < rs.sector_size ? 1 : 0;
    std::memset(wire.reserved, 0, sizeof wire.reserved);
    wire.last_frame = 0;
    wire.irq_delay = cycles_left(c.irq_due, now);
    wire.pending_delay = c.pending_active ? cycles_left(c.pending_due, now) : 0;
    Io io{true, buffer, nullptr, CDROM_STATE_SIZE};
    walk(io, const_cast<CdromState&>(c), wire);   // the writer only reads the fields
}

const char* cdrom_state_error() { return error_text; }

// Reads the blob into the staging copy and checks it; the live controller is not touched.
static bool stage(const uint8_t* blob, size_t size) {
    if (blob == nullptr) {
        std::snprintf(error_text, sizeof error_text, "no blob");
        return false;
    }
    if (size != CDROM_STATE_SIZE) {
        std::snprintf(error_text, sizeof error_text, "size %zu, expected %u", size, CDROM_STATE_SIZE);
        std::fprintf(stderr, "tanvelisk: CD-ROM state refused: %s\n", error_text);
        return false;
    }
    staging = g_cdrom;
    Io io{false, nullptr, blob, size};
    walk(io, staging, wire);
    return !io.failed && check(staging, wire);
}

int32_t cdrom_state_check(const uint8_t* blob, size_t size) { return stage(blob, size) ? 1 : 0; }

int32_t cdrom_state_load(const uint8_t* blob, size_t size) {
    if (!stage(blob, size)) return 0;
    CdromState& s = staging;

    // The read slot goes into slot 0; the other slots are empty.
    for (SectorSlot& slot : s.slots) std::memset(&slot, 0, sizeof slot);
    SectorSlot& r = s.slots[0];
    std::memcpy(r.data, wire.slot_data, CD_SLOT_BYTES);
    r.sector_size = wire.slot_size;
    r.sector_read_pos = wire.slot_pos;
    if (r.sector_size < 0 || r.sector_size > CD_SLOT_BYTES) {
        r.sector_size = 0;
        r.sector_read_pos = 0;
    }
    if (r.sector_read_pos > r.sector_size) r.sector_read_pos = 0;
    s.read_slot = s.write_slot = s.held_slot = 0;
    s.held_release_due = 0;
    s.last.frame = uint32_t(wire.last_frame);
    s.setloc_pending = 0;

    const uint64_t now = cdrom_now();
    s.irq_due = wire.irq_delay < 1 ? 0 : now + uint64_t(wire.irq_delay);
    s.pending_due = s.pending_active ? now + uint64_t(std::max(wire.pending_delay, 0)) : 0;
    if (!s.reading) s.next_sector_due = 0;
    else s.next_sector_due = now + uint64_t(std::max(s.read_delay, 0));

    s.lid_open = 0;
    s.lid_close_due = 0;
    s.shell_open_report = 0;
    s.lid_event_pending = 0;
    if (s.disc != nullptr && (s.stat & CD_STAT_SHELL_OPEN)) {
        s.shell_open_report = 1;
        if (s.stat & CD_STAT_ERROR) {
            s.lid_open = 1;
            s.lid_close_due = now + CD_LID_OPEN_CYCLES;
        }
    }
    g_cdrom = s;
    error_text[0] = '\0';
    return 1;
}

// Brings every long delay within BOOST_CAP cycles of now.
static void clamp_pass(bool log) {
    CdromState& c = g_cdrom;
    const uint64_t now = cdrom_now();
    if (c.pending_active && c.pending_due > now + BOOST_CAP) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending_cmd,
                         int32_t(std::min<uint64_t>(c.pending_due - now, 0x7FFFFFFF)), BOOST_CAP);
        c.pending_due = now + BOOST_CAP;
    }
    if (c.reading && !c.xa_stream_active && c.read_delay > BOOST_CAP) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", c.read_delay, BOOST_CAP);
        c.read_delay = BOOST_CAP;
        c.next_sector_due = now + BOOST_CAP;
    }
    if (c.irq_due != 0 && c.irq_due > now + BOOST_CAP) c.irq_due = now + BOOST_CAP;
}

void cdrom_post_load_boost_arm() {
    boost_frames = BOOST_VBLANKS;
    // Read at every arm, not cached: the probe is switched on around a single load.
    const bool log = env_truth(env_string("PSX_POST_LOAD_PROBE").c_str(), EnvRule::FirstChar1);
    clamp_pass(log);
    if (log) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", BOOST_VBLANKS, BOOST_CAP);
}

void cdrom_post_load_boost_tick() {
    if (boost_frames <= 0) return;
    clamp_pass(false);
    boost_frames -= 1;
}

bool cdrom_post_load_boost_pending() {
    const CdromState& c = g_cdrom;
    if (boost_frames <= 0) return false;
    return (c.pending_active && c.pending_due > cdrom_now()) || (c.reading && !c.xa_stream_active);
}

int32_t cdrom_post_load_boost_frames() { return boost_frames; }

void cdrom_post_load_boost_reset() { boost_frames = 0; }
