/* Controller port 1 through SIO0: the digital pad and the analog pad (DualShock in analog mode). */
#ifndef DEMO_PAD_H
#define DEMO_PAD_H
#include <stdint.h>

#define PAD_SELECT   0x0001
#define PAD_START    0x0008
#define PAD_UP       0x0010
#define PAD_RIGHT    0x0020
#define PAD_DOWN     0x0040
#define PAD_LEFT     0x0080
#define PAD_L2       0x0100
#define PAD_R2       0x0200
#define PAD_L1       0x0400
#define PAD_R1       0x0800
#define PAD_TRIANGLE 0x1000
#define PAD_CIRCLE   0x2000
#define PAD_CROSS    0x4000
#define PAD_SQUARE   0x8000

typedef struct {
    uint8_t id;          /* 0x41 digital, 0x73 analog, 0xFF none */
    uint16_t pressed;    /* active high */
    uint8_t lx, ly, rx, ry;   /* 0x80 centre; centre when digital */
} PadState;

void pad_init(void);
void pad_read(PadState* out);
/* One byte exchanged with the selected device; returns the reply, 0 when it gave no
   acknowledge within the wait (*acked says which). Shared with the memory card. */
uint8_t sio_exchange(uint8_t out, int* acked);
void sio_select(int port);
void sio_deselect(void);

#endif
