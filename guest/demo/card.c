/*
 * Reads and writes single 128-byte memory card frames by exchanging bytes over SIO0, and keeps a
 * counter record on top of them. Both transfers walk through the card's fixed dialogue, bail out
 * at the first unexpected reply, and deselect the card on every path. card_frame_step raises the
 * stored counter at frame 90, then at frame 100 reads the frame back and compares it with the copy
 * still held in record.
 */
#include "card.h"

#include "hw.h"
#include "pad.h"
#include "status.h"

static const char record_magic[8] = {'T', 'N', 'V', 'L', 'D', 'E', 'M', 'O'};

int card_read_frame(uint16_t frame, uint8_t* data) {
    int ack = 0, ok = 0;
    sio_select(0);
    sio_exchange(0x81, &ack);
    if (!ack) goto done;
    sio_exchange('R', &ack);
    if (sio_exchange(0, &ack) != 0x5A || sio_exchange(0, &ack) != 0x5D) goto done;
    sio_exchange((uint8_t)(frame >> 8), &ack);
    sio_exchange((uint8_t)frame, &ack);
    if (sio_exchange(0, &ack) != 0x5C || sio_exchange(0, &ack) != 0x5D) goto done;
    const uint8_t msb = sio_exchange(0, &ack), lsb = sio_exchange(0, &ack);
    /* The card echoes the frame number, so a mismatch stops the read before data is touched. */
    if (msb != (uint8_t)(frame >> 8) || lsb != (uint8_t)frame) goto done;
    /* The checksum covers the address bytes too: frame 1023 is 0x03 and 0xFF, so the sum starts at
       0xFC. */
    uint8_t sum = msb ^ lsb;
    for (int i = 0; i < 128; ++i) {
        /* Bytes land in data before the checksum is known, so after -1 the buffer may be partly or
           wrongly filled. */
        data[i] = sio_exchange(0, &ack);
        sum ^= data[i];
    }
    const uint8_t check = sio_exchange(0, &ack);
    const uint8_t end = sio_exchange(0, &ack);
    ok = check == sum && end == 0x47;
done:
    sio_deselect();
    return ok ? 0 : -1;
}

int card_write_frame(uint16_t frame, const uint8_t* data) {
    int ack = 0, ok = 0;
    sio_select(0);
    sio_exchange(0x81, &ack);
    if (!ack) {
        sio_deselect();
        return -2;   /* no card in the slot */
    }
    sio_exchange('W', &ack);
    if (sio_exchange(0, &ack) != 0x5A || sio_exchange(0, &ack) != 0x5D) goto done;
    const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
    sio_exchange(msb, &ack);
    sio_exchange(lsb, &ack);
    uint8_t sum = msb ^ lsb;
    for (int i = 0; i < 128; ++i) {
        sio_exchange(data[i], &ack);
        sum ^= data[i];
    }
    sio_exchange(sum, &ack);
    if (sio_exchange(0, &ack) != 0x5C || sio_exchange(0, &ack) != 0x5D) goto done;
    ok = sio_exchange(0, &ack) == 0x47;
done:
    sio_deselect();
    return ok ? 0 : -1;
}

static uint8_t record[128];

void card_frame_step(uint32_t frame) {
    volatile struct DemoStatus* st = DEMO_STATUS;
    if (frame == 90) {
        /* The counter goes on from what the card held, or starts at 1. */
        uint32_t value = 1;
        /* The counter is little-endian: bytes FF 00 00 00 read as 255, and 256 goes back as 00 01
           00 00. */
        if (card_read_frame(CARD_RECORD_FRAME, record) == 0 && demo_memcmp(record, record_magic, 8) == 0)
            value = (record[8] | record[9] << 8 | record[10] << 16 | (uint32_t)record[11] << 24) + 1;
        demo_memset(record, 0, sizeof record);
        demo_memcpy(record, record_magic, 8);
        record[8] = (uint8_t)value;
        record[9] = (uint8_t)(value >> 8);
        record[10] = (uint8_t)(value >> 16);
        record[11] = (uint8_t)(value >> 24);
        /* An empty slot (-2) raises no error; while card_writes stays 0, the check at frame 100 is
           skipped. */
        const int r = card_write_frame(CARD_RECORD_FRAME, record);
        if (r == 0)
            st->card_writes++;
        else if (r != -2)
            demo_error(DEMO_ERR_CARD);
    } else if (frame == 100 && st->card_writes) {
        uint8_t back[128];
        if (card_read_frame(CARD_RECORD_FRAME, back) == 0 && demo_memcmp(back, record, 128) == 0) {
            st->card_reads_ok++;
            st->card_last_value = back[8] | back[9] << 8 | back[10] << 16 | (uint32_t)back[11] << 24;
        } else {
            demo_error(DEMO_ERR_CARD);
        }
    }
}
