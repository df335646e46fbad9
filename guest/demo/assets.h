/* The demo disc's asset files: their layouts, shared by the host tool that writes them
 * (tools/demo_assets.cpp) and by the demo game that loads them.
 *
 * Every file is little-endian. It starts with a fixed header (its first word a magic number,
 * then a version), followed by its payload at the offsets the header gives; every offset is
 * counted in bytes from the start of the file and is a multiple of 16, so the game can hand
 * the payload to DMA straight from the load buffer.
 *
 *   TEX4.TEX   64x64 4-bit CLUT texture, 16-entry CLUT        (DemoTexHeader)
 *   TEX8.TEX   64x64 8-bit CLUT texture, 256-entry CLUT       (DemoTexHeader)
 *   TEX15.TEX  64x64 15-bit direct texture, no CLUT           (DemoTexHeader)
 *   FONT.TEX   4-bit font, 8x8 cells, ASCII 0x20..0x5F        (DemoTexHeader, font fields set)
 *   MELODY.SPU SPU ADPCM instrument waves + a looping melody  (DemoSpuHeader)
 *   TITLE.MDC  MDEC command-1 stream of the title picture     (DemoMdcHeader)
 *
 * The CD-DA track (demo_cdda.raw, track 2 of the disc) has no header: raw 16-bit signed
 * little-endian stereo PCM at 44100 Hz (left first), a whole number of 2352-byte sectors.
 *
 * VRAM plan: two 320x240 display buffers at (0,0) and (0,240); textures from x = 320 (texture
 * page 5) in the top row of pages; CLUTs on lines 480 and up. All positions are in VRAM
 * halfword units (x 0..1023, y 0..511).
 *
 * Plain C: usable from the host in C or C++ and from the guest's freestanding C. The host
 * takes its fixed-width types from <stdint.h>; the guest (no C library) gets its own here.
 */
#ifndef DEMO_ASSETS_H
#define DEMO_ASSETS_H

#ifdef __mips__
typedef unsigned char  demo_u8;
typedef unsigned short demo_u16;
typedef signed short   demo_s16;
typedef unsigned int   demo_u32;
#else
#include <stdint.h>
typedef uint8_t  demo_u8;
typedef uint16_t demo_u16;
typedef int16_t  demo_s16;
typedef uint32_t demo_u32;
#endif

#define DEMO_FOURCC(a, b, c, d) \
    ((demo_u32)(a) | ((demo_u32)(b) << 8) | ((demo_u32)(c) << 16) | ((demo_u32)(d) << 24))

#define DEMO_ASSET_VERSION 1u   /* every header's version field */

/* ---------------------------------------------------------------------------------------
 * Textures: TEX4.TEX, TEX8.TEX, TEX15.TEX, FONT.TEX
 *
 *   DemoTexHeader (56 bytes)
 *   pixels  at pixel_offset: pixel_bytes = vram_w * vram_h * 2 bytes, rows top to bottom,
 *           each row vram_w halfwords exactly as they sit in VRAM (4-bit: four texels per
 *           halfword, the leftmost in bits 0-3; 8-bit: two per halfword, the leftmost in
 *           bits 0-7; 15-bit: one texel, bits 0-4 red, 5-9 green, 10-14 blue, bit 15 the
 *           semi-transparency/mask bit)
 *   CLUT    at clut_offset: clut_count halfwords of 15-bit colours (clut_bytes = 2 * count),
 *           one VRAM row of clut_count x 1 at (clut_x, clut_y); absent (0) for 15-bit
 *
 * Upload: GP0 A0h copy rectangle (vram_x, vram_y, vram_w, vram_h) with the pixels, then the
 * CLUT as (clut_x, clut_y, clut_count, 1). Draw with texture page vram_x / 64, vram_y / 256
 * and the depth in tpage_depth (GP0 E1h bits 7-8: 0 = 4-bit, 1 = 8-bit, 2 = 15-bit), CLUT
 * attribute (clut_y << 6) | (clut_x >> 4). Texel (0,0) is at u = u0, v = v0 in that page.
 * The GPU draws no texel whose colour is 0x0000: only the font uses it (its background);
 * the other textures and CLUTs hold no 0x0000 colour.
 * ------------------------------------------------------------------------------------- */
#define DEMO_TEX_MAGIC DEMO_FOURCC('T', 'E', 'X', '1')

#define DEMO_TEX_DEPTH_4   4u
#define DEMO_TEX_DEPTH_8   8u
#define DEMO_TEX_DEPTH_15 15u

typedef struct DemoTexHeader {
    demo_u32 magic;          /* DEMO_TEX_MAGIC */
    demo_u16 version;        /* DEMO_ASSET_VERSION */
    demo_u16 depth;          /* bits per texel: 4, 8 or 15 */
    demo_u16 width;          /* texels across */
    demo_u16 height;         /* texels down (= vram_h) */
    demo_u16 vram_x;         /* where the pixels go in VRAM (halfword units) */
    demo_u16 vram_y;
    demo_u16 vram_w;         /* halfwords per row: width / 4, width / 2 or width */
    demo_u16 vram_h;         /* rows */
    demo_u16 clut_x;         /* where the CLUT goes (x a multiple of 16); 0 when no CLUT */
    demo_u16 clut_y;
    demo_u16 clut_count;     /* CLUT entries: 16 (4-bit), 256 (8-bit), 0 (15-bit) */
    demo_u16 tpage_depth;    /* texture page colour mode for GP0 E1h bits 7-8: 0, 1 or 2 */
    demo_u16 u0;             /* texture coordinates of texel (0,0) within its page */
    demo_u16 v0;
    demo_u32 pixel_offset;   /* byte offset of the pixels */
    demo_u32 pixel_bytes;    /* vram_w * vram_h * 2 */
    demo_u32 clut_offset;    /* byte offset of the CLUT (0 when none) */
    demo_u32 clut_bytes;     /* clut_count * 2 */
    /* Font only (all zero for plain textures): the glyph for character c (first_char <= c <
     * first_char + char_count) is the cell_w x cell_h cell at column (c - first_char) %
     * cells_per_row, row (c - first_char) / cells_per_row, counting texels from (u0, v0).
     * Glyph pixels use CLUT entry 1 (white), the background entry 0 (0x0000, transparent). */
    demo_u8  cell_w;
    demo_u8  cell_h;
    demo_u8  first_char;
    demo_u8  char_count;
    demo_u16 cells_per_row;
    demo_u16 reserved;       /* 0 */
} DemoTexHeader;

/* Where the four textures sit (also written into their headers). */
#define DEMO_TEX4_VRAM_X   320   /* texture page 5 */
#define DEMO_TEX4_VRAM_Y     0
#define DEMO_TEX8_VRAM_X   384   /* page 6 */
#define DEMO_TEX8_VRAM_Y     0
#define DEMO_TEX15_VRAM_X  448   /* page 7 */
#define DEMO_TEX15_VRAM_Y    0
#define DEMO_FONT_VRAM_X   512   /* page 8: 128x32 texels = 32x32 halfwords */
#define DEMO_FONT_VRAM_Y     0
#define DEMO_TEX4_CLUT_X     0
#define DEMO_TEX4_CLUT_Y   480
#define DEMO_FONT_CLUT_X    16
#define DEMO_FONT_CLUT_Y   480
#define DEMO_TEX8_CLUT_X     0
#define DEMO_TEX8_CLUT_Y   481

/* ---------------------------------------------------------------------------------------
 * MELODY.SPU
 *
 *   DemoSpuHeader (76 bytes, room for two waves)
 *   ADPCM   at adpcm_offset: adpcm_bytes of SPU ADPCM blocks (16 bytes each: shift/filter,
 *           flags, 28 4-bit samples) for all waves back to back; upload it as one piece to
 *           sound RAM address spu_addr (bytes; a multiple of 8; the SPU start address
 *           register takes spu_addr / 8)
 *   notes   at notes_offset: note_count DemoSpuNote records, played in order, then again
 *           from the first (the melody loops)
 *
 * Wave i starts at sound RAM byte spu_addr + waves[i].offset. Its loop flags are already in
 * the blocks: a looping wave has the Loop Start flag (4) on its loop block and End+Repeat (3)
 * on its last; a one-shot wave has Loop Start on its first block and End+Mute (1) on its
 * last, so the voice releases itself. Key on with the start address, the pitch of the note,
 * the wave's ADSR words and the note's volume.
 * ------------------------------------------------------------------------------------- */
#define DEMO_SPU_MAGIC DEMO_FOURCC('S', 'P', 'U', '1')
#define DEMO_SPU_MAX_WAVES 2
#define DEMO_SPU_RAM_ADDR 0x1010u   /* the first 4 KB of sound RAM hold the capture buffers */

#define DEMO_SPU_FLAG_LOOP_END    0x01u   /* ADPCM block flags (second byte of a block) */
#define DEMO_SPU_FLAG_LOOP_REPEAT 0x02u
#define DEMO_SPU_FLAG_LOOP_START  0x04u

typedef struct DemoSpuWave {
    demo_u32 offset;        /* byte offset of the wave's first block within the ADPCM data */
    demo_u32 bytes;         /* its size: blocks * 16 */
    demo_u32 loop_offset;   /* byte offset (within the ADPCM data) of its loop block */
    demo_u16 looping;       /* 1: loops for ever (until key off); 0: one-shot */
    demo_u16 sample_rate;   /* Hz the wave was made at; played at that rate it sounds base_note */
    demo_u16 adsr_lo;       /* ADSR words for the voice registers 0x1F801C08 / 0x1F801C0A */
    demo_u16 adsr_hi;
    demo_u16 base_pitch;    /* 4.12 pitch (0x1000 = 44100 Hz) that sounds base_note:
                               sample_rate * 4096 / 44100; other notes scale it by 2^(n/12) */
    demo_u16 base_note;     /* MIDI note number the wave sounds at base_pitch */
} DemoSpuWave;

typedef struct DemoSpuHeader {
    demo_u32 magic;          /* DEMO_SPU_MAGIC */
    demo_u16 version;        /* DEMO_ASSET_VERSION */
    demo_u16 wave_count;     /* 1..DEMO_SPU_MAX_WAVES */
    demo_u32 spu_addr;       /* sound RAM byte address to upload the ADPCM data to */
    demo_u32 adpcm_offset;   /* byte offset of the ADPCM data in the file */
    demo_u32 adpcm_bytes;    /* its size, a multiple of 16 (and of 64, for DMA blocks) */
    demo_u32 notes_offset;   /* byte offset of the note table */
    demo_u16 note_count;     /* notes in the melody (it loops) */
    demo_u16 frames_per_beat;/* display frames of one beat, for information */
    DemoSpuWave waves[DEMO_SPU_MAX_WAVES];   /* unused entries zero */
} DemoSpuHeader;

typedef struct DemoSpuNote {
    demo_u16 pitch;          /* 4.12 pitch register value; 0 = a rest (key nothing on) */
    demo_u8  wave;           /* which wave */
    demo_u8  volume;         /* 0..127: voice volume = volume << 7 on both sides */
    demo_u16 frames;         /* display frames until the next note starts */
    demo_u16 gate;           /* frames after key on to key off (<= frames) */
} DemoSpuNote;

/* ---------------------------------------------------------------------------------------
 * TITLE.MDC
 *
 *   DemoMdcHeader (44 bytes)
 *   quant   at quant_offset: 128 bytes, the luminance then the colour quantisation table
 *           (each 64 bytes in zig-zag order), sent with MDEC(2) with bit 0 set:
 *           command word 0x40000001, then these 32 words
 *   scale   at scale_offset: 64 signed halfwords (128 bytes), the IDCT scale table, sent with
 *           MDEC(3): command word 0x60000000, then these 32 words
 *   stream  at stream_offset: stream_words words of run-length coded macroblocks, sent after
 *           the command word decode_command (MDEC(1), 15-bit, unsigned, bit 15 clear, word
 *           count = stream_words); padded with 0xFE00 halfwords to a multiple of 32 words
 *           so DMA channel 0 can send it in 32-word blocks
 *
 * Macroblocks (16x16 pixels; Cr, Cb, Y1, Y2, Y3, Y4) come in columns: top to bottom down
 * the first 16-pixel column, then the next column, so the decoded output of each column
 * (mb_rows macroblocks, 16 x height pixels) is one GP0 A0h rectangle at
 * (vram_x + 16 * column, vram_y), 16 x height.
 * ------------------------------------------------------------------------------------- */
#define DEMO_MDC_MAGIC DEMO_FOURCC('M', 'D', 'C', '1')

typedef struct DemoMdcHeader {
    demo_u32 magic;           /* DEMO_MDC_MAGIC */
    demo_u16 version;         /* DEMO_ASSET_VERSION */
    demo_u16 depth;           /* output depth the stream is meant for: 15 */
    demo_u16 width;           /* pixels, a multiple of 16 */
    demo_u16 height;          /* pixels, a multiple of 16 */
    demo_u16 mb_cols;         /* width / 16 */
    demo_u16 mb_rows;         /* height / 16 */
    demo_u16 vram_x;          /* where the picture goes: the first display buffer */
    demo_u16 vram_y;
    demo_u32 decode_command;  /* MDEC(1) command word for the whole stream */
    demo_u32 quant_offset;    /* byte offset of the two quantisation tables (128 bytes) */
    demo_u32 scale_offset;    /* byte offset of the scale table (128 bytes) */
    demo_u32 stream_offset;   /* byte offset of the macroblock stream */
    demo_u32 stream_words;    /* its size in 32-bit words, a multiple of 32 */
    demo_u32 macroblocks;     /* mb_cols * mb_rows */
} DemoMdcHeader;

#define DEMO_TITLE_VRAM_X 0
#define DEMO_TITLE_VRAM_Y 0

/* The layouts are fixed: both compilers must agree with the file writer. */
#ifdef __cplusplus
#define DEMO_ASSETS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DEMO_ASSETS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
DEMO_ASSETS_STATIC_ASSERT(sizeof(DemoTexHeader) == 56, "DemoTexHeader layout");
DEMO_ASSETS_STATIC_ASSERT(sizeof(DemoSpuWave) == 24, "DemoSpuWave layout");
DEMO_ASSETS_STATIC_ASSERT(sizeof(DemoSpuHeader) == 76, "DemoSpuHeader layout");
DEMO_ASSETS_STATIC_ASSERT(sizeof(DemoSpuNote) == 8, "DemoSpuNote layout");
DEMO_ASSETS_STATIC_ASSERT(sizeof(DemoMdcHeader) == 44, "DemoMdcHeader layout");

#endif /* DEMO_ASSETS_H */
