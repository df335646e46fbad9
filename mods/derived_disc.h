// Derived disc of the mod runtime: a disc built by mods that can serve sectors of its own,
// append one track after the image's tracks or bring its own table of contents, and the mod
// disc patches applied to sectors read from the image.
#pragma once
#include <cstdint>

// With a derived table of contents: 1 when the 2,352-byte frame was copied from derived data,
// 2 when the LBA maps to an image LBA (written to *mapped_lba), 0 when it is not covered.
int derived_disc_raw_sector(int32_t lba, uint8_t* out, uint32_t length, int32_t* mapped_lba);
// Applies the mod disc patches to a sector just read (2,352 raw or 2,048 user bytes).
int derived_disc_read(int32_t lba, int raw, uint8_t* buffer, uint32_t length);
// Nonzero when the active derived disc covers the LBA and copied its sector into out.
int derived_disc_read_sector(int32_t lba, int raw, uint8_t* out, uint32_t length);
uint32_t derived_disc_sector_limit(uint32_t n);    // max(n, end of the derived data)
uint32_t derived_disc_size();                      // start of an appended track, 0 none
uint32_t derived_disc_track_count();               // tracks of a derived table of contents, 0 none
uint32_t derived_disc_track_info(uint32_t index);  // 0: lead-out, >= 2: start of that track, else 0
