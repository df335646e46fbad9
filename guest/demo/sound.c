/*
 * Sets up the SPU with reverb and CD audio, loads a song and its samples, and plays the song in a
 * loop. sound_init checks the file, keeps the header and notes in static storage and sends the
 * samples to sound RAM by DMA. After that sound_frame, called once a frame, counts down the
 * current note and starts the next through key_on. Until a song has loaded it does nothing.
 */
#include "sound.h"

#include "assets.h"
#include "cd.h"
#include "hw.h"
#include "status.h"
#include "textures.h"

#define VOICES 4
#define REVERB_BYTES 0x3000
#define MAX_NOTES 128

static DemoSpuHeader song;
static DemoSpuNote notes[MAX_NOTES];
static int loaded;
static uint32_t note_index, note_left, gate_left, voice_next;
static int last_voice = -1;

/* Compares just the low six bits, which SPU_STAT mirrors from SPU_CNT with a delay. The poll is
   bounded, so it returns even if they never match. */
static void spu_wait_mode(uint16_t mode) {
    for (uint32_t i = 0; i < 100000 && (SPU_STAT & 0x3F) != (mode & 0x3F); ++i) {}
}

/* Passes through stop before a new mode and changes only the transfer bits, so an upload leaves
   reverb and CD audio as they were. */
static void spu_set_transfer(uint16_t bits) {
    const uint16_t cnt = (uint16_t)(SPU_CNT & ~0x30);
    SPU_CNT = cnt;
    spu_wait_mode(cnt);
    if (bits) {
        SPU_CNT = (uint16_t)(cnt | bits);
        spu_wait_mode((uint16_t)(cnt | bits));
    }
}

/* Sound RAM at addr (bytes, a multiple of 8) from buf: bytes a multiple of 64. */
static void spu_upload(uint32_t addr, const void* buf, uint32_t bytes) {
    spu_set_transfer(0);
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = (uint16_t)(addr / 8);
    spu_set_transfer(0x20);   /* DMA write */
    DMA_MADR(DMA_SPU) = (uint32_t)buf;
    /* Blocks of 16 words, 64 bytes, with their count in the upper half: 0x3000 bytes make 192
       blocks. A remainder would not be sent. */
    DMA_BCR(DMA_SPU) = ((bytes / 64) << 16) | 16;
    DMA_CHCR(DMA_SPU) = 0x01000201;
    uint32_t n = 0;
    while ((DMA_CHCR(DMA_SPU) & CHCR_BUSY) && ++n < 2000000) {}
    if (DMA_CHCR(DMA_SPU) & CHCR_BUSY) demo_error(DEMO_ERR_DMA);
    spu_set_transfer(0);
}

/* A small room: short delays, moderate feedback. */
static const uint16_t reverb_params[32] = {
    0x0040, 0x0020, 0x7000, 0x5000, 0xC000, 0x0000, 0x0000, 0xB000,
    0x5800, 0x5000, 0x0500, 0x0380, 0x0400, 0x0300, 0x0360, 0x0280,
    0x0300, 0x0200, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0200, 0x0180, 0x0100, 0x00C0, 0x7000, 0x7000,
};

int sound_init(void) {
    SPU_CNT = 0;
    spu_wait_mode(0);
    SPU_MAIN_VOLL = 0x3FFF;
    SPU_MAIN_VOLR = 0x3FFF;
    SPU_KOFF_LO = 0xFFFF;
    SPU_KOFF_HI = 0x00FF;
    SPU_CNT = 0xC000;   /* on, not muted */
    spu_wait_mode(0);

    /* The reverb's work area at the top of sound RAM, cleared before reverb comes on. */
    demo_memset(demo_load_buffer, 0, REVERB_BYTES);
    spu_upload(0x80000 - REVERB_BYTES, demo_load_buffer, REVERB_BYTES);
    /* In units of 8 bytes: 0x80000 - 0x3000 = 0x7D000, written as 0xFA00. */
    SPU_REV_BASE = (uint16_t)((0x80000 - REVERB_BYTES) / 8);
    for (int i = 0; i < 32; ++i) SPU_REV_REG(i) = reverb_params[i];
    SPU_REV_VOLL = 0x3000;
    SPU_REV_VOLR = 0x3000;
    SPU_EON_LO = (1u << VOICES) - 1;
    SPU_EON_HI = 0;
    SPU_CD_VOLL = 0x7FFF;
    SPU_CD_VOLR = 0x7FFF;
    /* Comes before the song is loaded, so CD audio is on even when the load below fails. */
    SPU_CNT = 0xC000 | 0x80 | 0x01;   /* reverb master on, CD audio on */

    const int32_t size = cd_load_file("MELODY.SPU", demo_load_buffer, sizeof demo_load_buffer);
    if (size < (int32_t)sizeof(DemoSpuHeader)) return -1;
    demo_memcpy(&song, demo_load_buffer, sizeof song);
    /* Zero counts are refused because key_on falls back to wave 0 and sound_frame takes note_index
       modulo note_count. */
    if (song.magic != DEMO_SPU_MAGIC || song.version != DEMO_ASSET_VERSION || song.wave_count == 0 ||
        song.wave_count > DEMO_SPU_MAX_WAVES || song.note_count == 0 || song.note_count > MAX_NOTES ||
        song.adpcm_bytes % 64 || song.adpcm_offset % 16 || song.adpcm_offset + song.adpcm_bytes > (uint32_t)size ||
        song.notes_offset + song.note_count * sizeof(DemoSpuNote) > (uint32_t)size ||
        song.spu_addr % 8 || song.spu_addr + song.adpcm_bytes > 0x80000 - REVERB_BYTES) {
        demo_error(DEMO_ERR_FILE);
        return -1;
    }
    demo_memcpy(notes, demo_load_buffer + song.notes_offset, song.note_count * sizeof(DemoSpuNote));
    spu_upload(song.spu_addr, demo_load_buffer + song.adpcm_offset, song.adpcm_bytes);
    loaded = 1;
    note_index = 0;
    note_left = 0;
    return 0;
}

static void key_on(const DemoSpuNote* n) {
    const DemoSpuWave* w = &song.waves[n->wave < song.wave_count ? n->wave : 0];
    const int v = (int)voice_next;
    /* Voices are taken in turn, so a released note can fade while the next one sounds on another
       voice. */
    voice_next = (voice_next + 1) % VOICES;
    /* At most 127 << 7 = 0x3F80, which keeps the top bit clear and so selects a fixed volume
       rather than a sweep. */
    const uint16_t vol = (uint16_t)((n->volume & 0x7F) << 7);
    SPU_VOICE(v, SPU_V_VOLL) = vol;
    SPU_VOICE(v, SPU_V_VOLR) = vol;
    SPU_VOICE(v, SPU_V_PITCH) = n->pitch;
    SPU_VOICE(v, SPU_V_START) = (uint16_t)((song.spu_addr + w->offset) / 8);
    SPU_VOICE(v, SPU_V_ADSR1) = w->adsr_lo;
    SPU_VOICE(v, SPU_V_ADSR2) = w->adsr_hi;
    SPU_KON_LO = (uint16_t)(1u << v);
    last_voice = v;
    DEMO_STATUS->notes_started++;
}

void sound_frame(void) {
    if (!loaded) return;
    /* Must run before key_on changes last_voice, so that the release goes to the note whose gate
       ran out. A gate of 0 sends no key off. */
    if (gate_left && --gate_left == 0 && last_voice >= 0) SPU_KOFF_LO = (uint16_t)(1u << last_voice);
    /* A note of 3 frames returns here on the next two calls, and the third starts its successor. */
    if (note_left && --note_left) return;
    const DemoSpuNote* n = &notes[note_index];
    note_index = (note_index + 1) % song.note_count;
    note_left = n->frames ? n->frames : 1;
    /* Pitch 0 is a rest: it takes up its frames but leaves the previous note's gate running. */
    if (n->pitch) {
        key_on(n);
        gate_left = n->gate;
    }
}
