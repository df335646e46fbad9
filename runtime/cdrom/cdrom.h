// CD-ROM controller: the byte registers at 0x1F801800..0x1F801803 (banked by the index
// register), parameter and response FIFOs, eight sector slots read by the CPU or DMA channel 3
// (cdrom_dma.h), and interrupt line 2 with the response types INT1 (data ready), INT2 (second
// response), INT3 (first response), INT4 (data end) and INT5 (error). All times are guest
// cycles at 33,868,800 Hz. Commands are cdrom_commands.h, sector delivery with XA-ADPCM and CD
// audio cdrom_sector.h, the disc reads cdrom_disc_access.h.
#pragma once
#include <cstdint>

// Start-up: clears the controller; with a path the mounted image is replaced by that image
// (null keeps the mounted one). Region text, speed settings and volumes keep their values.
void     cdrom_init(const char* path);
void     cdrom_reset();                        // power-on: every setting to its default; the image stays
void     cdrom_shutdown();                     // frees the mounted image

uint8_t  cdrom_reg_read(uint32_t addr);                  // byte register for the address and index
void     cdrom_reg_write(uint32_t addr, uint8_t value);
uint32_t cdrom_next_event(uint32_t mask);  // cycles to the controller's next event, 0xFFFFFFFF if none
void     cdrom_tick(uint32_t cycles);      // commands, responses and sector reads; raises line 2
void     cdrom_tick_1ms();                 // cdrom_tick(33,868)

void     cdrom_schedule_irq(uint8_t type);  // queues an interrupt of that type with the current response
void     cdrom_deliver_irq();               // raises the queued interrupt once it is due and enabled
void     cdrom_lid_open_irq();              // the lid-open INT5, once nothing waits for an acknowledge

bool     cdrom_disc_present();              // an image is mounted and the lid is closed
bool     cdrom_xa_stream_active();          // XA-ADPCM decoding is under way
bool     cdrom_media_busy();                // XA decoding, or a read with mode & 0x68
bool     cdrom_data_read_active();          // a read runs and no XA stream is active
int32_t  cdrom_last_sector_lba();           // LBA of the last sector read, -1 none
void     cdrom_resync_timers();             // rebuilds the next-sector time; clears the lid state
uint64_t cdrom_dataready_fires();           // INT1s queued for data sectors

