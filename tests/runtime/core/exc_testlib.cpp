/*
 * Brings the core to power-on and lets a host function stand in for the guest's exception handler.
 * The vector code at 0x80000080 jumps to HOST_HANDLER_PC, the only table row matches that address,
 * and handler_row calls the installed function. Power-on forgets the handler, so
 * exc_host_handler_install has to come after exc_test_power_on. The encoders build the guest words
 * that put_code stores.
 */
#include "exc_testlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sstream>

#include "interp_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

// Null selects the plain return through host_rfe.
HostHandler current_handler = nullptr;

// The table row is constant, so it points here and the handler can be changed behind it. An
// installed handler has to return from the exception itself, since host_rfe is called only when
// there is none.
void handler_row(CpuContext* cpu) {
    if (current_handler != nullptr) current_handler(cpu);
    else host_rfe(cpu);
}

// The row is keyed by physical address: 0xBFC06000 becomes 0x1FC06000.
const BiosDispatchEntry host_rows[] = {{HOST_HANDLER_PC & 0x1FFFFFFF, 0, handler_row}};
const BiosDispatchTable host_table = {host_rows, 1, 0, 0, 0, 0, 0, 0};

}  // namespace

void exc_test_power_on() {
    interp_test_power_on();
    guest_threads_reset();
    run_loop_reset();
    exception_diag_reset();
    fault_reports_reset();
    hle_bios_reset();
    gpu_vblank_reset();
    exception_state_reset();
    vblank_cycles = VBLANK_CYCLES_NTSC;
    // Ties the interrupt controller to the CAUSE register of g_cpu, so changes to the interrupt
    // lines show up there.
    irq_bind_cause_word(&g_cpu.cop0[COP0_CAUSE]);
    current_handler = nullptr;
}

void exc_host_handler_install(HostHandler handler) {
    current_handler = handler;
    // Sets the one-row table and no game table, so all other guest code is left to the
    // interpreter.
    dispatch_tables_set(&host_table, nullptr);
    exc_vector_install(HOST_HANDLER_PC);
}

void host_rfe(CpuContext* cpu) {
    cpu->pc = cpu->cop0[COP0_EPC];
    uint32_t& sr = cpu->cop0[COP0_SR];
    // Copies bits 2 to 5 into bits 0 to 3 and leaves bits 4 and 5 as they are, as RFE does. An SR
    // of 0x404 becomes 0x401, which enables interrupts again.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    exception_note_rfe();
}

void exc_vector_install(uint32_t handler) {
    // addiu sign-extends its operand, so adding 0x8000 first makes up for a low half of 0x8000 or
    // more. For 0xBFC09000, hi is 0xBFC1 and lo counts as -0x7000.
    const uint32_t hi = (handler + 0x8000) >> 16, lo = handler & 0xFFFF;
    put_code(0x80000080, {mips::lui(mips::K0, hi), mips::addiu(mips::K0, mips::K0, int16_t(lo)), mips::jr(mips::K0),
                          mips::NOP});
}

namespace mips {
uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | (imm & 0xFFFF); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x34000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    // The mask keeps the sign bits of a negative value out of the register and opcode fields: -4
    // is stored as 0xFFFC.
    return 0x24000000u | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
    return 0x8C000000u | base << 21 | rt << 16 | (uint32_t(off) & 0xFFFF);
}
uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
    return 0xAC000000u | base << 21 | rt << 16 | (uint32_t(off) & 0xFFFF);
}
uint32_t jr(uint32_t rs) { return rs << 21 | 8u; }
// Only 26 bits of the word address fit. The CPU takes the top four from the PC, so the target must
// lie in the same 256 MiB region as the jump.
uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x3FFFFFF); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) {
    return 0x10000000u | rs << 21 | rt << 16 | (uint32_t(words) & 0xFFFF);
}
uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000u | rt << 16 | rd << 11; }
uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | rt << 16 | rd << 11; }
uint32_t rfe() { return 0x42000010u; }
uint32_t syscall() { return 0x0000000Cu; }
// The 20-bit code sits above the six function bits, so brk(1) is 0x4D.
uint32_t brk(uint32_t code) { return (code & 0xFFFFF) << 6 | 0x0Du; }
}  // namespace mips

void put_code(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) put_word((address & 0x1FFFFFFF) + uint32_t(4 * i), words[i]);
}

std::string exc_temp_dir(const char* name) {
    // A random suffix per test program keeps two test runs on one machine out of each other's
    // folders.
    static const std::string suffix = std::to_string(std::random_device{}());
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / (std::string(name) + "_" + suffix);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

std::string exc_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
