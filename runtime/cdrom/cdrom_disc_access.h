// Disc access layer of the CD-ROM controller: opens and frees the mounted image and answers
// every sector read and table-of-contents question, with the mod runtime's derived disc in
// front of the image and the mod disc patches applied to every sector read.
#pragma once
#include <cstdint>

struct DiscImage;

DiscImage* cdrom_disc_open(const char* path);   // a new open image, or null (nothing left allocated)
void       cdrom_disc_free(DiscImage* img);     // nothing for null

// 1 when the sector's bytes were produced; 0 for a short buffer, null out or image, or no source.
int cdrom_disc_read_2048(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length);
int cdrom_disc_read_2352(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length);
int cdrom_disc_read_raw_any(DiscImage* img, int32_t lba, uint8_t* out, uint32_t length);

// Table of contents as the drive reports it (a derived table replaces the image's).
uint32_t cdrom_disc_track_count_toc(const DiscImage* img);
uint32_t cdrom_disc_track_start_toc(const DiscImage* img, uint32_t track);    // INDEX 01
uint32_t cdrom_disc_track_start2_toc(const DiscImage* img, uint32_t track);   // region start
uint8_t  cdrom_disc_track_is_audio(const DiscImage* img, uint32_t track);
uint32_t cdrom_disc_leadout_toc(const DiscImage* img);
// The image with an appended derived track, without a derived table's override.
uint32_t cdrom_disc_leadout_raw(const DiscImage* img);
uint32_t cdrom_disc_track_count_raw(const DiscImage* img);
uint32_t cdrom_disc_track_start_raw(const DiscImage* img, uint32_t track);
uint32_t cdrom_disc_track_start2_raw(const DiscImage* img, uint32_t track);
uint8_t  cdrom_disc_track_is_audio_raw(const DiscImage* img, uint32_t track);

// The mod runtime's derived-disc answers, which it fills in at start-up; tests may install fakes.
// cdrom_derived_ops_default puts back the answers with no derived disc (the initial ones).
struct CdromDerivedDiscOps {
    int (*read_sector)(int32_t lba, int raw, uint8_t* out, uint32_t length);
    int (*patch)(int32_t lba, int raw, uint8_t* buffer, uint32_t length);
    int (*raw_sector)(int32_t lba, uint8_t* out, uint32_t length, int32_t* mapped_lba);
    uint32_t (*sector_limit)(uint32_t n);
    uint32_t (*appended_start)();            // derived_disc_size
    uint32_t (*track_count)();
    uint32_t (*track_info)(uint32_t index);
};
extern CdromDerivedDiscOps cdrom_derived_ops;
void cdrom_derived_ops_default();
