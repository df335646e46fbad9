// Dump writer: one queued dump image becomes NAME.png in the pack's "dumps" folder. It is
// written as NAME.png.partial-N beside it and published by a rename that never replaces, so a
// half-written file never carries a dump name and a name that exists is never overwritten.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "render/textures/texture_pack_records.h"

// Counter for temporary names: the steady clock in nanoseconds at start-up, then +1 per file,
// so that no two writers in the process pick the same name.
extern std::atomic<uint64_t> dump_temp_counter;
// Held while any pack's worker writes PNG bytes.
extern std::mutex dump_png_lock;

// Writes job. True when done: written, or something already exists under the name (an earlier
// run or another writer published it first). False with the reason in error; no file then
// carries the dump name and the temporary is removed.
bool dump_write_job(const DumpJob& job, std::string& error);
