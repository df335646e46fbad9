// Memory-card activity for the GPU's deferred present: busy while card bytes keep arriving and
// for 1/6 s (5,644,800 cycles) after the last check that saw a new byte, so a save in progress
// is not interrupted by a slow present.
#include "runtime/devices/sio_card_busy.h"

#include <cstdint>

#include "runtime/core/scheduler.h"
#include "runtime/devices/sio.h"

namespace {
constexpr uint64_t CARD_BUSY_HOLD = 5644800;
uint32_t last_seen_seq = 0;
uint64_t last_new_byte_cycle = 0;
bool seen_any = false;
}  // namespace

int sio_card_busy() {
    if (!sio_card_active()) return 0;
    const uint64_t now = scheduler_now();
    const uint32_t seq = sio_byte_seq();
    if (!seen_any || seq != last_seen_seq) {
        seen_any = true;
        last_seen_seq = seq;
        last_new_byte_cycle = now;
        return 1;
    }
    return now - last_new_byte_cycle < CARD_BUSY_HOLD ? 1 : 0;
}
