// Snapshot writer: the whole machine (CPU, RAM, scratchpad, every device, VRAM, SPU RAM and the
// timing state) as one sectioned snapshot, into a file or a heap buffer. Emulation thread only;
// every failure is the 0 result and the writer prints nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;
struct FsReplaceFile;

// Destination of one write: a file (written under a temporary name and renamed over the target
// when complete) or a growing heap buffer.
struct SnapshotSink {
    FsReplaceFile* file;   // null for a memory sink
    uint8_t* buffer;       // heap buffer of a memory sink (C allocator)
    size_t used;
    size_t capacity;
    int raw;               // 1: never compress, VRAM from the mirror when dirty tracking is on
};

int snapshot_write_body(SnapshotSink* sink, CpuContext* ctx, uint32_t bios, uint32_t entry);
// Writes the snapshot to path. A failure at any point leaves an existing file at path as it
// was and no temporary behind; 0 without touching anything when the file cannot be created.
int snapshot_write_file(CpuContext* ctx, uint32_t bios, uint32_t entry, const char* path);
// A new heap buffer (the caller frees it with free) holding a compressed snapshot; on failure
// 0 with *out_data null and *out_len 0.
int snapshot_write_blob(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, size_t* out_len);
// The same uncompressed, with VRAM from the dirty-line mirror (in-memory undo and self-check copies).
int snapshot_write_raw_blob(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, size_t* out_len);

int snapshot_put_section(SnapshotSink* sink, uint32_t id, const void* data, size_t len);   // compresses 256+ bytes
int snapshot_put_raw(SnapshotSink* sink, uint32_t id, uint32_t encoding, const void* data, size_t len);
int snapshot_put_timers(SnapshotSink* sink);
int snapshot_put_vram(SnapshotSink* sink);

// The LZCR value the snapshot stores for an LZCS value: leading bits equal to the sign bit.
uint32_t snapshot_lzcr(uint32_t lzcs);
