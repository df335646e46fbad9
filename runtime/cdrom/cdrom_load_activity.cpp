// NOT YET BUILT: the 30-frame tail after a read burst and the post-load boost are absent: the
// drive is loading exactly while a data read runs, and no boost is ever pending.
#include "runtime/cdrom/cdrom_load_activity.h"

#include "runtime/cdrom/cdrom.h"
#include "runtime/core/seam_log.h"

int cdrom_loading_active() {
    seam_note("cdrom_loading_active");
    return cdrom_data_read_active() ? 1 : 0;
}
int cdrom_post_load_boost_pending() {
    seam_note("cdrom_post_load_boost_pending");
    return 0;
}
void cdrom_post_load_boost_tick() { seam_note("cdrom_post_load_boost_tick"); }
