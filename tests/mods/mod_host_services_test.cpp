// Host services as a plug-in calls them: guest calls on assembled routines, RAM, sound RAM and
// VRAM uploads with their bounds, texture banks, and the hint regions that tag GPU packets.
#include "mods/mod_host_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_gpu_hooks.h"
#include "mods/mod_guard.h"
#include "mods/mod_runtime.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bus.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"

namespace {

// The three addresses are in the cached segment, and load_guest gets kSum masked to the physical
// 0x00030000. kSpin is not loaded separately: it lies 0x40 bytes into the image placed at kSum, so
// both values have to follow the layout of mod_host_call.bin.
constexpr uint32_t kSum = 0x80030000, kSpin = 0x80030040, kReturn = 0x80031000;

// The mod runtime, the device function table, the hint regions and the texture banks are
// process-wide, so a test that uses them starts here rather than trusting what the previous test
// left behind.
void power_on() {
    interp_test_power_on();
    arenas_reset();
    io_device_ops_default();
    mod_gpu_hint_regions_clear();
    texture_banks_reset();
    mod_runtime().sandbox_depth = 0;
    mod_runtime().own_view_only = false;
}

// While an own-view sandbox hook runs with own_view_only set.
struct Guard {
    // The destructor writes fixed values instead of the earlier ones, so guards must not be
    // nested: the inner one would end the sandbox for the outer one too.
    Guard() {
        mod_runtime().sandbox_depth = 1;
        mod_runtime().own_view_only = true;
    }
    ~Guard() {
        mod_runtime().sandbox_depth = 0;
        mod_runtime().own_view_only = false;
    }
};

void load_routines() {
    load_guest("mod_host_call.bin", kSum & 0x1FFFFFFF);
    // A non-zero first word is the sign that the image reached RAM; without it the guest calls
    // would start in empty memory.
    ASSERT_EQ(ram_word(kSum) != 0, true) << "fixture missing";
    ASSERT_EQ(bios_backend_activate(bios_backend_at(0)), 1);
}

TEST(ModHostCall, RunsTheRoutineAndRestoresTheRegisters) {
    power_on();
    load_routines();
    CpuContext& c = g_cpu;
    // Each register gets its own value, such as 0x1004 in register 4, so a lost or swapped
    // register shows up in the memcmp below. Register 0 stays 0, as it is hardwired on MIPS.
    for (int i = 0; i < 32; ++i) c.gpr[i] = i ? 0x1000 + uint32_t(i) : 0;
    c.hi = 0x11;
    c.lo = 0x22;
    c.pc = 0x80010000;
    // This has to be a copy, because c refers to g_cpu itself and the call works on that same
    // context.
    const CpuContext before = c;
    // The routine's 1 + 2 + 3 + 4 = 10 arrives as the host return value, while the guest's own
    // result register is put back with the others.
    EXPECT_EQ(mod_host_guest_call(&c, kSum, kReturn, 1, 2, 3, 4), 10u);
    EXPECT_EQ(std::memcmp(c.gpr, before.gpr, sizeof c.gpr), 0);
    EXPECT_EQ(c.pc, before.pc);
    EXPECT_EQ(c.hi, 0x11u);
    EXPECT_EQ(c.lo, 0x22u);
    EXPECT_EQ(ram_word(0x80020000), 1u) << "memory changes stay";

    {
        Guard g;
        // Had the routine run, these arguments would sum to 7, so the 0 comes from the refusal.
        EXPECT_EQ(mod_host_guest_call(&c, kSum, kReturn, 7, 0, 0, 0), 0u);
    }
    EXPECT_EQ(ram_word(0x80020000), 1u) << "the guard ran nothing";
}

TEST(ModHostCall, BudgetedCallCostsNoGuestTimeOrStopsAtItsBudget) {
    power_on();
    load_routines();
    CpuContext& c = g_cpu;
    // Small marker values stand in for pending multiply, GTE and load-delay state. The call has to
    // put them back along with the clock, or they would refer to cycles that, for the guest, never
    // passed.
    c.muldiv_ready_cycle = 5;
    c.gte_ready_cycle = 6;
    std::memset(c.load_delay, 3, sizeof c.load_delay);
    const uint64_t clock = cycles_now();
    // Starting at 9 shows that the call itself writes 0 on a normal return and does not merely
    // leave the flag alone.
    uint32_t timed_out = 9;
    uint64_t elapsed = 0;
    EXPECT_EQ(mod_guest_call_budgeted(&c, kSum, kReturn, 1, 2, 3, 4, 10000, &timed_out, &elapsed), 10u);
    EXPECT_EQ(timed_out, 0u);
    EXPECT_GT(elapsed, 0u);
    EXPECT_EQ(cycles_now(), clock) << "the guest clock is put back";
    EXPECT_EQ(c.muldiv_ready_cycle, 5u) << "the mult's ready cycle is put back";
    EXPECT_EQ(c.gte_ready_cycle, 6u);
    EXPECT_EQ(c.load_delay[0], 3);

    timed_out = 0;
    elapsed = 0;
    // The routine at kSpin does not return within 2000 cycles, so the budget ends the call. The
    // elapsed time is compared with "at least", which leaves room for the last step to run over
    // the limit.
    mod_guest_call_budgeted(&c, kSpin, kReturn, 0, 0, 0, 0, 2000, &timed_out, &elapsed);
    EXPECT_EQ(timed_out, 1u);
    EXPECT_GE(elapsed, 2000u);

    Guard g;
    // Both outputs start non-zero, so the zeros checked at the end must have been written by the
    // refused calls. A caller can therefore read them without first checking whether the call ran.
    timed_out = elapsed = 5;
    EXPECT_EQ(mod_host_guest_call_budget(&c, kSum, kReturn, 1, 2, 3, 4, 100, &timed_out), 0u);
    EXPECT_EQ(mod_guest_call_budgeted(&c, kSum, kReturn, 1, 2, 3, 4, 100, &timed_out, &elapsed), 0u);
    EXPECT_EQ(timed_out, 0u);
    EXPECT_EQ(elapsed, 0u);
}

std::vector<std::pair<uint32_t, uint32_t>> writes;
// Writes are kept only while host_write_depth is above 0, which limits the list to those made on
// behalf of the host.
void record_write(uint32_t addr, uint32_t value) {
    if (host_write_depth > 0) writes.push_back({addr, value});
}

TEST(ModHostServices, RamWriteAlignsItsWordsAndChecksItsRange) {
    power_on();
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The observer is a global hook, so it is set for this one call and removed before the range
    // cases below write to RAM.
    bus_write_observer = record_write;
    ASSERT_TRUE(mod_host_ram_write(0x80000002, data, 7));
    bus_write_observer = nullptr;
    // Two single bytes bring 0x80000002 up to the word boundary at 0x80000004. There 33 44 55 66
    // go out as one little-endian word, 0x66554433, and 0x77 is left for 0x80000008. The eighth
    // byte, 0x88, lies beyond the length of 7 and must not appear.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x80000002, 0x11}, {0x80000003, 0x22}, {0x80000004, 0x66554433}, {0x80000008, 0x77}};
    EXPECT_EQ(writes, expect) << "bytes, one word, then the tail byte";
    writes.clear();

    struct Case {
        uint32_t addr, len;
        bool ok;
    };
    // The end of the range is exclusive: physical 0x1FFFF8 + 8 = 0x200000 just fits, while
    // 0x1FFFFE + 8 = 0x200006 does not. An empty write passes.
    const Case cases[] = {
        {0x801FFFFE, 8, false},   // runs past 2 MB
        {0x801FFFF8, 8, true},
        {0xA01FFFFC, 4, true},    // uncached segment
        {0xC0000000, 1, false},   // kernel segment 2
        {0x80200000, 1, false},   // not below the RAM size
        {0x80000000, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_host_ram_write(c.addr, data, c.len), c.ok) << std::hex << c.addr;
    // A null source is refused only when there are bytes to read from it; with length 0 it is
    // accepted.
    EXPECT_FALSE(mod_host_ram_write(0x80000000, nullptr, 1));
    EXPECT_TRUE(mod_host_ram_write(0x80000000, nullptr, 0));
    Guard g;
    // None of the writes above touched this address, so a word of 0 afterwards proves that the
    // guarded write stored nothing.
    EXPECT_FALSE(mod_host_ram_write(0x80000100, data, 4));
    EXPECT_EQ(ram_word(0x80000100), 0u);
}

// The recorders share one log, which makes the order of calls across different ports comparable.
// Values are written in decimal.
std::vector<std::string> port_log;
void rec_gp0(uint32_t w) { port_log.push_back("gp0 " + std::to_string(w)); }
void rec_gp1(uint32_t w) { port_log.push_back("gp1 " + std::to_string(w)); }
void rec_src(uint32_t a) { port_log.push_back("src " + std::to_string(a)); }
void rec_spu(uint32_t a, uint32_t v) { port_log.push_back("spu " + std::to_string(a) + " " + std::to_string(v)); }

TEST(ModHostServices, VramUploadDrivesTheGpuPortsAsGuestCodeWould) {
    power_on();
    // The words hold the pixels 0x1111, 0x2222, 0x3333 and 0x4444. An upload of three pixels still
    // sends the second word whole, so 0x4444 travels along as padding.
    put_word(0x1000, 0x22221111);
    put_word(0x1004, 0x44443333);
    io_device_ops.gpu_gp0_write = rec_gp0;
    io_device_ops.gpu_gp1_write = rec_gp1;
    io_device_ops.gpu_set_next_source_addr = rec_src;
    port_log.clear();
    ASSERT_TRUE(mod_host_vram_upload(16, 32, 3, 1, 0x80001000));   // 3 pixels: 2 words, no DMA mode after
    // In hex the sequence is GP1 0x04000000 (DMA direction off), GP0 0x01000000 (clear cache), GP0
    // 0xA0000000 (copy to VRAM), then y and x packed as 32 << 16 | 16 and the size packed the same
    // way. Before each data word its guest address is announced, 0x80001000 and then 0x80001004.
    const std::vector<std::string> small = {
        "gp1 67108864", "gp0 16777216", "gp0 2684354560", "gp0 " + std::to_string(16 | 32 << 16),
        "gp0 " + std::to_string(3 + (1 << 16)), "src 2147487744", "gp0 " + std::to_string(0x22221111u), "src 2147487748",
        "gp0 " + std::to_string(0x44443333u)};
    EXPECT_EQ(port_log, small);
    port_log.clear();
    ASSERT_TRUE(mod_host_vram_upload(0, 0, 31, 1, 0x80001000));   // 31 pixels: 16 words, then DMA mode 2
    // Five setup writes, a source address and a data word for each of the 16 words, and one
    // closing GP1 write of 0x04000002.
    EXPECT_EQ(port_log.size(), 5u + 32u + 1u);
    EXPECT_EQ(port_log.back(), "gp1 67108866");

    struct Case {
        uint32_t x, y, w, h, addr;
        bool ok;
    };
    // Position and size are checked separately: x below 1024, y below 512, width 1 to 1024, height
    // 1 to 512. Their sum is not limited, so x = 1023 with width 1024 passes. The source must fit
    // in RAM: 1024 * 512 * 2 = 0x100000 bytes from 0x80100000 end exactly at 0x80200000.
    const Case cases[] = {
        {1023, 0, 1024, 1, 0x80001000, true},   // wraps in VRAM as the GPU does
        {0, 0, 0, 1, 0x80001000, false},
        {0, 0, 1, 0, 0x80001000, false},
        {1024, 0, 1, 1, 0x80001000, false},
        {0, 512, 1, 1, 0x80001000, false},
        {0, 0, 1025, 1, 0x80001000, false},
        {0, 0, 1, 513, 0x80001000, false},
        {0, 0, 1, 1, 0x80001002, false},        // not word aligned
        {0, 0, 1, 1, 0xC0000000, false},
        {0, 0, 1024, 512, 0x80100000, true},    // 1 MiB of pixels ending exactly at 2 MB
        {0, 0, 1024, 512, 0x80100004, false},   // one word past it
        {0, 0, 1024, 512, 0x80000000, true},
    };
    for (const Case& c : cases) {
        port_log.clear();
        EXPECT_EQ(mod_host_vram_upload(c.x, c.y, c.w, c.h, c.addr), c.ok) << c.x << " " << c.w << " " << c.h;
        if (!c.ok) EXPECT_TRUE(port_log.empty()) << "a refusal touches no port";
    }
    {
        Guard g;
        port_log.clear();
        // These arguments are within every limit, which leaves the guard as the reason for the
        // refusal.
        EXPECT_FALSE(mod_host_vram_upload(0, 0, 1, 1, 0x80001000));
        EXPECT_TRUE(port_log.empty());
    }
    io_device_ops_default();
}

TEST(ModHostServices, SpuUploadChecksItsRangeAndRestoresTheControlOnlyWithStopAfter) {
    power_on();
    io_device_ops.spu_reg_write = rec_spu;
    port_log.clear();
    ASSERT_TRUE(mod_host_spu_ram_upload(0x1000, 0x80001000, 8, false));
    ASSERT_EQ(port_log.size(), 2u);
    // The transfer address register counts in units of 8 bytes, so 0x1000 is written as 512. This
    // is also why sound RAM addresses must be multiples of 8.
    EXPECT_EQ(port_log[0], "spu " + std::to_string(0x1F801DA6) + " 512");
    // The remaining control bits are not fixed by this test, so it matches the start of the line
    // and then picks the value after the last space to look at the transfer mode bits.
    EXPECT_EQ(port_log[1].rfind("spu " + std::to_string(0x1F801DAA) + " ", 0), 0u);
    EXPECT_NE(std::stoul(port_log[1].substr(port_log[1].rfind(' ') + 1)) & 0x20, 0u) << "DMA write mode";
    port_log.clear();
    ASSERT_TRUE(mod_host_spu_ram_upload(0x1000, 0x80001000, 8, true));
    ASSERT_EQ(port_log.size(), 3u);
    EXPECT_EQ(std::stoul(port_log[2].substr(port_log[2].rfind(' ') + 1)) & 0x30, 0u) << "transfer mode off";

    struct Case {
        uint32_t spu, guest, len;
        bool ok;
    };
    // Both ends are exclusive here too: 0x7FFF8 + 8 = 0x80000 is the end of sound RAM and passes,
    // while guest 0x801FFFFC + 8 runs 4 bytes past RAM. A length of 0x80004 is a multiple of 4, so
    // it fails on size alone.
    const Case cases[] = {
        {0x1004, 0x80001000, 8, false},         // sound RAM address not 8-aligned
        {0x1000, 0x80001002, 8, false},         // guest address not 4-aligned
        {0x1000, 0x80001000, 6, false},         // length not a multiple of 4
        {0x1000, 0x80001000, 0x80004, false},   // above 512 KiB
        {0x80000, 0x80001000, 8, false},        // past sound RAM
        {0x7FFF8, 0x80001000, 8, true},
        {0, 0x801FFFFC, 8, false},              // past guest RAM
        {0, 0x80000000, 0x80000, true},
    };
    for (const Case& c : cases) {
        port_log.clear();
        EXPECT_EQ(mod_host_spu_ram_upload(c.spu, c.guest, c.len, true), c.ok) << std::hex << c.spu << " " << c.len;
        if (!c.ok) EXPECT_TRUE(port_log.empty());
    }
    io_device_ops_default();
}

TEST(ModHostServices, GuardedServicesDoNothing) {
    power_on();
    const uint8_t sample[16] = {};
    Guard g;
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"cdrom inject", [&] { return mod_host_cdrom_inject(0x80001000, sample, 16, 0) != 0; }},
        {"sample", [&] { return mod_host_spu_sample_register(1, sample, 16); }},
        {"bind", [] { return mod_host_spu_bind(0, 1); }},
        {"key on", [] { return mod_host_spu_key_on(0, 1, nullptr, 0); }},
        {"volume", [] { return mod_host_spu_set_volume(0, 1, 1); }},
        {"spu upload", [] { return mod_host_spu_ram_upload(0, 0x80000000, 8, true); }},
        {"hint region", [] { return mod_gpu_hint_region_alloc(80, 4) != 0; }},
    };
    for (const auto& c : calls) EXPECT_FALSE(c.second()) << c.first;
    // The counter is still at its value from power_on, so the refusals come before anything is
    // taken from it.
    EXPECT_EQ(private_used, 0u);
}

// The banks differ only in their last pixel, so a comparison that stops early would take them for
// equal.
uint16_t pixels_a[4] = {1, 2, 3, 4}, pixels_b[4] = {1, 2, 3, 5};
int provider_calls = 0;
// A lookup of a missing bank calls this, and the nested lookup must return null without calling it
// again, or the two would recurse forever. w and h are left untouched because the outer lookup
// takes the size from the bank registered here.
void provider(uint32_t index, int* w, int* h) {
    ++provider_calls;
    int iw = 0, ih = 0;
    EXPECT_EQ(texture_bank_lookup(index, &iw, &ih), nullptr) << "not asked again from inside";
    texture_bank_register(index, 2, 2, pixels_a);
    (void)w;
    (void)h;
}

TEST(ModTextureBanks, RegisterKeepsTheFirstPixelsAndTheProviderFillsMissingBanks) {
    power_on();
    int w = 0, h = 0;
    // The index is reduced to its low 16 bits, so 0x10005 and 5 name the same bank. By the same
    // rule 0x10000 becomes 0, which is refused below.
    ASSERT_TRUE(texture_bank_register(0x10005, 2, 2, pixels_a));
    EXPECT_TRUE(texture_bank_register(5, 2, 2, pixels_a)) << "same pixels again";
    EXPECT_FALSE(texture_bank_register(5, 2, 2, pixels_b)) << "different pixels";
    EXPECT_FALSE(texture_bank_register(5, 4, 1, pixels_a)) << "different size";
    const uint16_t* p = texture_bank_lookup(5, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 4) << "the first pixels are kept";
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);

    const struct {
        uint32_t index, w, h;
        const uint16_t* px;
    } refused[] = {{6, 0, 1, pixels_a}, {6, 1025, 1, pixels_a}, {6, 1, 0, pixels_a},
                   {6, 1, 513, pixels_a}, {0x10000, 1, 1, pixels_a}, {6, 1, 1, nullptr}};
    for (const auto& r : refused) EXPECT_FALSE(texture_bank_register(r.index, r.w, r.h, r.px)) << r.w << "x" << r.h;
    EXPECT_EQ(texture_bank_lookup(0, &w, &h), nullptr);
    // Bank 5 exists at this point; the missing width pointer alone makes the lookup fail.
    EXPECT_EQ(texture_bank_lookup(5, nullptr, &h), nullptr);

    // The 256 MiB cap: 256 banks of 1024 x 512 fill it exactly, with bank 5's 8 bytes the 256th fails.
    std::vector<uint16_t> big(1024 * 512, 7);
    int accepted = 0;
    // One buffer serves for each index, yet every bank is charged its own 1024 * 512 * 2 bytes = 1
    // MiB. Indices 100 to 355 stay clear of bank 5.
    for (uint32_t i = 100; i < 100 + 256; ++i) accepted += texture_bank_register(i, 1024, 512, big.data()) ? 1 : 0;
    EXPECT_EQ(accepted, 255);
    texture_banks_reset();

    // A provider fills a missing bank once, and is not re-entered from inside itself.
    texture_bank_provider_set(provider);
    provider_calls = 0;
    p = texture_bank_lookup(9, &w, &h);
    EXPECT_EQ(provider_calls, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2);
    texture_bank_provider_set(nullptr);
    EXPECT_EQ(texture_bank_lookup(10, &w, &h), nullptr);
    // A failed lookup also clears the size, so w no longer holds the 2 from bank 9.
    EXPECT_EQ(w, 0);
    texture_banks_reset();
}

TEST(ModTextureBanks, OverrideAppliesOnlyWithABankNoMaskAndAPlainMode) {
    mod_texture_override_set(true);
    // Modes 0, 1 and 3 pass and mode 2 does not. A missing bank or a non-zero mask refuses even in
    // mode 0, and with the switch off the very combination accepted here is refused.
    EXPECT_TRUE(mod_texture_override_applies(true, 0, 0));
    EXPECT_TRUE(mod_texture_override_applies(true, 0, 1));
    EXPECT_FALSE(mod_texture_override_applies(true, 0, 2));
    EXPECT_TRUE(mod_texture_override_applies(true, 0, 3));
    EXPECT_FALSE(mod_texture_override_applies(false, 0, 0));
    EXPECT_FALSE(mod_texture_override_applies(true, 1, 0));
    mod_texture_override_set(false);
    EXPECT_FALSE(mod_texture_override_applies(true, 0, 0));
}

// The bits are copied with memcpy, since reading a float through an integer pointer is undefined
// in C++.
void put_float(uint32_t addr, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    host_write32(addr, w);
}

TEST(ModGpuHints, PacketsInsideAHintRegionAreTaggedAndTheirHintsChecked) {
    power_on();
    // Three vertices of three words each. The top byte of word 0 is the draw command 0x34; the
    // 0x12 in word 3 becomes the low byte of the tag 0x3412, and 0x34 its high byte.
    uint32_t packet[9] = {0x34000000, 0, 0, 0x12000000, 0, 0, 0x34000000, 0, 0};
    EXPECT_EQ(mod_gpu_packet_tag(0x80001000, packet, 9), 0u) << "no region";
    // 39 bytes are refused and 40 are accepted further down, so 40 is the smallest region. An
    // address of 0 means failure.
    EXPECT_EQ(mod_gpu_hint_region_alloc(39, 4), 0u);
    const uint32_t r = mod_gpu_hint_region_alloc(80, 4);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(mod_gpu_packet_tag(r, packet, 9), 0x3412u);
    // Nine words take 36 bytes: 44 + 36 = 80 ends exactly at the region's end, while 48 + 36 = 84
    // does not fit.
    EXPECT_EQ(mod_gpu_packet_tag(r + 44, packet, 9), 0x3412u) << "the last 36 bytes of the region";
    EXPECT_EQ(mod_gpu_packet_tag(r + 48, packet, 9), 0u) << "runs past the region";
    EXPECT_EQ(mod_gpu_packet_tag(r, packet, 8), 0u);
    EXPECT_EQ(mod_gpu_packet_tag(r, nullptr, 9), 0u);
    packet[0] = 0x38000000;
    EXPECT_EQ(mod_gpu_packet_tag(r, packet, 9), 0u) << "not a textured shaded triangle";

    // The hint block after the packet.
    host_write32(r + 36, 0x48545031);
    const float values[9] = {0.5f, 1.0f, 0.25f, -2048.0f, 2048.0f, 0, 1, 2, 3};
    for (int i = 0; i < 9; ++i) put_float(r + 40 + 4 * uint32_t(i), values[i]);
    float xyz[3] = {}, coords[6] = {};
    ASSERT_TRUE(mod_gpu_hint_read(r, xyz, coords));
    EXPECT_EQ(xyz[1], 1.0f);
    EXPECT_EQ(coords[1], 2048.0f);
    EXPECT_FALSE(mod_gpu_hint_read(r + 4, xyz, coords)) << "76 bytes past the region";

    struct Case {
        uint32_t offset;
        float value;
    };
    // The offsets pick single floats: 40 and 48 belong to xyz[0] and xyz[2], 44 to xyz[1], which
    // must be above 0 and finite, and 52 to 72 to the coordinates, limited to 2048 either way. NaN
    // needs care in the reader, because it compares false with both limits.
    const Case bad[] = {{44, 0.0f}, {40, 1.5f}, {48, -0.1f}, {52, 2049.0f}, {72, -2049.0f}, {56, NAN}, {44, INFINITY}};
    for (const Case& c : bad) {
        // The good values go back before each case, so exactly one float is wrong when the block
        // is read.
        for (int i = 0; i < 9; ++i) put_float(r + 40 + 4 * uint32_t(i), values[i]);
        put_float(r + c.offset, c.value);
        EXPECT_FALSE(mod_gpu_hint_read(r, xyz, coords)) << c.offset << " " << c.value;
    }
    for (int i = 0; i < 9; ++i) put_float(r + 40 + 4 * uint32_t(i), values[i]);
    host_write32(r + 36, 0x48545032);
    EXPECT_FALSE(mod_gpu_hint_read(r, xyz, coords)) << "wrong tag";

    // A region shorter than 80 bytes holds no hint block.
    const uint32_t s = mod_gpu_hint_region_alloc(76, 4);
    ASSERT_NE(s, 0u);
    EXPECT_FALSE(mod_gpu_hint_read(s, xyz, coords));
    // r and s hold two of the 16 slots, and this loop takes the other 14. The refused 39-byte
    // request at the start used none.
    for (int i = 2; i < 16; ++i) EXPECT_NE(mod_gpu_hint_region_alloc(40, 4), 0u);
    EXPECT_EQ(mod_gpu_hint_region_alloc(40, 4), 0u) << "16 regions at most";
    mod_gpu_hint_regions_clear();
}

}  // namespace
