// CRC-16 of CHD hunks and of the hunk map: polynomial 0x1021, most significant bit first, no
// reflection, no final inversion (callers start from 0xFFFF).
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC of data following the CRC crc, by the fastest form this CPU runs.
uint16_t chd_crc16(uint16_t crc, const uint8_t* data, size_t len);
// The same by table lookups only, on any CPU.
uint16_t chd_crc16_tables(uint16_t crc, const uint8_t* data, size_t len);
