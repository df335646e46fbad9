#include "runtime/savestate/pad_input.h"

#include "runtime/core/seam_log.h"
#include "runtime/devices/pad.h"

void sio_pad_apply_report(int port, const PadReport& r) {
    if (port < 0 || port > 1) return;
    if (pad_multitap_active(port) && !pad_multitap_analog()) pad_set_dualshock(port, 0);
    pad_set_buttons(port, r.buttons);
    if (r.type == 3) {
        // neGcon: twist on the first stick byte, the three pressure axes in the others.
        pad_set_sticks(port, r.sticks[0], 0x80, 0x80, 0x80);
        pad_set_negcon(port, r.sticks[2], r.sticks[3], r.sticks[1]);
    } else {
        pad_set_sticks(port, r.sticks[0], r.sticks[1], r.sticks[2], r.sticks[3]);
        pad_set_negcon(port, 0, 0, 0);
    }
    pad_set_type(port, r.type > 3 ? 0 : r.type);
}

bool start_bisect_enabled() { return false; }
bool start_consumer_enabled() { return false; }
int start_bisect_log(const char*, int, int, int, int, int, int, int, int) { return 0; }
void start_consumer_log(int, int, uint16_t) {}
