/*
 * Polls the controller by selecting a port, exchanging bytes one at a time and deselecting. An
 * exchange watches I_STAT for the device's acknowledge itself, so no interrupt has to be taken.
 * The report is filled with neutral values first, so a poll that breaks off reads as no pad with
 * nothing pressed.
 */
#include "pad.h"

#include "hw.h"

#define ACK_WAIT_POLLS 400

void pad_init(void) {
    SIO0_CTRL = 0x40;   /* reset */
    SIO0_MODE = 0x000D; /* 8 bits, reload factor 1 */
    SIO0_BAUD = 0x0088;
    SIO0_CTRL = 0;
}

void sio_select(int port) {
    SIO0_MODE = 0x000D;
    SIO0_BAUD = 0x0088;
    SIO0_CTRL = (uint16_t)(0x1003 | (port ? 0x2000 : 0));
    /* a short wait for the device to see the select */
    for (volatile int i = 0; i < 40; ++i) {}
}

void sio_deselect(void) { SIO0_CTRL = 0; }

uint8_t sio_exchange(uint8_t out, int* acked) {
    const uint16_t ctrl = SIO0_CTRL;
    /* Clears an old acknowledge before the byte goes out, or the loop below would take it for this
       one's. */
    I_STAT = ~IRQ_SIO0;
    SIO0_DATA = out;
    uint32_t n = 0;
    while (!(SIO0_STAT & 2) && ++n < 100000) {}
    const uint8_t in = SIO0_DATA;
    *acked = 0;
    for (int i = 0; i < ACK_WAIT_POLLS; ++i)
        if (I_STAT & IRQ_SIO0) {
            *acked = 1;
            break;
        }
    I_STAT = ~IRQ_SIO0;
    SIO0_CTRL = (uint16_t)(ctrl | 0x10);   /* acknowledge the port's interrupt */
    return in;
}

void pad_read(PadState* out) {
    uint8_t b[9];
    int ack = 0;
    out->id = 0xFF;
    out->pressed = 0;
    out->lx = out->ly = out->rx = out->ry = 0x80;
    sio_select(0);
    sio_exchange(0x01, &ack);
    if (!ack) goto done;
    b[0] = sio_exchange(0x42, &ack);
    if (!ack) goto done;
    b[1] = sio_exchange(0, &ack);   /* 0x5A */
    if (!ack || b[1] != 0x5A) goto done;
    const int halfwords = b[0] & 15;
    int count = halfwords * 2;
    if (count < 2 || count > 8) count = 2;
    for (int i = 0; i < count; ++i) {
        b[2 + i] = sio_exchange(0, &ack);
        /* A device doesn't acknowledge its last byte, so a missing one ends the poll only before
           that. */
        if (!ack && i + 1 < count) goto done;
    }
    out->id = b[0];
    /* The wire is active low: 0xFF then 0xBF make 0xBFFF, inverted 0x4000, which is PAD_CROSS. */
    out->pressed = (uint16_t)~(b[2] | (b[3] << 8));
    if (count >= 6) {
        out->rx = b[4];
        out->ry = b[5];
        out->lx = b[6];
        out->ly = b[7];
    }
done:
    sio_deselect();
}
