// CD-ROM controller test harness: the controller at power-on on a fake clock, register helpers
// in the guest's terms (index, command, parameters, response, acknowledge), and disc fixtures
// of data, XA and audio sectors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cdrom/disc_testlib.h"

// Power-on of the controller (no disc), the interrupt and DMA controllers, the SPU and its CD
// audio ring, with the cycle clock at a non-zero start.
void cd_power_on();
// Mounts an image (cdrom_init with the path); false when it did not open.
bool cd_mount(const std::string& path);

// Advances the clock by n cycles in steps bounded by cdrom_next_event and the scheduler's
// longest step, as the scheduler does.
void cd_advance(uint64_t n);
// Advances until the CD-ROM line is pending in I_STAT; returns the cycles taken, or ~0 when
// it did not happen within limit cycles.
uint64_t cd_wait_irq(uint64_t limit = 200000000);

void cd_write(uint32_t reg, uint32_t index, uint8_t value);   // index register, then the register
uint8_t cd_read(uint32_t reg, uint32_t index);
uint8_t cd_status();                                          // 0x1F801800
void cd_command(uint8_t cmd, const std::vector<uint8_t>& params = {});
std::vector<uint8_t> cd_response();                            // every byte left in the FIFO
uint8_t cd_irq_type();                                         // irq_flag & 7
void cd_ack();                                                 // acknowledges all, clears the line
// Command, wait for the first interrupt, read the response and acknowledge; returns
// {type, bytes...}.
std::vector<uint8_t> cd_exchange(uint8_t cmd, const std::vector<uint8_t>& params = {});
// Waits for the next interrupt, reads and acknowledges it: {type, bytes...}; empty on timeout.
std::vector<uint8_t> cd_next_response(uint64_t limit = 200000000);

uint8_t to_bcd(uint32_t v);
std::vector<uint8_t> msf_of(uint32_t lba);   // BCD minute, second, frame of lba + 150

// A raw Mode 2 sector with the given subheader and 2,324 (Form 2) or 2,048 payload bytes from
// data (zeros when short).
Bytes xa_raw_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                    const Bytes& payload);
// One 2,304-byte XA audio payload of 18 sound groups: group 0 has the eight parameter bytes
// and the 28 words (4 bytes each) given; every other group is zero.
Bytes xa_payload(const std::vector<uint8_t>& params, const std::vector<uint32_t>& words);

// Sector i of the data fixtures: 2,048 pseudo-random bytes seeded by i.
Bytes data_sector(uint32_t i);
// A plain image of n 2,048-byte data sectors (.iso) or of the same as raw Mode 2 Form 1
// sectors (.bin), written into dir; returns the path.
std::string write_data_iso(const TempDir& dir, uint32_t n);
std::string write_data_bin(const TempDir& dir, uint32_t n);

// A cue image of three tracks in one file: track 1 data (LBA 0..19, raw Mode 2 sectors of
// data_sector), track 2 audio (region from LBA 20, INDEX 01 at 22, up to 51), track 3 audio
// (LBA 52..71); lead-out 72. Audio bytes are audio_sectors(52, 0x11) from LBA 20.
constexpr uint32_t MIXED_T2_START2 = 20, MIXED_T2_START = 22, MIXED_T3_START = 52, MIXED_LEADOUT = 72;
std::string write_mixed_cue(const TempDir& dir);
