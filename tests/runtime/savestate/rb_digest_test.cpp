/*
 * Checks which parts of the machine state reach which rollback digest. The fixture builds a demo
 * machine, a test records the digests by name, changes one piece of state and compares the names
 * that differ with an exact list, so both a missed and a surplus dependency fail. The global
 * allocation operators are replaced for the whole program to count allocations, which lets the
 * last test require that repeated digests make none. Cached digest settings and the environment
 * are reset around each test.
 */
#include "runtime/savestate/rb_digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu.h"
#include "snapshot_testlib.h"

// The replacements pair malloc with free by design; the compiler cannot see that through new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of this test program, so a digest that allocates is caught.
namespace {
// Atomic because another thread may allocate at the same time. It is initialised as a constant, so
// allocations made before main are counted too.
std::atomic<size_t> g_allocations{0};
}
void* operator new(size_t n) {
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array forms forward to the single-object ones, so an allocation is counted once.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Record = std::map<std::string, uint32_t>;

// The pc is cleared in a copy, so the running machine in g_cpu is left as it was.
CpuContext cpu_copy(bool zero_pc) {
    CpuContext c = g_cpu;
    if (zero_pc) c.pc = 0;
    return c;
}

// Every part digest of the machine as it stands, by its report name.
Record record(bool zero_pc = true) {
    const CpuContext c = cpu_copy(zero_pc);
    RbCoreDigest core;
    rb_digest_core(&c, &core);
    RbSioDigest sio;
    rb_digest_sio(&sio);
    return {{"cpu", core.cpu},         {"clk", core.clk},           {"tim", core.tim},
            {"ram", core.ram},         {"dirty", core.dirty},       {"title", core.title},
            {"total", core.total},     {"av", rb_digest_av()},      {"aux", rb_digest_aux()},
            {"cd", rb_digest_cd()},    {"spad", rb_digest_spad()},  {"dma", rb_digest_dma()},
            {"sioR", sio.regs},        {"sioP", sio.pads},          {"sioM", sio.cards},
            {"sioT", sio.timing},      {"sioTail", sio.tail},       {"device", rb_digest_device()}};
}

std::vector<std::string> changed(const Record& a, const Record& b) {
    std::vector<std::string> out;
    // Names come out in the map's sorted order, so expected lists must be alphabetical. A name
    // missing from b throws instead of passing unnoticed.
    for (const auto& [name, value] : a)
        if (b.at(name) != value) out.push_back(name);
    return out;
}

class RbDigest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        rb_digest_reset();
        demo_machine(4);
    }
    void TearDown() override {
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        rb_digest_reset();
    }
};

TEST_F(RbDigest, IdenticalMachinesMatchAndOneRamByteChangesRamAndTotalOnly) {
    const Record first = record();
    demo_machine(4);
    const Record second = record();
    EXPECT_EQ(first, second);
    // Without these two checks, digests stuck at zero would pass the equality above.
    EXPECT_NE(first.at("ram"), 0u);
    EXPECT_NE(first.at("av"), 0u);

    // The byte is changed directly through the base pointer, and the "dirty" digest accordingly
    // stays the same.
    guest_ram_base()[0x1234] ^= 0x5A;
    EXPECT_EQ(changed(second, record()), (std::vector<std::string>{"ram", "total"}));
}

TEST_F(RbDigest, PcCountsUnlessZeroedAndScratchpadCountsInDeviceDigest) {
    const Record base = record(false);
    g_cpu.pc += 4;
    EXPECT_EQ(changed(base, record(false)), (std::vector<std::string>{"cpu", "total"}));
    EXPECT_EQ(record(true), record(true));
    const Record zeroed = record(true);
    g_cpu.pc += 4;
    EXPECT_EQ(zeroed, record(true));

    // The scratchpad is part of the device digest but not of the core total, so "total" is missing
    // from the list.
    guest_scratchpad_base()[3] ^= 1;
    EXPECT_EQ(changed(zeroed, record(true)), (std::vector<std::string>{"device", "spad"}));
}

TEST_F(RbDigest, SpuRamLeftOutOnlyForExactlyOne) {
    struct Case {
        const char* value;
        bool ram_counts;
        bool line;
    };
    // "1x" begins with the accepted value but must not switch SPU RAM off; the setting needs
    // exactly "1".
    const Case cases[] = {{nullptr, true, false}, {"1", false, true}, {"1x", true, false}, {"0", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The reset comes before the variable is changed, so that neither the previous row's
        // choice nor its once-only notice carries over.
        rb_digest_reset();
        if (c.value) setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
        else unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        ::testing::internal::CaptureStderr();
        const uint32_t spu = rb_digest_spu(), aux = rb_digest_aux();
        spu_ram()[0x100] ^= 0xFF;
        const uint32_t spu2 = rb_digest_spu(), aux2 = rb_digest_aux();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A second flip with the same mask restores the byte, so the next row starts from the same
        // SPU RAM.
        spu_ram()[0x100] ^= 0xFF;
        EXPECT_EQ(spu != spu2, c.ram_counts);
        EXPECT_EQ(aux != aux2, c.ram_counts);
        const std::string line =
            "tanvelisk: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n";
        EXPECT_EQ(err, c.line ? line : "");   // printed once across four digests
    }
}

TEST_F(RbDigest, CardPartOfSioBlobChangesSioMOnly) {
    // The entries are end offsets of consecutive parts of the saved state, so the card part runs
    // from ends[1] up to, but not including, ends[2].
    uint32_t ends[5];
    sio_state_layout(ends);
    ASSERT_LT(ends[1], ends[2]);
    std::vector<uint8_t> blob(sio_state_size());
    ASSERT_EQ(sio_state_save(blob.data()), 1);
    const Record base = record();
    // Find a card byte the loader takes back as it is changed.
    bool applied = false;
    for (uint32_t at = ends[1]; at < ends[2] && !applied; ++at) {
        std::vector<uint8_t> edited = blob;
        edited[at] ^= 1;
        // Some bytes are constrained, and flipping them makes the state invalid. They are skipped
        // before loading, so the machine is untouched.
        if (!sio_state_check(edited.data(), edited.size())) continue;
        ASSERT_EQ(sio_state_load(edited.data(), edited.size()), 1);
        std::vector<uint8_t> now(blob.size());
        sio_state_save(now.data());
        // The loader may accept a byte and still store something else, so the state is saved again
        // and must equal the edit. If it does not, the old state is loaded back to keep base valid
        // for the next attempt.
        if (now == edited) applied = true;
        else ASSERT_EQ(sio_state_load(blob.data(), blob.size()), 1);
    }
    ASSERT_TRUE(applied);
    const std::vector<std::string> diff = changed(base, record());
    EXPECT_EQ(diff, (std::vector<std::string>{"device", "sioM"}));
}

TEST_F(RbDigest, NoAllocationAfterTheFirstDigest) {
    const CpuContext c = cpu_copy(true);
    auto all = [&] {
        RbCoreDigest core;
        rb_digest_core(&c, &core);
        RbSioDigest sio;
        rb_digest_sio(&sio);
        return core.total ^ rb_digest_av() ^ rb_digest_aux() ^ rb_digest_device() ^ rb_digest_core_cd(&c);
    };
    const uint32_t first = all();
    // The count is taken after one full round, because the first digests may allocate. The loop's
    // own checks fall inside the measured stretch, so anything added there must not allocate
    // either.
    const size_t before = g_allocations.load();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all(), first);
    EXPECT_EQ(g_allocations.load(), before);
}

}  // namespace
