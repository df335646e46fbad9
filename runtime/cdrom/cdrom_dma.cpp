// DMA channel 3's side of the data path: whole words of the read slot while the request
// register keeps the path open.
#include "runtime/cdrom/cdrom_dma.h"

#include "platform/env.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"

// Feeds the read slot to DMA as little-endian words. The size, ready and read calls all look at
// the same slot, and each word taken moves the read position that the byte-wide data register also
// uses.
static EnvSwitch dma_trace_switch{"PSX_CD_DMA_TRACE"};

// Bit 7 of the request register opens the path. A tail of one to three bytes does not count as a
// word.
static bool word_available() {
    const SectorSlot& s = cd_read_slot();
    return (g_cdrom.request & 0x80) && s.sector_size > 0 && s.sector_size - s.sector_read_pos >= 4;
}

uint32_t cdrom_dma_sector_words() {
    int32_t size = cd_read_slot().sector_size;
    // An empty slot reports the size the mode would deliver: 2340 bytes give 585 words, 2048 give
    // 512.
    if (size <= 0) size = (g_cdrom.mode & CD_MODE_WHOLE_SECTOR) ? 2340 : 2048;
    return uint32_t(size + 3) / 4;
}

bool cdrom_dma_word_ready() {
    const SectorSlot& s = cd_read_slot();
    if ((s.sector_size <= 0 || s.sector_read_pos >= s.sector_size) && g_cdrom.read_slot != g_cdrom.write_slot)
        g_cdrom.ring_starved += 1;
    return word_available();
}

uint32_t cdrom_dma_read_word() {
    if (!word_available()) return 0;
    SectorSlot& s = cd_read_slot();
    const uint8_t* p = s.data + s.sector_read_pos;
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    s.sector_read_pos += 4;
    if (env_switch(dma_trace_switch)) cdrom_trace_push('D', 0, w, 4);
    return w;
}

int32_t cdrom_setloc_lba() { return g_cdrom.setloc_lba; }
