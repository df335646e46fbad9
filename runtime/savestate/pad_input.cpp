#include "runtime/savestate/pad_input.h"

#include "runtime/core/seam_log.h"
#include "runtime/devices/pad.h"

void sio_pad_apply_report(int port, const PadReport& r) {
    if (port < 0 || port > 1) return;
    pad_set_buttons(port, r.buttons);
    pad_set_type(port, r.type);
    pad_set_sticks(port, r.sticks[0], r.sticks[1], r.sticks[2], r.sticks[3]);
}

bool start_bisect_enabled() { return false; }
bool start_consumer_enabled() { return false; }
int start_bisect_log(const char*, int, int, int, int, int, int, int, int) { return 0; }
void start_consumer_log(int, int, uint16_t) {}
