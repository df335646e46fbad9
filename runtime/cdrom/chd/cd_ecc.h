// CD-ROM sector error codes: the EDC checksum and the P/Q Reed-Solomon parity of mode 1 and
// mode 2 form 1 sectors. The CHD CD codecs drop sync and parity from sectors whose parity was
// intact and rebuild them here on reading.
#pragma once
#include <cstddef>
#include <cstdint>

extern const uint8_t cd_sync_pattern[12];   // 00 FF x10 00, the first 12 bytes of a data sector

// EDC over len bytes (CRC-32 with the CD polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected,
// initial value 0). The sector stores it little-endian after the bytes it covers.
uint32_t cd_edc_compute(const uint8_t* data, size_t len);

// Fills the 276 parity bytes at 0x81C..0x92F of a 2,352-byte sector: P parity over 0x00C..0x81B,
// then Q parity over 0x00C..0x8C7. A mode 2 sector (byte 0x00F = 2) is coded with its four header
// bytes taken as zero, since the header is not part of a form 1 codeword.
void cd_ecc_generate(uint8_t* sector);
