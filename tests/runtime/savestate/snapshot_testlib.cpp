/*
 * Carries the demo machine between live global state and byte vectors that tests can compare, cut
 * up and reassemble. snapshot_of_machine and load_bytes go through the real writer and loader with
 * the same BIOS identity and entry, so what one produces the other can be asked to accept.
 * split_snapshot and join_snapshot touch only the bytes they are given. machine_image bypasses the
 * writer and reads memory and device state directly, which gives a check that doesn't depend on
 * the snapshot format.
 */
#include "snapshot_testlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "e2e/rom_demo_testlib.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/arenas.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/overclock.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"

void demo_machine(uint32_t frames, bool ram_8mb) {
    rom_demo_power_on(false, ram_8mb);
    rom_demo_run(frames);
}

// The writer hands over a malloc'd buffer, which is copied into the vector and freed here. A
// failed write is reported but doesn't stop the function; the null and zero starting values then
// give an empty vector and a harmless free if the writer left them alone.
std::vector<uint8_t> snapshot_of_machine(bool raw) {
    uint8_t* data = nullptr;
    size_t len = 0;
    const int ok = raw ? snapshot_write_raw_blob(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, &data, &len)
                       : snapshot_write_blob(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, &data, &len);
    EXPECT_EQ(ok, 1);
    std::vector<uint8_t> out(data, data + len);
    std::free(data);
    return out;
}

// The loader's result is passed on unchecked, so a test can expect a refusal as well as the 1 of a
// successful load.
int load_bytes(const std::vector<uint8_t>& bytes) {
    return snapshot_load(bytes.data(), bytes.size(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, &g_cpu);
}

SnapshotParts split_snapshot(const std::vector<uint8_t>& bytes) {
    SnapshotParts parts{};
    // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded with
    // EXPECT and the early return is written out.
    EXPECT_GE(bytes.size(), sizeof parts.header);
    if (bytes.size() < sizeof parts.header) return parts;
    std::memcpy(&parts.header, bytes.data(), sizeof parts.header);
    size_t pos = sizeof parts.header;
    for (uint32_t i = 0; i < parts.header.section_count; ++i) {
        SnapshotSectionHeader h;
        EXPECT_LE(pos + sizeof h, bytes.size());
        if (pos + sizeof h > bytes.size()) break;
        std::memcpy(&h, bytes.data() + pos, sizeof h);
        EXPECT_LE(pos + sizeof h + h.length, bytes.size());
        // The offset is taken before pos moves past the section header, so the payload begins at
        // offset + sizeof h. The payload isn't inflated: for a compressed section these are the
        // compressed bytes.
        Section s{h.id, h.encoding, {}, pos};
        pos += sizeof h;
        s.payload.assign(bytes.begin() + long(pos), bytes.begin() + long(pos + h.length));
        pos += h.length;
        parts.sections.push_back(std::move(s));
    }
    return parts;
}

std::vector<uint8_t> join_snapshot(const SnapshotParts& parts) {
    std::vector<uint8_t> out(sizeof parts.header);
    std::memcpy(out.data(), &parts.header, sizeof parts.header);
    for (const Section& s : parts.sections) {
        // The length is computed from the payload as it is now, so a test may shrink a payload
        // from 64 to 60 bytes and the framing still holds. Section::offset is ignored and goes
        // stale after such an edit.
        const SnapshotSectionHeader h{s.id, s.encoding, s.payload.size()};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
        out.insert(out.end(), p, p + sizeof h);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

int find_section(const SnapshotParts& parts, uint32_t id) {
    for (size_t i = 0; i < parts.sections.size(); ++i)
        if (parts.sections[i].id == id) return int(i);
    return -1;
}

namespace {

// size must be exactly what save writes, since save gets no length. A size of 0 skips the call,
// because data() of an empty vector may be null. The lambdas passed in can't capture anything, as
// they convert to a plain function pointer.
std::vector<uint8_t> blob_of(uint32_t size, void (*save)(uint8_t*)) {
    std::vector<uint8_t> b(size);
    if (size != 0) save(b.data());
    return b;
}

// Lays each word out low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
// 11.
std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> b;
    for (uint32_t v : list)
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    return b;
}

}  // namespace

MachineImage machine_image() {
    MachineImage m;
    m.ram.assign(guest_ram_base(), guest_ram_base() + GUEST_RAM_CAPACITY);
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_vram_image());
    m.vram.assign(vram, vram + VRAM_BYTES);
    m.scratchpad.assign(guest_scratchpad_base(), guest_scratchpad_base() + SCRATCHPAD_SIZE);
    // Copied as raw bytes, so a difference anywhere in the struct counts, padding included.
    const uint8_t* cpu = reinterpret_cast<const uint8_t*>(&g_cpu);
    m.cpu.assign(cpu, cpu + sizeof g_cpu);
    // Read once, so both halves come from the same count: 0x100000005 is stored as the words 5 and
    // 1.
    uint64_t cycles = psx_cycle_count;
    // The order of the pushes fixes the index that image_difference reports: 0 is this word list,
    // 1 the timers, 5 the CD-ROM, 13 the overclock state. Inserting a blob shifts those after it.
    m.blobs.push_back(words({i_stat, i_mask, vblank_cycle_accum_get(), uint32_t(cycles), uint32_t(cycles >> 32),
                             clock_scale_remainder, game_started() ? 1u : 0u}));
    m.blobs.push_back(blob_of(TIMERS_STATE_SIZE, [](uint8_t* b) { timers_state_save(b); }));
    m.blobs.push_back(blob_of(gpu_state_size(), [](uint8_t* b) { gpu_state_save(b); }));
    m.blobs.push_back(blob_of(spu_state_size(), [](uint8_t* b) { spu_state_save(b); }));
    m.blobs.emplace_back(spu_ram(), spu_ram() + spu_ram_size());
    m.blobs.push_back(blob_of(cdrom_state_size(), [](uint8_t* b) { cdrom_state_save(b); }));
    m.blobs.push_back(blob_of(dma_state_size(), [](uint8_t* b) { dma_state_save(b); }));
    m.blobs.push_back(blob_of(sio_state_size(), [](uint8_t* b) { sio_state_save(b); }));
    m.blobs.push_back(blob_of(uint32_t(mdec_state_size()), [](uint8_t* b) { mdec_state_save(b); }));
    m.blobs.push_back(blob_of(ICACHE_STATE_BYTES, [](uint8_t* b) { icache_state_save(b); }));
    std::vector<uint8_t> bitmap;
    for (uint32_t i = 0; i < RAM_PAGE_BITMAP_WORDS; ++i) {
        const std::vector<uint8_t> w = words({dirty_bitmap_word(i)});
        bitmap.insert(bitmap.end(), w.begin(), w.end());
    }
    m.blobs.push_back(bitmap);
    m.blobs.push_back(blob_of(enhancement_memory_state_size(), [](uint8_t* b) { enhancement_memory_state_save(b); }));
    m.blobs.push_back(blob_of(cd_audio_state_size(), [](uint8_t* b) { cd_audio_state_save(b); }));
    m.blobs.push_back(blob_of(OVERCLOCK_STATE_SIZE, [](uint8_t* b) { overclock_state_save(b); }));
    return m;
}

// Names the part instead of leaving a test to print megabytes of vector. Shared blobs are compared
// before the counts, so "blob count" means one list is a prefix of the other.
std::string image_difference(const MachineImage& a, const MachineImage& b) {
    if (a.ram != b.ram) return "RAM";
    if (a.vram != b.vram) return "VRAM";
    if (a.scratchpad != b.scratchpad) return "scratchpad";
    if (a.cpu != b.cpu) return "CPU context";
    for (size_t i = 0; i < a.blobs.size() && i < b.blobs.size(); ++i)
        if (a.blobs[i] != b.blobs[i]) return "device blob " + std::to_string(i);
    return a.blobs.size() == b.blobs.size() ? "" : "blob count";
}
