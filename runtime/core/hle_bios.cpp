/*
 * Answers selected kernel calls on the host and keeps a ring of logged calls. The dispatcher
 * enters through hle_bios_call_hook; for a served call the event table is located from the kernel
 * words, serve works directly on the control blocks in guest memory, and the cost is charged
 * before the call is logged. Because the event state stays in guest memory, translated kernel code
 * and this code can take turns on the same table. The mode flags, the ring and its counter share
 * one object, which hle_bios_configure sets up and hle_bios_reset clears.
 */
#include "runtime/core/hle_bios.h"

#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"

namespace {

constexpr uint32_t EVENT_TABLE_ADDR = 0xA0000120;   // kernel word: event control block table
constexpr uint32_t EVENT_TABLE_SIZE = 0xA0000124;   // kernel word: its size in bytes
constexpr uint32_t EVCB_SIZE = 28;
constexpr uint32_t EV_CLASS = 0, EV_STATUS = 4, EV_SPEC = 8, EV_MODE = 12, EV_HANDLER = 16;
constexpr uint32_t EV_CLOSED = 0, EV_DISABLED = 0x1000, EV_ENABLED = 0x2000, EV_PENDING = 0x4000;
constexpr uint32_t EV_MODE_CALL = 0x1000, EV_MODE_MARK = 0x2000;
constexpr uint32_t EVENT_HANDLE = 0xF1000000;
constexpr uint32_t RECENT_RECORDS = 8;

struct HleBios {
    bool enabled;
    bool boot_skip_armed;
    bool boot_skip_done;
    HleCallRecord ring[HLE_DUMP_RING_SIZE];
    uint64_t total;
};
HleBios hle{};

// The event table as the kernel words describe it; count 0 when it is not usable.
struct EventTable {
    uint32_t base;
    uint32_t count;
};

EventTable event_table(CpuContext* cpu) {
    const uint32_t base = cpu->read32(EVENT_TABLE_ADDR);
    const uint32_t size = cpu->read32(EVENT_TABLE_SIZE);
    // The unsigned subtraction rejects both ends at once: a size below 28 wraps to a huge number,
    // and 0x1C01C or more is too large. Accepted sizes give 1 to 4096 blocks; a size of 448 gives
    // 16.
    if (base == 0 || size - EVCB_SIZE >= 0x1C000) return EventTable{0, 0};
    return EventTable{base, size / EVCB_SIZE};
}

// The block of a handle; 0 for a handle past the end of the table (nothing is touched then).
uint32_t handle_block(const EventTable& t, uint32_t handle) {
    // Only the low 16 bits select the block: 0xF1000003 gives index 3, the block at base + 84.
    const uint32_t index = handle & 0xFFFF;
    return index < t.count ? t.base + EVCB_SIZE * index : 0;
}

// Walks the whole table, since several blocks may match the same class and spec. Only enabled
// blocks take part; closed, disabled and pending ones are passed over. The returned cost depends
// on the table size alone, matched or not: 16 blocks give 12 * 16 + 36 = 228.
uint32_t deliver_event(CpuContext* cpu, const EventTable& t, uint32_t cls, uint32_t spec) {
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t b = t.base + EVCB_SIZE * i;
        if (cpu->read32(b + EV_STATUS) != EV_ENABLED || cpu->read32(b + EV_CLASS) != cls ||
            cpu->read32(b + EV_SPEC) != spec)
            continue;
        const uint32_t mode = cpu->read32(b + EV_MODE);
        if (mode == EV_MODE_CALL) {
            const uint32_t handler = cpu->read32(b + EV_HANDLER);
            if (handler == 0 || ret == 0) continue;
            // The handler is a nested guest call that returns to ret, so r31 and exec_phase are
            // kept in locals and put back. Without that, the caller of function 7 would lose its
            // own return address.
            const uint32_t saved_ra = cpu->gpr[31];
            const int32_t saved_phase = exec_phase;
            cpu->gpr[31] = ret;
            exec_phase = 3;
            bios_backend_call(cpu, handler, ret);
            cpu->gpr[31] = saved_ra;
            exec_phase = saved_phase;
        } else if (mode == EV_MODE_MARK) {
            // A pending block no longer matches, so further deliveries skip it until function 11
            // collects the mark or function 12 enables it again.
            cpu->write32(b + EV_STATUS, EV_PENDING);
        }
    }
    return 12 * t.count + 36;
}

// Serves one event function: the result goes to r2, the base cost is returned.
uint32_t serve(CpuContext* cpu, const EventTable& t, uint32_t fn) {
    const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5], a2 = cpu->gpr[6], a3 = cpu->gpr[7];
    switch (fn) {
    case 7:
        cpu->gpr[2] = 0;
        return deliver_event(cpu, t, a0, a1);
    case 8:
        // Takes the first closed block and leaves it disabled, so deliveries skip it until
        // function 12. The cost grows with the search: with blocks 0 and 1 taken, r2 becomes
        // 0xF1000002 and 6 * 3 + 40 = 58 is returned. With no closed block r2 is 0xFFFFFFFF.
        for (uint32_t i = 0; i < t.count; ++i) {
            const uint32_t b = t.base + EVCB_SIZE * i;
            if (cpu->read32(b + EV_STATUS) != EV_CLOSED) continue;
            cpu->write32(b + EV_CLASS, a0);
            cpu->write32(b + EV_SPEC, a1);
            cpu->write32(b + EV_MODE, a2);
            cpu->write32(b + EV_HANDLER, a3);
            cpu->write32(b + EV_STATUS, EV_DISABLED);
            cpu->gpr[2] = EVENT_HANDLE | i;
            return 6 * (i + 1) + 40;
        }
        cpu->gpr[2] = 0xFFFFFFFF;
        return 6 * t.count + 40;
    case 9:
        // r2 is 1 even for a handle past the end, when nothing is written.
        if (uint32_t b = handle_block(t, a0)) cpu->write32(b + EV_STATUS, EV_CLOSED);
        cpu->gpr[2] = 1;
        return 36;
    case 11: {
        const uint32_t b = handle_block(t, a0);
        // Testing uses up the mark: the first test after a delivery gives 1 and re-enables the
        // block, the next gives 0 unless the event was delivered again.
        const bool was_pending = b != 0 && cpu->read32(b + EV_STATUS) == EV_PENDING;
        if (was_pending) cpu->write32(b + EV_STATUS, EV_ENABLED);
        cpu->gpr[2] = was_pending ? 1 : 0;
        return 40;
    }
    case 12:
        hle_event_set_status(cpu, t.base, EV_ENABLED);
        cpu->gpr[2] = 1;
        return 40;
    default:   // 13
        hle_event_set_status(cpu, t.base, EV_DISABLED);
        cpu->gpr[2] = 1;
        return 40;
    }
}

inline bool served_function(uint32_t fn) { return fn == 7 || fn == 8 || fn == 9 || fn == 11 || fn == 12 || fn == 13; }

}  // namespace

void hle_bios_configure(bool hle_on, bool boot_skip) {
    // Each feature depends on an address from the BIOS image description; while that is 0 it stays
    // off whatever the caller asked for.
    hle.enabled = hle_on && psx_bios_image.deliver_event_ret != 0;
    hle.boot_skip_armed = boot_skip && psx_bios_image.shell_entry_phys != 0;
    hle.boot_skip_done = false;
    // Either feature alone installs the hook, so vector calls are logged even with only boot skip
    // armed. The pointer is compared before removal so that another owner's hook stays.
    if (hle.enabled || hle.boot_skip_armed) bios_call_hook = hle_bios_call_hook;
    else if (bios_call_hook == hle_bios_call_hook) bios_call_hook = nullptr;
}

int hle_bios_call_hook(CpuContext* cpu, uint32_t pc) {
    const uint32_t fn = cpu->gpr[9];
    if (pc == 0xA0 || pc == 0xC0) {
        hle_dump_record(pc, fn, cpu, 0, 0);
        return 0;
    }
    if (pc == 0xB0) {
        const EventTable t = hle.enabled ? event_table(cpu) : EventTable{0, 0};
        // A base of 0 stands both for HLE off and for unusable kernel words; the translated kernel
        // then does the work.
        if (t.base != 0 && served_function(fn)) {
            charge_cycles_scaled(serve(cpu, t, fn));
            hle_dump_record(0xB0, fn, cpu, cpu->gpr[2], 1);
            return 1;
        }
        hle_dump_record(0xB0, fn, cpu, 0, 0);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    // Happens at most once per configuration: after boot_skip_done is set, another arrival at the
    // shell entry runs the translated shell.
    if (shell != 0 && pc == shell && hle.boot_skip_armed && !hle.boot_skip_done && !game_started()) {
        hle.boot_skip_done = true;
        cpu->gpr[2] = 0;
        hle_dump_record(shell, 0, cpu, 0, 2);
        return 1;
    }
    return 0;
}

bool hle_bios_enabled() { return hle.enabled; }
bool hle_boot_skip_enabled() { return hle.boot_skip_armed; }
bool hle_boot_turbo_active() { return hle.boot_skip_armed && !game_started(); }
const char* bios_mode_name() { return hle.enabled ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

void hle_event_set_status(CpuContext* cpu, uint32_t table, uint32_t status) {
    const EventTable t = event_table(cpu);
    // The table is read again and must still have the caller's base, or nothing changes. A closed
    // block also stays closed, so an old handle cannot bring it back.
    if (t.base == 0 || t.base != table) return;
    const uint32_t b = handle_block(t, cpu->gpr[4]);
    if (b != 0 && cpu->read32(b + EV_STATUS) != EV_CLOSED) cpu->write32(b + EV_STATUS, status);
}

void hle_dump_record(uint32_t vec, uint32_t fn, CpuContext* cpu, uint32_t v0, uint8_t route) {
    uint32_t tcb = 0;
    const uint32_t ptr = cpu->read32(0xA0000108);
    if ((ptr & 0x1FFFFFFF) < guest_ram_size) tcb = cpu->read32(ptr);
    const uint8_t exc = in_exception() ? 1 : 0;
    const uint64_t now = scheduler_now();
    // A call equal to one of the last eight records only raises that record's repeat count, so a
    // polling loop does not push older calls out of the ring. The total therefore counts records,
    // not calls.
    const uint64_t recent = hle.total < RECENT_RECORDS ? hle.total : RECENT_RECORDS;
    for (uint64_t i = 1; i <= recent; ++i) {
        HleCallRecord& r = hle.ring[(hle.total - i) & (HLE_DUMP_RING_SIZE - 1)];
        if (r.vec == vec && r.fn == fn && r.route == route && r.a0 == cpu->gpr[4] && r.a1 == cpu->gpr[5] &&
            r.a2 == cpu->gpr[6] && r.a3 == cpu->gpr[7] && r.ra == cpu->gpr[31] && r.v0 == v0 && r.tcb == tcb &&
            r.exc == exc) {
            r.repeat += 1;
            r.cycle_last = now;
            return;
        }
    }
    HleCallRecord& r = hle.ring[hle.total & (HLE_DUMP_RING_SIZE - 1)];
    r = HleCallRecord{hle.total, now, now, vec, fn, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7],
                      cpu->gpr[31], v0, 1, tcb, route, exc};
    hle.total += 1;
}

uint64_t hle_dump_total() { return hle.total; }

bool hle_dump_entry(uint64_t seq, HleCallRecord* out) {
    // Only the newest 16384 records remain: with a total of 20000, sequence numbers 3616 to 19999
    // are found.
    if (seq >= hle.total || hle.total - seq > HLE_DUMP_RING_SIZE) return false;
    if (out) *out = hle.ring[seq & (HLE_DUMP_RING_SIZE - 1)];
    return true;
}

void hle_bios_reset() {
    if (bios_call_hook == hle_bios_call_hook) bios_call_hook = nullptr;
    std::memset(&hle, 0, sizeof hle);
}
