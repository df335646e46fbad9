/*
 * Drives the emulated controller port through the I/O dispatch, either byte by byte from the host
 * or through a guest program run in the interpreter, and reports both routes as the same list of
 * replies. The port, the interrupt register, the clock and guest RAM are global state, so a test
 * powers the port on first, and each host exchange clears its interrupt before the next byte. Time
 * is counted in guest cycles, added explicitly on the host route and charged by the interpreter on
 * the guest route.
 */
#include "sio_testlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"

namespace {
// The largest 32-bit count is the idle devices' answer for the distance to their next event, so
// they do not shorten the scheduler's steps.
uint32_t none_masked(uint32_t) { return 0xFFFFFFFFu; }
uint32_t none() { return 0xFFFFFFFFu; }
void idle_tick(uint32_t) {}
void idle() {}
}  // namespace

void sio_test_power_on() {
    // The defaults go in first; called after the overrides below, this would put the real handlers
    // back.
    scheduler_device_ops_default();
    SchedulerDeviceOps& ops = scheduler_device_ops;
    ops.vblank_countdown = none;
    ops.timers_next_event = none_masked;
    ops.cdrom_next_event = none_masked;
    ops.dma_next_tick = none;
    ops.dma_next_event = none_masked;
    ops.spu_sample_next_event = none;
    ops.cdrom_tick = idle_tick;
    ops.dma_tick = idle_tick;
    ops.timers_tick = idle_tick;
    ops.vblank_advance = idle_tick;
    ops.spu_sample_tick = idle;
    ops.vblank_pace = idle;
    io_device_ops_default();
    io_dispatch_reset();
    scheduler_reset();
    irq_reset();
    sio_reset();
    memcard_open_images(nullptr, nullptr);
}

void sio_advance_clock(uint32_t cycles) {
    scheduler_add_cycles(cycles);
    scheduler_sync();
}

WireReply wire_byte(uint8_t byte) {
    io_write8_dispatch(SIO_DATA, byte);
    sio_advance_clock(SIO_SHIFT_CYCLES);
    WireReply r{};
    // Read between the two waits: the byte is complete after the shift, and the acknowledge comes
    // SIO_ACK_DELAY cycles later.
    r.rx = uint8_t(io_read8_dispatch(SIO_DATA));
    sio_advance_clock(SIO_ACK_DELAY);
    // Both flags are sampled before the writes below clear them.
    r.ack = (sio_stat & 0x80) != 0;
    r.irq = (io_read32_dispatch(ISTAT) & 0x80) != 0;
    // ORing 0x10 into the current control value acknowledges the port and keeps the select and
    // slot bits, so the transfer goes on. In I_STAT a written zero clears a bit and a one keeps
    // it, so ~0x80 clears bit 7 alone.
    io_write16_dispatch(SIO_CTRL, sio_ctrl | 0x10);
    io_write32_dispatch(ISTAT, ~0x80u);
    return r;
}

std::vector<WireReply> wire_transfer(int slot, const std::vector<uint8_t>& bytes) {
    // Slot 0 gives 0x1003 and slot 1 gives 0x3003.
    io_write16_dispatch(SIO_CTRL, 0x1003u | (uint32_t(slot) << 13));
    std::vector<WireReply> out;
    for (uint8_t b : bytes) out.push_back(wire_byte(b));
    io_write16_dispatch(SIO_CTRL, 0);
    return out;
}

std::vector<uint8_t> rx_bytes(const std::vector<WireReply>& replies) {
    std::vector<uint8_t> out;
    for (const WireReply& r : replies) out.push_back(r.rx);
    return out;
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

bool run_guest_pad_poll(const std::vector<uint8_t>& bytes, std::vector<WireReply>* replies) {
    // The program sits at RAM offset 0x10000 and OUT starts at 0x20000, so it has 64 KiB at most.
    // IN holds the byte count, then the bytes from IN + 4; OUT receives two bytes, RX and the /ACK
    // flag, for each byte sent.
    constexpr uint32_t ENTRY = 0x80010000, STOP = 0x80001000, IN = 0x30000, OUT = 0x20000;
    std::ifstream f(std::string(GUEST_DIR) + "/sio_pad_poll.bin", std::ios::binary);
    const std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(code.empty()) << "guest program sio_pad_poll.bin not built";
    if (code.empty()) return false;
    std::memcpy(guest_ram + (ENTRY & 0x1FFFFF), code.data(), code.size());
    mem_write_le32(guest_ram + IN, uint32_t(bytes.size()));
    std::memcpy(guest_ram + IN + 4, bytes.data(), bytes.size());
    // An entry the program does not write keeps 0xEE as its flag, which is not 1 and so reads back
    // as no /ACK.
    std::memset(guest_ram + OUT, 0xEE, 2 * bytes.size());
    interp_reset();
    CpuContext cpu;
    cpu_context_init(&cpu);
    cpu.read32 = bus_read32;
    cpu.write32 = bus_write32;
    cpu.read16 = bus_read16;
    cpu.write16 = bus_write16;
    cpu.read8 = bus_read8;
    cpu.write8 = bus_write8;
    // Register 29 is the stack pointer and 31 the return address, so the program's final return
    // lands on STOP and ends the loop.
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = STOP;
    interp_bail = false;
    uint32_t pc = ENTRY;
    for (uint32_t steps = 0; pc != STOP; ++steps) {
        uint32_t word = 0;
        if (steps > 2000000 || !interp_fetch(pc, &word)) {
            ADD_FAILURE() << "guest pad driver stuck at " << std::hex << pc;
            return false;
        }
        uint32_t next = 0;
        const int32_t moved = mips_interp_step(&cpu, pc, word, &next);
        if (interp_bail) {
            ADD_FAILURE() << "interpreter bailed at " << std::hex << bail_pc << ": " << bail_reason;
            return false;
        }
        // A nonzero result from the step means the new address is in cpu.pc; otherwise execution
        // goes on at next.
        pc = moved ? cpu.pc : next;
    }
    flush_deferred_cycles();
    scheduler_sync();
    replies->clear();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t rx = guest_ram[OUT + 2 * i], ack = guest_ram[OUT + 2 * i + 1];
        // The guest records one flag per byte, taken from I_STAT, so it fills both ack and irq.
        replies->push_back(WireReply{rx, ack == 1, ack == 1});
    }
    return true;
}

// The card writer may still hold files in the folder; it finishes before the folder goes.
TempDir::~TempDir() { memcard_writer_drain(); }

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_whole_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
