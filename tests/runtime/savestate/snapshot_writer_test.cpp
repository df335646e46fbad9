/*
 * Checks what the snapshot writer puts in a file: section order and sizes, the threshold for
 * compression, values worked out at save time, and how much VRAM is copied. Most tests bring up
 * the global machine with demo_machine, adjust it, take a snapshot and look at the parts from
 * split_snapshot. Payloads are inspected in raw snapshots, where they are stored as they are. The
 * overclock multiplier, arenas and VRAM tracking are global, so the tests that change them set
 * them back for whatever runs next.
 */
#include "runtime/savestate/snapshot_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/arenas.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/vram_mirror.h"
#include "snapshot_testlib.h"

namespace {

std::vector<uint32_t> ids(const SnapshotParts& parts) {
    std::vector<uint32_t> out;
    for (const Section& s : parts.sections) out.push_back(s.id);
    return out;
}

// offset counts bytes, not words, and offset + 4 must lie within b.
uint32_t word(const std::vector<uint8_t>& b, size_t offset) { return mem_read_le32(b.data() + offset); }

TEST(SnapshotWriter, SectionsHeaderAndSizesForEachMachine) {
    struct Case {
        bool ram_8mb, enhancement, overclock;
        std::vector<uint32_t> order;
        uint32_t ram_bytes, bitmap_bytes;
    };
    const std::vector<uint32_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
    // Compared with plain, 17 comes in after 3 and 19 at the end, making 21 sections instead of
    // 19. The ids aren't in numeric order, so the list pins the order in the file as well as the
    // set.
    const std::vector<uint32_t> full = {1, 2, 3, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 19};
    // The bitmap has one bit for each 4 KB page: 0x200000 / 4096 is 512 bits or 64 bytes, and
    // 0x800000 / 4096 is 2048 bits or 256 bytes.
    const Case cases[] = {
        {false, false, false, plain, 0x200000, 64},
        {true, false, false, plain, 0x800000, 256},
        {false, true, true, full, 0x200000, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "8mb=" << c.ram_8mb << " enhancement=" << c.enhancement);
        demo_machine(3, c.ram_8mb);
        if (c.enhancement) {
            ASSERT_NE(private_arena_alloc(0x2000, 16), 0u);
        }
        if (c.overclock) overclock_set_multiplier(2);
        const SnapshotParts parts = split_snapshot(snapshot_of_machine(true));
        // Set back right after the snapshot, because the multiplier would otherwise carry over
        // into later cases and tests.
        overclock_set_multiplier(1);
        const SnapshotHeader& h = parts.header;
        EXPECT_EQ(h.magic, 0x50535842u);
        EXPECT_EQ(h.version, 9u);
        EXPECT_EQ(h.bios, SNAPSHOT_BUILD_BIOS_IDENTITY);
        EXPECT_EQ(h.entry, TEST_ENTRY);
        EXPECT_EQ(h.abi_tag, 0x0002001Eu);
        EXPECT_EQ(h.codegen_ver, 18u);
        EXPECT_EQ(h.section_count, c.order.size());
        EXPECT_EQ(ids(parts), c.order);
        EXPECT_EQ(parts.sections[find_section(parts, SECTION_RAM)].payload.size(), c.ram_bytes);
        EXPECT_EQ(parts.sections[find_section(parts, SECTION_PAGE_BITMAP)].payload.size(), c.bitmap_bytes);
        EXPECT_EQ(parts.sections[find_section(parts, SECTION_CPU)].payload.size(), 524u);
        // 1024 pixels by 512 lines at 2 bytes each.
        EXPECT_EQ(parts.sections[find_section(parts, SECTION_VRAM)].payload.size(), 0x100000u);
        EXPECT_EQ(parts.sections[find_section(parts, SECTION_CPU_TIMING)].payload.size(), 48u);
        arenas_reset();
    }
}

TEST(SnapshotWriter, CompressesFrom256BytesAndNeverInARawSink) {
    struct Case {
        size_t len;
        int raw;
        uint32_t encoding;
    };
    // The cases sit on both sides of the threshold, then show that a raw sink overrides it and
    // that an empty section is valid.
    const Case cases[] = {{255, 0, 0}, {256, 0, 1}, {256, 1, 0}, {0, 0, 0}};
    // Identical bytes compress well, which the size check on the compressed case relies on.
    std::vector<uint8_t> data(256, 0xAB);
    for (const Case& c : cases) {
        // The sink starts without a buffer. After the put, sink.buffer holds sink.used bytes and
        // belongs to the caller, who frees it.
        SnapshotSink sink{nullptr, nullptr, 0, 0, c.raw};
        ASSERT_EQ(snapshot_put_section(&sink, 77, data.data(), c.len), 1);
        std::vector<uint8_t> bytes(sink.buffer, sink.buffer + sink.used);
        std::free(sink.buffer);
        EXPECT_EQ(word(bytes, 0), 77u);
        EXPECT_EQ(word(bytes, 4), c.encoding) << "len " << c.len << " raw " << c.raw;
        if (c.encoding == 1) {
            // The section header takes 16 bytes: id at 0, encoding at 4, length from 8. Offset 16
            // is therefore the first word of the payload.
            EXPECT_EQ(word(bytes, 16), c.len);   // the inflated length leads the stream
            EXPECT_LT(bytes.size(), 16 + c.len);
        } else {
            EXPECT_EQ(bytes.size(), 16 + c.len);
        }
    }
    SnapshotSink sink{nullptr, nullptr, 0, 0, 0};
    // A null pointer is refused when there are bytes to store.
    EXPECT_EQ(snapshot_put_section(&sink, 1, nullptr, 4), 0);
    std::free(sink.buffer);

    demo_machine(3);
    for (const Section& s : split_snapshot(snapshot_of_machine(true)).sections)
        EXPECT_EQ(s.encoding, 0u) << "section " << s.id << " of a raw blob";
    int compressed = 0;
    for (const Section& s : split_snapshot(snapshot_of_machine(false)).sections) compressed += s.encoding == 1;
    // A lower bound, since small sections such as the 48-byte CPU timing stay under the 256-byte
    // threshold and are stored plain.
    EXPECT_GE(compressed, 10);
}

TEST(SnapshotWriter, LzcrIsDerivedAndPastReadyCyclesAreStoredAsZero) {
    demo_machine(3);
    struct Case {
        uint32_t lzcs, lzcr;
    };
    // LZCR counts the leading bits equal to the sign bit. 0x00000001 has 31 zeros before its one,
    // 0x80000000 a single leading one, and 0 and 0xFFFFFFFF are uniform across all 32 bits.
    const Case cases[] = {{0x00000001, 31}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {0, 32}, {0x40000000, 1}};
    for (const Case& c : cases) {
        g_cpu.gte_data[30] = c.lzcs;
        g_cpu.gte_data[31] = 0x1234;   // stale: never copied
        const SnapshotParts parts = split_snapshot(snapshot_of_machine(true));
        const std::vector<uint8_t>& cpu = parts.sections[find_section(parts, SECTION_CPU)].payload;
        EXPECT_EQ(word(cpu, offsetof(CpuContext, gte_data) + 31 * 4), c.lzcr) << std::hex << c.lzcs;
        EXPECT_EQ(word(cpu, offsetof(CpuContext, gte_data) + 30 * 4), c.lzcs);
    }

    flush_deferred_cycles();
    g_cpu.gte_ready_cycle = psx_cycle_count - 100;     // already past
    g_cpu.muldiv_ready_cycle = psx_cycle_count + 500;  // still ahead
    const SnapshotParts parts = split_snapshot(snapshot_of_machine(true));
    const std::vector<uint8_t>& timing = parts.sections[find_section(parts, SECTION_CPU_TIMING)].payload;
    EXPECT_EQ(word(timing, 0), 0u);
    // The stored value is the cycles still to wait, not the absolute cycle. It may be below 500 if
    // cycles pass before the save, hence a range.
    EXPECT_GT(word(timing, 4), 0u);
    EXPECT_LE(word(timing, 4), 500u);
}

TEST(SnapshotWriter, RawSnapshotsCopyOnlyChangedVramLines) {
    demo_machine(3);
    vram_mirror_reset();
    gpu_vram_dirty_set_tracking(1);
    snapshot_of_machine(true);
    EXPECT_EQ(vram_mirror_incremental(), 0);   // the first refresh copies everything
    const std::vector<uint8_t> second = snapshot_of_machine(true);
    EXPECT_EQ(vram_mirror_dirty_rows(), 0u);
    EXPECT_EQ(vram_mirror_incremental(), 1);

    // One changed line is copied alone, and the stored VRAM is the live one.
    gpu_vram_image()[1024 * 300 + 5] ^= 0x7FFF;
    gpu_vram_dirty_mark_line(300);
    const SnapshotParts parts = split_snapshot(snapshot_of_machine(true));
    EXPECT_EQ(vram_mirror_dirty_rows(), 1u);
    EXPECT_EQ(vram_mirror_incremental(), 1);
    const std::vector<uint8_t>& vram = parts.sections[find_section(parts, SECTION_VRAM)].payload;
    // Comparing all of VRAM also shows that the 511 lines not copied were still right in the
    // mirror.
    EXPECT_EQ(std::memcmp(vram.data(), gpu_vram_image(), VRAM_BYTES), 0);

    // A compressed snapshot reads VRAM through the renderer and says so.
    snapshot_of_machine(false);
    EXPECT_EQ(vram_mirror_dirty_rows(), 512u);
    EXPECT_EQ(vram_mirror_incremental(), 0);
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
