// The derived-disc service between the mounted image and the CD-ROM drive: the active plan's disc
// patches (guarded by expected bytes) and overlays applied to every sector read, extra data
// sectors appended after the image's lead-out as one more data track, and a replacement table of
// audio tracks. Plug-ins build the last two only while their activation runs. Everything answers
// as if no mod touched the disc while the service is off.
#pragma once
#include <cstdint>
#include <string>

// Start-up: switch the service on once the disc is chosen.
void derived_disc_service_enable();
// The derived disc activation built or found in the cache (start-up mounts it instead of the
// stock disc), empty when there is none.
std::string mod_session_disc_path();

// With a replacement track table: 1 when the 2,352-byte frame was copied from a plug-in resource,
// 2 when the LBA maps to an image LBA (written to *mapped_lba), 0 when it is not covered.
int derived_disc_raw_sector(int32_t lba, uint8_t* out, uint32_t capacity, int32_t* mapped_lba);
// Applies the disc patches and overlays to a sector just read (2,352 raw or 2,048 user bytes)
// while the service is on. Returns 0.
int derived_disc_read(int32_t lba, int raw, uint8_t* buffer, uint32_t length);
// Nonzero when an appended data sector covers the LBA and was written into out.
int derived_disc_read_sector(int32_t lba, int raw, uint8_t* out, uint32_t capacity);
uint32_t derived_disc_sector_limit(uint32_t n);    // max(n, end of the appended data)
uint32_t derived_disc_size();                      // start of the appended track, 0 none
uint32_t derived_disc_track_count();               // 1 + replacement audio tracks, 0 none
uint32_t derived_disc_track_info(uint32_t index);  // 0: lead-out, >= 2: start of that track, else 0

// The patching itself, whether or not the service is on (the disc file reader calls it). A raw
// Mode 2 Form 1 frame gets the raw pass and then the user-data pass on bytes 24..2,071. The first
// guard that fails is reported once and switches every disc patch and overlay off.
void disc_patch_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);

// One requested track of derived_disc_set_tracks: sector_count raw frames of a resource from
// offset, or (resource null, offset and count 0) the image's own audio track source_track.
struct DerivedTrackSpec {
    const char* resource;
    int64_t offset;
    uint32_t sector_count;
    int32_t source_track;
};

// Building services for plug-ins, refused outside plug-in activation. Each changes everything or
// nothing.
// Appends sector_count stored 2,336-byte sectors of the running plug-in's resource, from offset,
// as data after the mounted disc's lead-out (or after the previous appended extent).
bool derived_disc_append_sectors(const char* resource, uint64_t offset, uint32_t sector_count,
                                 uint32_t* out_start_lba);
// Appends count (1..98) replacement audio tracks; their starts and sector counts on success.
bool derived_disc_set_tracks(const DerivedTrackSpec* specs, uint32_t count, uint32_t* out_start_lbas,
                             int32_t* out_sector_counts);
// One track extent from LBA 150 on (or the end of the previous one), at most 98, ending by 449,849.
bool derived_disc_track_append(uint32_t sector_count, int32_t source_lba, const uint8_t* data,
                               uint32_t* out_start_lba);
// The bytes of a resource of the running plug-in's package and feature, when they are loaded.
bool mod_plugin_resource_find(const char* name, const uint8_t** out_data, uint64_t* out_size);
