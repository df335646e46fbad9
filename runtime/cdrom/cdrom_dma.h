// The CD-ROM controller's side of DMA channel 3: the data words of the current sector, the
// sector's size, the Setloc target logged with each transfer and the controller state copied
// into the CD-ROM DMA history.
#pragma once
#include <cstdint>

#include "runtime/cdrom/cdrom_diag.h"   // CdromSnapshot

uint32_t cdrom_dma_sector_words();   // words in the current sector: (size + 3) / 4
bool     cdrom_dma_word_ready();     // a whole word can be read
uint32_t cdrom_dma_read_word();      // next four data bytes, little-endian, or 0
int32_t  cdrom_setloc_lba();         // the Setloc target LBA, -1 none
void     cdrom_debug_snapshot(CdromSnapshot* out);   // nothing for null (cdrom_diag.cpp)
