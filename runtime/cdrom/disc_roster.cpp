// The disc roster and the lid cycle of a disc switch.
#include "runtime/cdrom/disc_roster.h"

#include <cstring>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/cdrom_sector.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/savestate/disc_token.h"

static char roster[CD_ROSTER_SLOTS][CD_ROSTER_PATH_MAX + 1];
static int32_t roster_count = 0;
static int32_t roster_selected = 0;

void cdrom_roster_reset() {
    std::memset(roster, 0, sizeof roster);
    roster_count = 0;
    roster_selected = 0;
}

void cdrom_set_disc_list(const char* const* paths, int32_t count, int32_t selected) {
    cdrom_roster_reset();
    const int32_t n = paths == nullptr ? 0 : (count < CD_ROSTER_SLOTS ? count : CD_ROSTER_SLOTS);
    for (int32_t i = 0; i < n; ++i) {
        const char* p = paths[i];
        if (p == nullptr) continue;
        // Looking one byte past the limit tells a path of exactly 1,023 characters from a longer
        // one without scanning further; 1,024 means too long.
        const size_t len = strnlen(p, CD_ROSTER_PATH_MAX + 1);
        if (len > CD_ROSTER_PATH_MAX) continue;
        std::memcpy(roster[roster_count], p, len);
        roster[roster_count][len] = '\0';
        roster_count += 1;
    }
    // Judged against the compacted list: {a, null, b} registers two entries, so selected 2 names b
    // and selected 3 becomes 0.
    roster_selected = selected >= 1 && selected <= roster_count ? selected : 0;
}

int32_t cdrom_disc_list_count() { return roster_count; }

int32_t cdrom_disc_selected() { return roster_selected; }

const char* cdrom_disc_list_path(int32_t n) { return n <= 0 || n > roster_count ? nullptr : roster[n - 1]; }

void cdrom_open_lid() {
    CdromState& c = g_cdrom;
    cdrom_stop_read();
    cdrom_stop_play();
    cdrom_xa_reset();
    cd_audio_reset();
    // A plain assignment, so status bits set before the lid opened are dropped.
    c.stat = CD_STAT_SHELL_OPEN | CD_STAT_ERROR;
    c.lid_close_due = cdrom_now() + CD_LID_OPEN_CYCLES;
    c.lid_open = 1;
    c.shell_open_report = 1;
    c.lid_event_pending = 1;
    cdrom_lid_open_irq();
    cdrom_trace_push('O', 0, uint32_t(CD_LID_OPEN_CYCLES), 0);
}

int32_t cdrom_select_disc(int32_t n) {
    // An empty string can be registered and counted, but is refused here before the lid moves.
    if (n <= 0 || n > roster_count || roster[n - 1][0] == '\0') return 0;
    CdromState& c = g_cdrom;
    cdrom_open_lid();
    // The old image is freed before the new one is opened. If that open fails, the lid cycle is
    // already running and the drive is left with no disc and nothing selected.
    cdrom_disc_free(c.disc);
    c.disc = cdrom_disc_open(roster[n - 1]);
    if (c.disc == nullptr) {
        roster_selected = 0;
        return 0;
    }
    // The buffered sectors, the last sector noted and the seek target belong to the old disc and
    // must not carry over to the new one.
    for (SectorSlot& s : c.slots) std::memset(&s, 0, sizeof s);
    c.read_slot = c.write_slot = 0;
    c.request &= 0x7F;
    c.last.lba = -1;
    c.last.size = 0;
    c.setloc_lba = -1;
    cdrom_warm_route_disarm();
    roster_selected = n;
    // With fewer than two entries the token is 0 even though entry 1 is mounted.
    savestate_set_disc_token(roster_count >= 2 ? n : 0);
    cdrom_trace_push('M', uint32_t(n), 1, 0);
    return 1;
}

uint32_t cdrom_disc_leadout() { return g_cdrom.disc == nullptr ? 0 : cdrom_disc_leadout_raw(g_cdrom.disc); }

uint32_t cdrom_disc_track_count() {
    return g_cdrom.disc == nullptr ? 0 : cdrom_disc_track_count_raw(g_cdrom.disc);
}
