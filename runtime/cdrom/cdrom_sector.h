// Sector delivery: one disc sector becomes data in the next sector slot, or XA-ADPCM audio
// decoded to 44,100 Hz for the sound chip's CD audio input; and the CD audio (CD-DA) player
// with its report interrupts.
#pragma once
#include <cstdint>

bool cdrom_read_sector(int32_t minute, int32_t second, int32_t frame);   // true: data delivered
void cdrom_cdda_step(uint32_t elapsed);      // CD audio playback for the cycles that passed
void cdrom_play_end_irq();                   // INT4 owed at the end of playback, once irq_flag is 0
void cdrom_xa_reset();                       // decoder history and stream key reset, stream inactive
