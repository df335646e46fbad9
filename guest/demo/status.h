/* The demo game's status block: little-endian words at a fixed RAM address, kept up to
   date every frame so that tools and tests can read how the game is doing over the debug server
   without knowing where anything else lives.
     +0x00 magic 'DEMO' (0x4F4D4544)
     +0x04 frame counter (frames drawn since boot)
     +0x08 camera x        (signed world units)
     +0x0C camera z        (signed world units)
     +0x10 camera yaw      (0..4095, a full turn is 4096)
     +0x14 scene flags     (bit0 Cross toggled the colour, bit1 Circle added the extra cube)
     +0x18 buffers swapped (count of display-buffer flips)
     +0x1C displayed buffer (0: the buffer at VRAM y 0, 1: the buffer at y 240)
     +0x20 texture re-uploads done (one a second after the first upload)
     +0x24 memory card writes done
     +0x28 memory card reads that came back with the record just written
     +0x2C last memory card record value read back
     +0x30 sound notes started
     +0x34 MDEC title picture: 0 not yet, 1 while it shows, 2 when done
     +0x38 files loaded from the CD
     +0x3C error code (0 none; DEMO_ERR_* below)
     +0x40 score the HUD shows (set before the HUD is drawn; the HUD draws what it holds then)
     +0x44 pad buttons the game read this frame (PAD_* bits of pad.h, 1 = pressed)
     +0x48 TEX15.TEX check: the sum of its pixel words as loaded from the disc (0: stand-in)
   The magic is written first thing at boot; the frame counter stays 0 while the game loads its
   files from the disc (about a second), then counts every frame drawn. With a disc the title
   picture shows for the first 120 frames (Start ends it early); the scene follows.             */
#ifndef DEMO_STATUS_H
#define DEMO_STATUS_H
#include <stdint.h>

#define DEMO_STATUS_ADDR 0x800F0000u
#define DEMO_STATUS_MAGIC 0x4F4D4544u

struct DemoStatus {
    uint32_t magic;
    uint32_t frame;
    uint32_t camera_x;
    uint32_t camera_z;
    uint32_t camera_yaw;
    uint32_t scene_flags;
    uint32_t swaps;
    uint32_t displayed;
    uint32_t tex_reuploads;
    uint32_t card_writes;
    uint32_t card_reads_ok;
    uint32_t card_last_value;
    uint32_t notes_started;
    uint32_t mdec_title;
    uint32_t cd_files;
    uint32_t error;
    uint32_t hud_score;
    uint32_t pad_pressed;
    uint32_t tex15_sum;
};

#define DEMO_FLAG_COLOUR 0x1u
#define DEMO_FLAG_EXTRA_CUBE 0x2u

/* Error codes: the first fault the game met; it keeps running without the part that failed. */
#define DEMO_ERR_NONE        0
#define DEMO_ERR_CD_TIMEOUT  1   /* the CD-ROM controller gave no answer */
#define DEMO_ERR_CD_READ     2   /* a sector read failed or the disc has no ISO9660 volume */
#define DEMO_ERR_FILE        3   /* a file the game needs is not on the disc or has a bad header */
#define DEMO_ERR_CARD        4   /* the memory card refused a write or a read came back wrong */
#define DEMO_ERR_MDEC        5   /* the MDEC did not finish the title picture */
#define DEMO_ERR_DMA         6   /* a DMA transfer did not finish */

#define DEMO_STATUS ((volatile struct DemoStatus*)DEMO_STATUS_ADDR)

void demo_error(uint32_t code);   /* keeps the first error code */

#endif
