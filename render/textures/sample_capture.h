// Sampled regions: which sub-areas of the captured Sources draws read, with which palette
// (palette records), and the once-a-second checkpoint that dumps Sources whose records changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/textures/sampled_region.h"
#include "render/textures/texture_pack.h"
#include "render/textures/upload_capture.h"

constexpr uint64_t kPaletteRecordsMax = 8192;

// The VRAM area a region samples; false when the region is refused.
bool sampled_vram_area(const SampledRegion& region, VramArea* out);
// Records that a draw sampled area of source through the region's palette: true when a record
// was added, grew or became semi-transparent.
bool source_add_palette_record(TexturePack* pack, Source& source, const VramArea& area, const SampledRegion& region,
                               bool semi_transparent);
// 1 when a palette record was added, grew or became semi-transparent, 0 nothing changed or not
// captured, -1 failure with the text in msg.
int texpack_capture_sample(TexturePack* pack, const SampledRegion* region, int semi_transparent, char* msg,
                           size_t msg_size);
// Dumps every pending Source whose records changed, keeping the records: 1 or -1 with msg.
int texpack_dump_checkpoint(TexturePack* pack, char* msg, uint64_t msg_size);

// The steady clock the checkpoint reads, in nanoseconds; tests install their own (null restores).
int64_t texpack_clock_ns();
void texpack_set_clock_for_test(int64_t (*clock)());
