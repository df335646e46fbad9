// Sector reads of an open DiscImage and the subchannel Q synthesised from its track table.
#pragma once
#include <cstdint>

struct DiscImage;

// The 2048 user bytes of a data sector (raw Mode 1 from byte 16, Mode 2 from byte 24).
bool disc_image_read_2048(DiscImage* img, uint32_t lba, uint8_t* out);
// The whole 2352-byte frame; fails for images of 2048-byte sectors.
bool disc_image_read_2352(DiscImage* img, uint32_t lba, uint8_t* out);
// 12-byte Q: control/ADR, track, index 1, relative MSF, absolute MSF, 0, ~CRC-16 (low byte
// first). Sets *built to 1.
bool disc_image_build_subq(const DiscImage* img, uint32_t lba, uint8_t* out, uint8_t* built);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, MSB first) over bytes.
uint16_t disc_subq_crc16(const uint8_t* data, uint32_t len);
