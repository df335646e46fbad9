// The SIO0 state blob: registers, pads, card transactions and timing of the controller port, as
// section 13 of every snapshot. Little-endian and packed; the current blob is 565 bytes and the
// older 561, 557 and 541-byte blobs still load.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SIO_STATE_SIZE = 565;

// The writer's cursor: with no buffer it only counts.
struct SioStateCursor {
    uint8_t* pos;      // null: count only
    uint8_t* end;
    size_t count;
    bool failed;       // a field would have passed the end
};
void sio_blob_write_all(SioStateCursor* c);
void sio_blob_write_pads(SioStateCursor* c);
void sio_blob_write_cards(SioStateCursor* c);
void sio_blob_write_timing(SioStateCursor* c);

uint32_t sio_state_size();                          // 565
int sio_state_save(uint8_t* buffer);               // writes sio_state_size() bytes; 1 on success
int sio_state_check(const uint8_t* buffer, size_t length);  // 1 when the blob would load
int sio_state_load(const uint8_t* buffer, size_t length);   // 1 after a complete load; else nothing changes
void sio_state_layout(uint32_t out[5]);            // end offsets of registers, pads, cards, timing, total
const char* sio_state_error();                     // why the last check or load refused
