/* The CD-ROM drive: commands through the controller's four banked registers (answers read from
   its interrupt flags, looked at each time its interrupt line rises), data sectors read with ReadN and moved by DMA channel 3, a minimal
   ISO9660 reader for files in the root directory, and CD-DA playback of an audio track. */
#ifndef DEMO_CD_H
#define DEMO_CD_H
#include <stdint.h>

int cd_init(void);                                   /* 0 when the drive answered */
/* Reads count 2048-byte sectors from lba into buf (word-aligned); 0 on success. */
int cd_read_sectors(uint32_t lba, uint32_t count, void* buf);
/* Finds NAME.EXT in the root directory (name without ";1", upper case); 0 when found. */
int cd_find_file(const char* name, uint32_t* lba, uint32_t* size);
/* Loads a whole root-directory file into buf (at most max bytes); returns its size, or -1. */
int32_t cd_load_file(const char* name, void* buf, uint32_t max);
void cd_play_track(int track);                      /* CD-DA with the audio mixed in at full volume */
void cd_poll(void);                                  /* once a frame: restarts the track at its end */

#endif
