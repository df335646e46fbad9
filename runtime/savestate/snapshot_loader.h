// Snapshot reader: header validation with a list of reasons, then a load that splits, inflates
// and checks every section (sizes and each device's own check) before it changes anything, and
// restores the machine section by section in file order. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// 1 when the header belongs to this build, BIOS, game and machine profile. reasons (when given)
// receives the comma-separated reasons otherwise, e.g. "bios=...(want ...),codegen_hash=...".
int snapshot_validate_header(const uint8_t* data, size_t len, uint32_t bios, uint32_t entry, char* reasons,
                             size_t reasons_cap);
// 1 after the whole snapshot was restored into the machine and ctx. 0 with the machine unchanged
// for a bad header, framing, compression, size, completeness or any section its owner refuses;
// the reason goes to stderr.
int snapshot_load(const uint8_t* data, size_t len, uint32_t bios, uint32_t entry, CpuContext* ctx);
// 1 when the last snapshot_load failed after it had begun to restore sections (the machine is
// partly restored); 0 when it changed nothing or succeeded.
int snapshot_load_touched_machine();
// Test hook: the apply of section_id fails as if its owner refused the blob (0: none).
void snapshot_load_refuse_apply(uint32_t section_id);
double snapshot_now_ms();   // monotonic milliseconds, for the load timings
