// The CD-ROM diagnostic rings, the timing statistics and the controller snapshot. The rings are
// allocated on their first record (several MiB that most runs never read) and never again, so
// recording after that is a fixed copy with no allocation.
#include "runtime/cdrom/cdrom_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/devices/irq.h"

namespace {

// One ring of N records of type T, allocated on its first record.
template <typename T, uint32_t N>
struct Ring {
    T* slots = nullptr;
    uint64_t total = 0;
    bool failed = false;     // the allocation failed once: records are dropped from then on

    // Hands out the slot for the next sequence and counts it at once, so the caller must fill it
    // directly. Null means the ring has no storage; the push functions then return without
    // recording, and the controller carries on.
    T* next() {
        if (slots == nullptr) {
            if (failed) return nullptr;
            slots = new (std::nothrow) T[N]();
            // The flag stops later events from retrying a large allocation and from printing the
            // message again. Nothing resets it, not even clear().
            if (slots == nullptr) {
                failed = true;
                std::fprintf(stderr, "tanvelisk: CD-ROM diagnostics: no memory for a ring of %u records\n", N);
                return nullptr;
            }
        }
        // The oldest record is overwritten once the ring is full: with N = 4096, sequence 5000
        // lands in slot 904, where sequence 904 was.
        T* r = &slots[total % N];
        // Wiping the reused slot lets callers fill in only the fields they have. cdrom_timing_open
        // depends on it for zero flags and times, and the command history for zero bytes after the
        // last parameter.
        std::memset(r, 0, sizeof *r);
        r->seq = total;
        total += 1;
        return r;
    }
    // The record of a sequence while the ring still holds it.
    T* find(uint64_t seq) {
        // Sequences not written yet and those already overwritten are refused. With N = 4096 and
        // total = 5000, sequence 904 is the oldest one held (5000 - 904 = 4096) and 903 is gone.
        // CD_TIMING_NONE is the largest 64-bit value, so it fails seq >= total as well.
        if (slots == nullptr || seq >= total || total - seq > N) return nullptr;
        T* r = &slots[seq % N];
        return r->seq == seq ? r : nullptr;
    }
    // Keeps the storage and restarts the sequences at 0. A sequence saved before a clear can later
    // match a new record, so holders must drop theirs.
    void clear() {
        if (slots != nullptr) std::memset(static_cast<void*>(slots), 0, sizeof(T) * N);
        total = 0;
    }
    // The base is the start of the storage, not the oldest record. A reader finds record q at q
    // mod N, and only the last min(total, N) sequences are there.
    uint64_t get(const T** base) const {
        if (base != nullptr) *base = slots;
        return total;
    }
};

Ring<CdromTraceRecord, CD_TRACE_RECORDS> trace;
Ring<CdromCommandRecord, CD_COMMAND_RECORDS> commands;
Ring<CdromSectorRecord, CD_SECTOR_RECORDS> sectors;
Ring<CdromTimingEntry, CD_TIMING_RECORDS> timing;

// The statistics window of cdrom_timing_json.
uint64_t window_start_seq = 0;
// Both window marks are moved together by cdrom_timing_reset. Until its first call they are 0, so
// the window covers everything since sequence 0 and cycle 0.
uint64_t window_start_cycle = 0;

// A due time of 0 stands for nothing scheduled and gives 0, as does a time already reached.
// Testing due <= now first also keeps the unsigned subtraction from wrapping, and the cap keeps
// the result inside int32_t.
int32_t cycles_left(uint64_t due, uint64_t now) {
    if (due == 0 || due <= now) return 0;
    return int32_t(std::min<uint64_t>(due - now, 0x7FFFFFFF));
}

// An empty slot (size 0) and one read to its end both count as having no data waiting.
bool slot_unread(const SectorSlot& s) { return s.sector_size > 0 && s.sector_read_pos < s.sector_size; }

uint8_t low(int32_t v) { return uint8_t(v); }

}  // namespace

// Copies the controller as it stands at the call, so whether a record shows the state before or
// after an event depends on where the caller places the push. The pointer refers to the ring slot
// itself and its content changes when the ring wraps around.
const CdromTraceRecord* cdrom_trace_push(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width) {
    CdromTraceRecord* r = trace.next();
    if (r == nullptr) return nullptr;
    const CdromState& c = g_cdrom;
    const SectorSlot& s = cd_read_slot();
    r->addr = addr;
    r->val = val;
    r->func = current_func;
    r->pc = last_store_pc;
    r->frame = current_frame();
    r->i_stat = i_stat;
    r->kind = kind;
    r->w = width;
    r->index = c.index;
    r->stat = c.stat;
    r->irq_enable = c.irq_enable;
    r->irq_flag = c.irq_flag;
    r->param_count = low(c.param_count);
    r->response_read = low(c.response_read);
    r->response_count = low(c.response_count);
    r->sector_available = slot_unread(s) ? 1 : 0;
    r->request = c.request;
    r->mode = c.mode;
    r->pending_cmd = c.pending_cmd;
    r->pending_active = low(c.pending_active);
    r->reading = low(c.reading);
    r->read_cmd = c.read_cmd;
    r->sector_read_pos = s.sector_read_pos;
    r->sector_size = s.sector_size;
    // pending_due counts only while pending_active is set, so the flag is tested before the time
    // is used.
    r->pending_left = c.pending_active ? cycles_left(c.pending_due, cdrom_now()) : 0;
    r->read_delay = c.read_delay;
    return r;
}

uint64_t cdrom_trace_ring(const CdromTraceRecord** base) { return trace.get(base); }
uint64_t cdrom_command_history_ring(const CdromCommandRecord** base) { return commands.get(base); }
uint64_t cdrom_sector_history_ring(const CdromSectorRecord** base) { return sectors.get(base); }
void cdrom_trace_clear() { trace.clear(); }
void cdrom_command_history_clear() { commands.clear(); }
void cdrom_sector_history_clear() { sectors.clear(); }

// Stores the command with its parameters and a copy of the controller. Parameters come from the
// caller rather than from the FIFO, so a null pointer is recorded as a command with none.
void cdrom_command_history_push(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count) {
    CdromCommandRecord* r = commands.next();
    if (r == nullptr) return;
    const CdromState& c = g_cdrom;
    r->cycle = cdrom_now();
    r->frame = current_frame();
    r->func = current_func;
    r->pc = last_store_pc;
    r->i_stat = i_stat;
    r->kind = kind;
    r->cmd = cmd;
    // Both arrays in the record hold 16 bytes, so the count is clamped before it is stored and
    // used for the copy; a negative count becomes 0.
    const int32_t n = params == nullptr ? 0 : std::clamp(count, 0, 16);
    r->param_count = uint8_t(n);
    if (n > 0) std::memcpy(r->params, params, size_t(n));
    r->stat = c.stat;
    r->request = c.request;
    r->irq_enable = c.irq_enable;
    r->irq_flag = c.irq_flag;
    r->mode = c.mode;
    std::memcpy(r->seek_msf, c.seek_msf, 3);
    for (int i = 0; i < 3; ++i) r->read_msf[i] = low(c.read_msf[i]);
    r->read_cmd = c.read_cmd;
    r->reading = c.reading ? 1 : 0;
    r->pending_cmd = c.pending_cmd;
    r->pending_scheduled = c.pending_active ? 1 : 0;
    r->queued_cmd = c.queued_cmd;
    r->queued = c.queued ? 1 : 0;
    // The response is copied from the start of the FIFO whatever response_read says, so bytes
    // already read by the program are in the record too.
    const int32_t rn = std::clamp(c.response_count, 0, 16);
    r->response_count = uint8_t(rn);
    std::memcpy(r->response, c.response_fifo, size_t(rn));
}

// The sector's description comes from g_cdrom.last, which must already describe this sector; only
// the bytes and the delivery result come from the arguments.
void cdrom_sector_history_push(const uint8_t* bytes, int32_t size, uint8_t delivered, uint8_t xa_audio) {
    CdromSectorRecord* r = sectors.next();
    if (r == nullptr) return;
    const CdromLastSector& l = g_cdrom.last;
    r->lba = l.lba;
    // The size argument counts only for a delivered sector. One that was not delivered is listed
    // with 2048 and skip_reason 1.
    r->size = delivered ? size : 2048;
    r->frame = l.frame;
    r->mode = l.mode;
    r->have_raw = l.have_raw;
    r->raw_mode = l.raw_mode;
    r->xa_file = l.xa_file;
    r->xa_channel = l.xa_channel;
    r->xa_submode = l.xa_submode;
    r->xa_coding = l.xa_coding;
    r->data_delivered = delivered;
    r->xa_audio_delivered = xa_audio;
    r->skip_reason = delivered ? 0 : 1;
    r->bytes_len = 128;
    // A fixed 128 bytes are read, so a non-null pointer must have at least that many behind it,
    // whatever size says. With null the bytes stay zero while bytes_len is still 128.
    if (bytes != nullptr) std::memcpy(r->bytes, bytes, 128);
}

// The returned sequence is the handle for later cdrom_timing_mark calls. Flags start at 0, so the
// statistics pass over the record until CD_TIMING_DATA is marked.
uint64_t cdrom_timing_open(uint64_t due, uint64_t buffer, uint32_t frame, int32_t lba) {
    CdromTimingEntry* r = timing.next();
    if (r == nullptr) return CD_TIMING_NONE;
    r->due = due;
    r->buffer = buffer;
    r->frame = frame;
    r->lba = lba;
    return r->seq;
}

// The interrupt for a sector can come long after the record was opened. If the ring has moved on,
// or the handle is CD_TIMING_NONE, the mark is dropped, so callers need no check of their own.
void cdrom_timing_mark(uint64_t seq, uint8_t flags, uint64_t time) {
    CdromTimingEntry* r = timing.find(seq);
    if (r == nullptr) return;
    if (flags & CD_TIMING_IRQ_ARMED) r->irq_arm = time;
    // The old flags decide whether this is the first arrival, so this test must stay ahead of the
    // line that merges the new flags. The arm time above has no such test and keeps the latest
    // value.
    if ((flags & CD_TIMING_INTC) && !(r->flags & CD_TIMING_INTC)) r->intc = time;
    r->flags |= flags;
}

uint64_t cdrom_timing_total() { return timing.total; }

// The caller gets a copy because the slot may be reused by a later record. On a 0 return, out is
// left untouched.
int32_t cdrom_timing_record_get(uint64_t seq, CdromTimingEntry* out) {
    if (seq == CD_TIMING_NONE || out == nullptr) return 0;
    const CdromTimingEntry* r = timing.find(seq);
    if (r == nullptr) return 0;
    *out = *r;
    return 1;
}

// Records stay in the ring and can still be fetched by sequence; only the start of the statistics
// moves. The operation counters live in the controller state and are zeroed here so that they
// cover the same window.
void cdrom_timing_reset() {
    CdromState& c = g_cdrom;
    window_start_seq = timing.total;
    c.stream_starts = 0;
    window_start_cycle = cdrom_now();
    std::memset(c.op_count, 0, sizeof c.op_count);
    std::memset(c.op_cycles, 0, sizeof c.op_cycles);
}

// The ring must be cleared first: the reset takes the new total of 0 as the window start. In the
// other order the start would lie beyond the total, and the record count in cdrom_timing_json
// would wrap.
void cdrom_timing_clear() {
    timing.clear();
    cdrom_timing_reset();
}

// Walks the window's records that the ring still holds, sums them up and prints the totals with
// the controller's own counters. All averages guard against a zero count. A null buffer or zero
// length returns 0 with nothing written.
int32_t cdrom_timing_json(char* buffer, size_t length) {
    if (buffer == nullptr || length < 1) return 0;
    const CdromState& c = g_cdrom;
    const uint64_t total = timing.total;
    const uint64_t records = total - window_start_seq;
    // Only the newest 4096 records can be examined. With a window start of 1000 and a total of
    // 6000, records is 5000, dropped is 904 and the walk begins at 1904.
    const uint64_t dropped = records > CD_TIMING_RECORDS ? records - CD_TIMING_RECORDS : 0;
    const uint64_t first = records > CD_TIMING_RECORDS ? total - CD_TIMING_RECORDS : window_start_seq;

    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, min_due = UINT64_MAX, max_buffer = 0;
    for (uint64_t q = first; q < total; ++q) {
        const CdromTimingEntry* r = timing.find(q);
        // Records without a delivered sector add to no sum below, so records can be larger than
        // data_sectors.
        if (r == nullptr || !(r->flags & CD_TIMING_DATA)) continue;
        data += 1;
        min_due = std::min(min_due, r->due);
        max_buffer = std::max(max_buffer, r->buffer);
        // Delays are unsigned, so the early case is split off before subtracting. Early sectors
        // are only counted; they enter neither the average nor the bins.
        if (r->buffer >= r->due) {
            const uint64_t d = r->buffer - r->due;
            late_sum += d;
            late_max = std::max(late_max, d);
            if (d == 0) exact += 1;
            else late += 1;
            // The bins hold delays of 0, 1 to 64, 65 to 1024, 1025 to 5000, and more than 5000
            // cycles. Two sectors with delays 0 and 300 give exact 1, late 1, bins 1,0,1,0,0 and
            // an average of 300, as only late sectors are divided by.
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4] += 1;
        } else {
            early += 1;
        }
        if (r->flags & CD_TIMING_IRQ_ARMED) {
            // Both interrupt delays are measured from the time the sector was buffered, not from
            // its due time; an interrupt time before that counts as 0.
            const uint64_t d = r->irq_arm > r->buffer ? r->irq_arm - r->buffer : 0;
            armed += 1;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & CD_TIMING_INTC) {
            const uint64_t d = r->intc > r->buffer ? r->intc - r->buffer : 0;
            exposed += 1;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            if (d > uint64_t(CD_SECTOR_CYCLES)) exp_over += 1;
        }
        if (r->flags & CD_TIMING_PENDED) pended += 1;
        if (r->flags & CD_TIMING_LOST) lost += 1;
        if (r->flags & CD_TIMING_DMA) refills += 1;
    }
    // From the earliest due time to the latest buffer time among the delivered sectors. The data
    // test matters because min_due is still UINT64_MAX when there were none.
    const uint64_t span = data > 0 && max_buffer > min_due ? max_buffer - min_due : 0;
    const uint64_t now = cdrom_now();
    const uint64_t window = now > window_start_cycle ? now - window_start_cycle : 0;
    uint64_t upper = 0;
    for (uint64_t v : c.op_cycles) upper += v;

    // The arguments must follow the order of the keys in the format exactly, and each must be 64
    // bits wide to match PRIu64.
    const int n = std::snprintf(
        buffer, length,
        "\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64
        ",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64
        ",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64 ",\"late_bins\":[%" PRIu64 ",%" PRIu64
        ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "],\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64
        ",\"arm_delay_max\":%" PRIu64 ",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64
        ",\"exposure_delay_max\":%" PRIu64 ",\"exposure_over_1x_sector\":%" PRIu64 ",\"pended\":%" PRIu64
        ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64 ",\"data_span_cycles\":%" PRIu64 ",\"window_cycles\":%" PRIu64
        ",\"read_start_count\":%" PRIu64 ",\"read_start_cycles\":%" PRIu64 ",\"pause_count\":%" PRIu64
        ",\"pause_cycles\":%" PRIu64 ",\"seek_count\":%" PRIu64 ",\"seek_cycles\":%" PRIu64 ",\"motor_count\":%" PRIu64
        ",\"motor_cycles\":%" PRIu64 ",\"stop_count\":%" PRIu64 ",\"stop_cycles\":%" PRIu64
        ",\"latency_upper_cycles\":%" PRIu64,
        c.stream_starts, records, dropped, data, exact, early, late, late > 0 ? late_sum / late : 0, late_max, bins[0],
        bins[1], bins[2], bins[3], bins[4], armed, armed > 0 ? arm_sum / armed : 0, arm_max, exposed,
        exposed > 0 ? exp_sum / exposed : 0, exp_max, exp_over, pended, lost, refills, span, window,
        c.op_count[CD_OP_READ], c.op_cycles[CD_OP_READ], c.op_count[CD_OP_PAUSE], c.op_cycles[CD_OP_PAUSE],
        c.op_count[CD_OP_SEEK], c.op_cycles[CD_OP_SEEK], c.op_count[CD_OP_MOTOR], c.op_cycles[CD_OP_MOTOR],
        c.op_count[CD_OP_STOP], c.op_cycles[CD_OP_STOP], upper);
    if (n < 0) return 0;
    // snprintf returns the length the full text would need, even when it was cut. With a length of
    // 100 and 900 characters needed, the result is 99, the characters really in the buffer before
    // the terminator.
    return int32_t(std::min<size_t>(size_t(n), length - 1));
}

// Fills the whole snapshot from the controller, the read slot and the last-sector record without
// changing any of them. now is taken once so that both countdowns refer to the same moment.
void cdrom_debug_snapshot(CdromSnapshot* out) {
    if (out == nullptr) return;
    const CdromState& c = g_cdrom;
    const SectorSlot& s = cd_read_slot();
    const uint64_t now = cdrom_now();
    CdromSnapshot& o = *out;
    // Starts from zeros, which is also what leaves read_hold_cycles and read_hold_events at 0,
    // since nothing below sets them.
    o = CdromSnapshot{};
    o.seq = trace.total;
    o.index = c.index;
    o.stat = c.stat;
    o.request = c.request;
    o.irq_enable = c.irq_enable;
    o.irq_flag = c.irq_flag;
    o.mode = c.mode;
    std::memcpy(o.seek_msf, c.seek_msf, 3);
    o.pending_cmd = c.pending_cmd;
    o.queued_cmd = c.queued_cmd;
    o.queued = low(c.queued);
    o.queued_count = low(c.queued_count);
    o.has_disc = cdrom_disc_present() ? 1 : 0;
    o.param_count = c.param_count;
    o.response_read = c.response_read;
    o.response_count = c.response_count;
    // The slot's fields are signed and the snapshot's are not, so a negative value is shown as 0
    // instead of a huge number.
    o.sector_read_pos = uint32_t(std::max(s.sector_read_pos, 0));
    o.sector_available = slot_unread(s) ? 1 : 0;
    o.sector_size = uint32_t(std::max(s.sector_size, 0));
    o.reading = c.reading;
    for (int i = 0; i < 3; ++i) o.read_msf[i] = c.read_msf[i];
    o.read_cmd = c.read_cmd;
    o.filter_file = c.filter_file;
    o.filter_channel = c.filter_channel;
    o.muted = c.muted;
    o.read_delay = c.read_delay;
    o.irq_left = cycles_left(c.irq_due, now);
    o.pending_active = c.pending_active;
    o.pending_left = c.pending_active ? cycles_left(c.pending_due, now) : 0;
    o.pending_phase = c.pending_phase;
    o.active_divisor = c.active_divisor;
    o.i_stat = i_stat;
    o.lba = c.last.lba;
    o.last_size = c.last.size;
    o.last_frame = int32_t(c.last.frame);
    o.last_mode = c.last.mode;
    o.last_have_raw = c.last.have_raw;
    o.int1_pended = c.int1_pended;
    o.int1_lost = c.int1_lost;
    o.ring_starved = c.ring_starved;
    o.ring_dropped = c.ring_dropped;
    o.accel_consumer_waits = c.hold_count;
    o.accel_consumer_wait_cycles = c.hold_cycles;
    o.int1_pending_now = c.int1_pending_now;
}

// The status describes the read slot and the last sector, while the bytes come from the last
// sector only. It is filled before the arguments are checked, so a caller may pass a null dst to
// get the status alone.
int32_t cdrom_sector_dump(int32_t pos, int32_t length, uint8_t* dst, CdromSectorDumpStatus* status) {
    const CdromState& c = g_cdrom;
    const SectorSlot& s = cd_read_slot();
    if (status != nullptr) {
        *status = CdromSectorDumpStatus{};
        status->sector_available = slot_unread(s) ? 1 : 0;
        status->sector_read_pos = s.sector_read_pos;
        status->sector_size = s.sector_size;
        status->lba = c.last.lba;
        status->size = c.last.size;
        status->frame = int32_t(c.last.frame);
        status->mode = c.last.mode;
        status->have_raw = c.last.have_raw;
    }
    // The clamp keeps the copy inside the slot size even if the recorded size is out of range;
    // status reports the size as recorded.
    const int32_t size = std::clamp(c.last.size, 0, CD_SLOT_BYTES);
    if (dst == nullptr || c.last.lba == -1 || pos < 0 || pos >= size || length <= 0) return 0;
    // pos is already known to be below size, so the difference is at least 1. With size 2048, pos
    // 2000 and length 100, 48 bytes are copied.
    const int32_t n = std::min(length, size - pos);
    std::memcpy(dst, c.last_sector_data + pos, size_t(n));
    return n;
}
