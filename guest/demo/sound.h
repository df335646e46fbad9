/* The SPU: the melody's ADPCM waves uploaded to sound RAM by DMA channel 4, a short looping
   melody keyed on voice by voice from the note table, reverb on the voices, and the CD's audio
   mixed in. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H
#include <stdint.h>

int sound_init(void);          /* 0 when MELODY.SPU was loaded; the CD audio is mixed in either way */
void sound_frame(void);        /* once a frame: key the next note on or the last one off */

#endif
