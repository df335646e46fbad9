/* The memory card in slot 1 through SIO0: raw 128-byte frame reads and writes. The game keeps a
   small record (a counter) in the card's last frame, written once and read back. */
#ifndef DEMO_CARD_H
#define DEMO_CARD_H
#include <stdint.h>

#define CARD_RECORD_FRAME 1023

int card_read_frame(uint16_t frame, uint8_t* data);          /* 0 on success */
int card_write_frame(uint16_t frame, const uint8_t* data);   /* 0 on success */
void card_frame_step(uint32_t frame);    /* the record's write at frame 90 and read at frame 100 */

#endif
