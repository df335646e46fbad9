// The snapshot format: a 36-byte header, then sections (a 16-byte section header and its
// payload each), all little-endian, nothing between them. Shared by the writer and the reader.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SNAPSHOT_MAGIC = 0x50535842;        // "BXSP"
constexpr uint32_t SNAPSHOT_VERSION = 9;
constexpr uint32_t SNAPSHOT_VERSION_MIN = 7;
constexpr uint32_t SNAPSHOT_HEADER_SIZE = 36;
constexpr uint32_t SNAPSHOT_SECTION_HEADER_SIZE = 16;
constexpr uint32_t SNAPSHOT_MAX_BYTES = 0x4000000;     // a file, a section and an inflated payload
constexpr uint32_t SNAPSHOT_MAX_SECTIONS = 256;
constexpr uint32_t SNAPSHOT_COMPRESS_MIN = 256;        // shorter payloads are always stored raw

constexpr uint32_t SNAPSHOT_ENCODING_RAW = 0;
constexpr uint32_t SNAPSHOT_ENCODING_ZLIB = 1;         // u32 inflated length, then a zlib stream

// Section ids.
enum : uint32_t {
    SECTION_CPU = 1,
    SECTION_RAM = 2,
    SECTION_SCRATCHPAD = 3,
    SECTION_IRQ = 4,
    SECTION_TIMERS = 5,
    SECTION_CYCLES = 6,
    SECTION_GPU = 7,
    SECTION_VRAM = 8,
    SECTION_SPU = 9,
    SECTION_SPU_RAM = 10,
    SECTION_CDROM = 11,
    SECTION_DMA = 12,
    SECTION_SIO = 13,
    SECTION_PAGE_BITMAP = 14,
    SECTION_MDEC = 15,
    SECTION_ICACHE = 16,
    SECTION_ENHANCEMENT_MEMORY = 17,
    SECTION_GAME_STARTED = 18,
    SECTION_OVERCLOCK = 19,
    SECTION_CPU_TIMING = 20,
    SECTION_CD_AUDIO = 21,
    SECTION_ID_LAST = 21,
};

constexpr uint32_t SNAPSHOT_CPU_BYTES = 524;           // gpr, pc, hi, lo, cop0, gte data and control
constexpr uint32_t SNAPSHOT_IRQ_BYTES = 12;
constexpr uint32_t SNAPSHOT_IRQ_BYTES_OLD = 8;         // without the VBlank accumulator
constexpr uint32_t SNAPSHOT_VRAM_BYTES = 0x100000;

struct SnapshotHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios;
    uint32_t entry;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_ver;
    uint32_t section_count;
    uint32_t profile_tag;
};
static_assert(sizeof(SnapshotHeader) == SNAPSHOT_HEADER_SIZE);

struct SnapshotSectionHeader {
    uint32_t id;
    uint32_t encoding;
    uint64_t length;       // stored payload bytes
};
static_assert(sizeof(SnapshotSectionHeader) == SNAPSHOT_SECTION_HEADER_SIZE);

// The execution-profile tag of this run: the enhancement-memory layout, the RAM mode and the
// build term. ram_8mb is passed so the reader can also try the other RAM mode.
uint32_t snapshot_profile_tag(bool ram_8mb);
