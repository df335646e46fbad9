/*
 * These tests take a snapshot of a demo machine, damage or rearrange its bytes, and load it over a
 * machine in another state. Edits go through split_snapshot and join_snapshot, which turn the file
 * into a header with a list of sections and back, so one rule can be broken at a time. The machine
 * is global, so the order of demo_machine, snapshot and load calls matters: the state must differ
 * before a load, or a restore could not be seen. Refusals are checked by their printed reason and
 * by the machine staying as it was.
 */
#include "runtime/savestate/snapshot_loader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/sio_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/savestate/boot_state.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/snapshot_writer.h"
#include "snapshot_testlib.h"
#include "common/temp_dir.h"

namespace {

// Gives only the text, where an empty string means the header was accepted. The defaults are the
// identity and entry that the test snapshots carry.
std::string reasons_of(const std::vector<uint8_t>& bytes, uint32_t bios = SNAPSHOT_BUILD_BIOS_IDENTITY,
                       uint32_t entry = TEST_ENTRY) {
    char reasons[256];
    snapshot_validate_header(bytes.data(), bytes.size(), bios, entry, reasons, sizeof reasons);
    return reasons;
}

// Works on its own copy, so the good snapshot can be reused for the next case. The header is
// copied out and back because a byte vector promises no alignment for it. The input must hold at
// least a whole header.
std::vector<uint8_t> with_header(std::vector<uint8_t> bytes, const std::function<void(SnapshotHeader&)>& edit) {
    SnapshotHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    edit(h);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

TEST(SnapshotHeader, ReasonsInOrderWithTheirTexts) {
    demo_machine(2);
    const std::vector<uint8_t> good = snapshot_of_machine(false);
    EXPECT_EQ(reasons_of(good), "");
    // A caller that wants only the verdict may pass no buffer at all.
    EXPECT_EQ(snapshot_validate_header(good.data(), good.size(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, nullptr, 0), 1);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string want;
    };
    // Several reasons are joined by commas in the validator's own order, not in the order of the
    // edits. Flipping the lowest bit of the codegen hash turns 7A4E5C01 into 7A4E5C00. 35 bytes is
    // one short of the 36-byte header. The last row also clears the BIOS word, yet only the
    // profile is named, because that check ends the list.
    const Case cases[] = {
        {"35 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 35), "missing_or_truncated"},
        {"another BIOS and codegen hash",
         with_header(good, [](SnapshotHeader& h) { h.bios = 0x11111111; h.codegen_hash ^= 1; }),
         "bios=11111111(want 53594E31),codegen_hash=7A4E5C00(want 7A4E5C01)"},
        {"version 6", with_header(good, [](SnapshotHeader& h) { h.version = 6; }), "version=6(want 7..9)"},
        {"version 10", with_header(good, [](SnapshotHeader& h) { h.version = 10; }), "version=10(want 7..9)"},
        {"magic and entry", with_header(good, [](SnapshotHeader& h) { h.magic = 1; h.entry = 2; }),
         "magic=00000001(want 50535842),entry=00000002(want 80010000)"},
        {"abi and codegen version", with_header(good, [](SnapshotHeader& h) { h.abi_tag = 5; h.codegen_ver = 17; }),
         "abi_tag=5(want 131102),codegen_ver=17(want 18)"},
        {"foreign profile stops at once",
         with_header(good, [](SnapshotHeader& h) { h.profile_tag ^= 0x100; h.bios = 0; }),
         "enhancement_memory_layout_or_execution_profile"},
    };
    for (const Case& c : cases) EXPECT_EQ(reasons_of(c.bytes), c.want) << c.name;

    // One byte more than 64 MiB. The header copied in is valid, so the size is the only thing to
    // object to.
    std::vector<uint8_t> huge(0x4000001);
    std::memcpy(huge.data(), good.data(), 36);
    EXPECT_EQ(reasons_of(huge), "too_large");

    // A reason that no longer fits the caller's buffer is dropped, not cut.
    char small[20];
    // The BIOS reason alone, bios=11111111(want 53594E31), has 28 characters and the hash reason
    // 36. Neither fits in 20 bytes, so the buffer ends up empty but terminated.
    const std::vector<uint8_t> two = cases[1].bytes;
    snapshot_validate_header(two.data(), two.size(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, small, sizeof small);
    EXPECT_STREQ(small, "");

    // The load prints the reasons after the fixed words and changes nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_bytes(cases[1].bytes), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject \xE2\x80\x94 " + cases[1].want + "\n");
}

TEST(SnapshotHeader, RamSizeMismatchIsTheOnlyReason) {
    // The second argument selects the RAM size, false for 2 MiB and true for 8 MiB. The size
    // wanted is that of the machine running at validation time, so it is switched between taking
    // the snapshot and checking it.
    demo_machine(2, false);
    // The BIOS word is wrong too, but a RAM mismatch is reported alone, so that must not show up
    // in the text.
    const std::vector<uint8_t> small_ram = with_header(snapshot_of_machine(false), [](SnapshotHeader& h) { h.bios = 0; });
    demo_machine(2, true);
    EXPECT_EQ(reasons_of(small_ram), "main_ram=2MiB(want 8MiB)");
    const std::vector<uint8_t> big_ram = snapshot_of_machine(false);
    demo_machine(2, false);
    EXPECT_EQ(reasons_of(big_ram), "main_ram=8MiB(want 2MiB)");
}

TEST(SnapshotLoad, VersionsOptionalSectionsAndShortForms) {
    demo_machine(6);
    const SnapshotParts good = split_snapshot(snapshot_of_machine(false));
    // Moves the machine away from the state in the file before the loads begin.
    demo_machine(2);

    SnapshotParts no18 = good;
    no18.sections.erase(no18.sections.begin() + find_section(no18, SECTION_GAME_STARTED));
    // The count follows the removed section, so the missing section is the only thing left to
    // refuse. The same sections under version 8 are accepted below.
    no18.header.section_count -= 1;
    EXPECT_EQ(load_bytes(join_snapshot(no18)), 0) << "version 9 needs the game-started section";
    no18.header.version = 8;
    EXPECT_EQ(load_bytes(join_snapshot(no18)), 1);

    SnapshotParts unknown = good;
    // Sections with ids the loader does not know are skipped. The second one claims to be
    // compressed although its bytes are filler, so the load succeeds only if unknown sections are
    // never inflated.
    unknown.sections.push_back({30, 0, std::vector<uint8_t>(100, 0xEE), 0});
    unknown.sections.push_back({31, 1, std::vector<uint8_t>(9, 0xEE), 0});   // not inflated: ignored
    unknown.header.section_count += 2;
    EXPECT_EQ(load_bytes(join_snapshot(unknown)), 1);

    SnapshotParts irq8 = good;
    // The short IRQ form ends before the vblank accumulator. The 12345 set first shows that the
    // load resets the value to 0 and does not keep that of the running machine.
    irq8.sections[find_section(irq8, SECTION_IRQ)].payload.resize(8);
    vblank_cycle_accum_set(12345);
    EXPECT_EQ(load_bytes(join_snapshot(irq8)), 1);
    EXPECT_EQ(vblank_cycle_accum_get(), 0u);

    // File order is apply order: timing before the counter re-bases on the counter then current.
    SnapshotParts timing = good;
    const int t = find_section(timing, SECTION_CPU_TIMING);
    // The first word of the timing section is the distance from the cycle counter to
    // gte_ready_cycle. With 1000 stored, the restored value is the counter at that moment plus
    // 1000.
    mem_write_le32(timing.sections[t].payload.data(), 1000);
    uint64_t file_cycles;
    std::memcpy(&file_cycles, timing.sections[find_section(timing, SECTION_CYCLES)].payload.data(), 8);
    ASSERT_EQ(load_bytes(join_snapshot(timing)), 1);
    EXPECT_EQ(g_cpu.gte_ready_cycle, file_cycles + 1000);
    demo_machine(2);
    // The machine is set up afresh because the load above has already put the file's counter in
    // place, and the two counters must differ to show which one was used.
    const uint64_t running_cycles = psx_cycle_count;
    ASSERT_NE(running_cycles, file_cycles);
    const Section counter = timing.sections[find_section(timing, SECTION_CYCLES)];
    timing.sections.erase(timing.sections.begin() + find_section(timing, SECTION_CYCLES));
    // With the counter section now last, timing is applied against the running counter, and only
    // then does the counter take the file's value. The number of sections is unchanged, so the
    // header needs no edit.
    timing.sections.push_back(counter);
    ASSERT_EQ(load_bytes(join_snapshot(timing)), 1);
    EXPECT_EQ(g_cpu.gte_ready_cycle, running_cycles + 1000);
    EXPECT_EQ(psx_cycle_count, file_cycles);

    // Fewer bitmap words than this run's bitmap are accepted, more are refused.
    SnapshotParts bitmap = good;
    std::vector<uint8_t>& words = bitmap.sections[find_section(bitmap, SECTION_PAGE_BITMAP)].payload;
    // Eight bytes are two 32-bit words, so words 0 and 1 come from the file. Word 2, which the
    // file does not cover, must read 0.
    words.assign(8, 0xFF);
    // The payload was replaced by plain words, so the section has to be marked as stored raw.
    bitmap.sections[find_section(bitmap, SECTION_PAGE_BITMAP)].encoding = 0;
    EXPECT_EQ(load_bytes(join_snapshot(bitmap)), 1);
    EXPECT_EQ(dirty_bitmap_word(1), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_bitmap_word(2), 0u);
    // One word more than this run's bitmap has. The reference into the section is still valid,
    // since the section list was not resized.
    words.assign(4 * dirty_bitmap_words() + 4, 0);
    EXPECT_EQ(load_bytes(join_snapshot(bitmap)), 0);
}

// The corruption table: every damaged copy of one good file is refused and leaves the machine
// exactly as it was.
TEST(SnapshotLoad, DamagedFilesChangeNothing) {
    demo_machine(10);
    const std::vector<uint8_t> good = snapshot_of_machine(false);
    // Stored raw, so single fields can be edited in place. In the normal form a changed byte would
    // damage the compressed stream instead of the field.
    const std::vector<uint8_t> good_raw = snapshot_of_machine(true);
    const SnapshotParts parts = split_snapshot(good);
    const SnapshotParts raw_parts = split_snapshot(good_raw);

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The offset is where a section's 16-byte header starts in the file. Cutting at offset, at
    // offset + 9 and at offset + 16 plus half the payload leaves no header, part of a header and
    // part of a payload. A one-byte payload has no middle to cut at.
    for (const Section& s : parts.sections) {
        const std::string id = std::to_string(s.id);
        cases.push_back({"cut at the header of section " + id, {good.begin(), good.begin() + long(s.offset)}});
        cases.push_back({"cut inside the header of section " + id, {good.begin(), good.begin() + long(s.offset + 9)}});
        if (s.payload.size() > 1)
            cases.push_back({"cut inside section " + id,
                             {good.begin(), good.begin() + long(s.offset + 16 + s.payload.size() / 2)}});
    }
    {
        SnapshotParts p = parts;
        Section& ram = p.sections[find_section(p, SECTION_RAM)];
        // The flipped byte is meant to hit compressed data. In a raw section it would be just
        // another RAM value, which the loader could not tell from a good one.
        ASSERT_EQ(ram.encoding, 1u);
        ram.payload[ram.payload.size() / 2] ^= 0x5A;
        cases.push_back({"flipped byte in compressed RAM", join_snapshot(p)});
        Section& vram = p.sections[find_section(p, SECTION_VRAM)];
        mem_write_le32(vram.payload.data(), 0x40000000);
        cases.push_back({"absurd inflated length", join_snapshot(p)});
    }
    {
        std::vector<uint8_t> b = good;
        // The 64-bit payload length sits 8 bytes into the section header. A length equal to the
        // whole file must run past the end, since the section starts after the file header and
        // three other sections.
        const size_t at = parts.sections[3].offset + 8;
        const uint64_t huge = good.size();
        std::memcpy(b.data() + at, &huge, 8);
        cases.push_back({"length beyond the file", b});
    }
    // The sections stay as they are, and only the number in the header changes.
    for (uint32_t count : {0u, 257u, 100000u}) {
        SnapshotParts p = parts;
        p.header.section_count = count;
        cases.push_back({"section count " + std::to_string(count), join_snapshot(p)});
    }
    {
        SnapshotParts p = parts;
        p.sections[find_section(p, SECTION_GAME_STARTED)].payload[0] = 2;
        cases.push_back({"game-started byte 2", join_snapshot(p)});
        SnapshotParts q = parts;
        q.sections.push_back(q.sections[find_section(q, SECTION_GAME_STARTED)]);
        // The count is raised with the extra section, so the duplicate itself has to be the reason
        // for refusal. The missing DMA section below is counted the same way.
        q.header.section_count += 1;
        cases.push_back({"second game-started section", join_snapshot(q)});
        SnapshotParts r = parts;
        r.sections[find_section(r, SECTION_TIMERS)].encoding = 2;
        cases.push_back({"unknown encoding", join_snapshot(r)});
        SnapshotParts m = parts;
        m.sections.erase(m.sections.begin() + find_section(m, SECTION_DMA));
        m.header.section_count -= 1;
        cases.push_back({"DMA section missing", join_snapshot(m)});
    }
    // CPU registers the machine could never resume from: every word overwritten (as a fuzzer
    // did), or a resume PC that is misaligned or outside RAM and the BIOS ROM.
    {
        // Builds one case from the raw snapshot with an edited CPU payload. A failed ASSERT in
        // here leaves only the lambda, so that case is not added while the test goes on.
        const auto with_cpu = [&](const char* name, auto change) {
            SnapshotParts p = raw_parts;
            Section& cpu = p.sections[find_section(p, SECTION_CPU)];
            ASSERT_EQ(cpu.encoding, 0u) << "the CPU section is stored raw";
            change(cpu.payload);
            cases.push_back({name, join_snapshot(p)});
        };
        with_cpu("CPU registers all 0x6B", [](std::vector<uint8_t>& b) { std::memset(b.data(), 0x6B, b.size()); });
        with_cpu("CPU registers all 0xBF", [](std::vector<uint8_t>& b) { std::memset(b.data(), 0xBF, b.size()); });
        // 0x80010002 is not a multiple of 4. The others are, so they have to be refused for where
        // they point.
        for (uint32_t pc : {0x80010002u, 0x1F800000u, 0x1F801810u, 0xC0000000u, 0xFFFE0130u, 0x1FC80000u}) {
            // The case name carries the address in decimal, so 0x80010002 appears as 2147549186 in
            // a failure message.
            const std::string name = "resume PC " + std::to_string(pc);
            with_cpu(name.c_str(), [pc](std::vector<uint8_t>& b) { mem_write_le32(b.data() + offsetof(CpuContext, pc), pc); });
        }
    }
    // One out-of-range field per device blob, found with the device's own check.
    struct Blob {
        uint32_t id;
        int (*check)(const uint8_t*, size_t);
    };
    // The device checks differ in parameter and return types. The small lambdas give them one
    // signature, so one loop can serve all three.
    const Blob blobs[] = {
        {SECTION_GPU, [](const uint8_t* p, size_t n) { return int(gpu_state_check(p, uint32_t(n))); }},
        {SECTION_CDROM, [](const uint8_t* p, size_t n) { return int(cdrom_state_check(p, n)); }},
        {SECTION_SIO, [](const uint8_t* p, size_t n) { return sio_state_check(p, n); }},
    };
    for (const Blob& blob : blobs) {
        SnapshotParts p = raw_parts;
        std::vector<uint8_t>& payload = p.sections[find_section(p, blob.id)].payload;
        // The untouched payload must pass, or the search below would blame its first edit for an
        // older fault.
        ASSERT_EQ(blob.check(payload.data(), payload.size()), 1);
        bool found = false;
        // The checks may print while the search tries one position after another. That output is
        // dropped so that it does not fill the log.
        testing::internal::CaptureStderr();
        // Slides a window of four 0x7F bytes over the payload, one byte at a time, until the
        // device's own check objects. Each try starts from a clean copy, so only one window is
        // damaged, and no field offsets need to be written down here.
        for (size_t at = 0; at + 4 <= payload.size() && !found; ++at) {
            std::vector<uint8_t> bad = payload;
            std::memset(bad.data() + at, 0x7F, 4);
            if (!blob.check(bad.data(), bad.size())) {
                // The payload is a reference into p, so the damaged bytes are in the file that
                // join_snapshot builds below.
                payload = bad;
                found = true;
            }
        }
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(found) << "section " << blob.id;
        cases.push_back({"out-of-range field in section " + std::to_string(blob.id), join_snapshot(p)});
    }

    // Another machine state than the file's, so that any partial restore would show.
    demo_machine(4);
    // Taken once for all cases. If one case changes the machine, the cases after it will report a
    // difference too, so the first failure is the one to look at.
    const MachineImage before = machine_image();
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int loaded = load_bytes(c.bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 0) << c.name;
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.name << ": " << err;
        const MachineImage after = machine_image();
        EXPECT_TRUE(after == before) << c.name << " changed " << image_difference(before, after);
    }
    // Comes last because it changes the machine on purpose. It shows that the undamaged file loads
    // and that machine_image does notice a restore, without which the comparisons above would
    // prove little.
    EXPECT_EQ(load_bytes(good), 1);
    EXPECT_FALSE(machine_image() == before);
}

// Resume PCs the machine can hold load: RAM in each segment, the BIOS ROM, and 0; a wild return
// address is no reason to refuse (the guest's own jump through it raises an address error).
TEST(SnapshotLoad, CpuSectionsWithReachablePcsLoad) {
    demo_machine(6);
    const SnapshotParts parts = split_snapshot(snapshot_of_machine(true));
    for (uint32_t pc : {0x80010000u, 0x00010000u, 0xA0010000u, 0xBFC00180u, 0x9FC00000u, 0u}) {
        SnapshotParts p = parts;
        std::vector<uint8_t>& cpu = p.sections[find_section(p, SECTION_CPU)].payload;
        // The CPU section has the layout of CpuContext, so the field offset can be used on the
        // payload directly. That needs the raw form asked for above.
        mem_write_le32(cpu.data() + offsetof(CpuContext, pc), pc);
        // The general registers are 32-bit words at the start of the section, so register 31
        // begins at byte 124.
        mem_write_le32(cpu.data() + 4 * 31, 0x6B6B6B6Bu);   // ra
        testing::internal::CaptureStderr();
        const int loaded = load_bytes(join_snapshot(p));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 1) << std::hex << pc << ": " << err;
        EXPECT_EQ(g_cpu.pc, pc);
    }
}

TEST(BootState, LoadsFilesByPathAndCapturesOnce) {
    ScopedTempDir dir;
    demo_machine(5);
    const std::string path = dir / "boot.pst";
    // Arms a single capture. The path and identities are given now, and the file is written by the
    // next boot_state_capture.
    boot_state_set_capture(path.c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY);
    boot_state_capture(&g_cpu);
    // Taken from the same machine state and kept as the reference for the comparison after the
    // reload.
    const std::vector<uint8_t> saved = snapshot_of_machine(false);
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // With the first file gone, a second write by the disarmed capture would show as a new file.
    std::remove(path.c_str());
    boot_state_capture(&g_cpu);   // disarmed: nothing is written again
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);

    ASSERT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, path.c_str()), 1);
    // Puts the machine in another state, so that the comparison below can succeed only if the load
    // restored the saved one.
    demo_machine(2);
    EXPECT_EQ(boot_state_load_file(path.c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, &g_cpu), 1);
    scheduler_reset_after_load(&g_cpu);   // what the save-state service does after every load
    EXPECT_TRUE(snapshot_of_machine(false) == saved);

    struct Case {
        const char* path;
        std::string want;
    };
    FILE* tiny = std::fopen((dir / "tiny.pst").c_str(), "wb");
    // Four bytes holding the snapshot magic 50535842 in little-endian order. The start is right
    // and the file is too short for a header, so the size must be the reason given.
    std::fwrite("BXSP", 1, 4, tiny);
    std::fclose(tiny);
    // The third row has no path because its file lies in the temporary folder, and the loop fills
    // that path in by index. The first row's null is passed on as a real null pointer, which gives
    // its own text, missing (null).
    const Case cases[] = {
        {nullptr, "boot_state: reject \xE2\x80\x94 missing (null)\n"},
        {"/nonexistent/x.pst", "boot_state: reject \xE2\x80\x94 missing /nonexistent/x.pst\n"},
        {nullptr, "boot_state: reject \xE2\x80\x94 bad size 4 for " + (dir / "tiny.pst") + "\n"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const std::string p = i == 2 ? dir / "tiny.pst" : (cases[i].path ? cases[i].path : "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load_file(i == 0 ? nullptr : p.c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, &g_cpu), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[i].want);
    }
}

}  // namespace
