// CD-ROM command set: one command byte written to the command register runs with the bytes of
// the parameter FIFO. Every command answers a first response (INT3 with the status byte, or INT5
// for an error); some schedule a second response that cdrom_finish_pending completes later.
#pragma once
#include <cstdint>

void cdrom_execute_command(uint8_t cmd);     // runs one command with the parameter FIFO
void cdrom_finish_pending();                 // completes a due second response once irq_flag is 0
void cdrom_start_read(uint8_t cmd);          // ReadN (0x06) or ReadS (0x1B) from the Setloc target
void cdrom_set_region_string(const char* text);   // GetID's four region bytes ("SCEA" until set)

// Shared pieces of the command paths.
void cdrom_stop_read();                      // read timer and held INT1 cleared
void cdrom_stop_play();                      // CD audio stopped, status bit 7 cleared
int32_t cdrom_speed_delay(int32_t base);     // base / divisor, or the instant budget; at least 500
