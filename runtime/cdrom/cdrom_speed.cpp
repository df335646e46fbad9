// Read speed settings, warm CD route following and read bursts.
#include "runtime/cdrom/cdrom_speed.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/dispatch_trace.h"

// Keeps the read speed settings, follows known loading sequences and logs read bursts. A Setloc to
// a route's arm LBA arms it, the next target must be the route's first entry to activate it, and a
// departure from the listed order drops it. Sector delivery calls cdrom_burst_extend for each data
// sector, which credits the active route and grows or opens a burst. Settings and routes live in
// g_cdrom, while the burst ring is private here.
static ReadBurst bursts[CD_BURSTS];
// Counts every burst since the last clear, so it can pass 128; the newest sits at (burst_total -
// 1) % CD_BURSTS.
static uint32_t burst_total = 0;

// Changes only the configured value; reads keep the active divisor until cdrom_apply_speed_divisor
// copies it over.
void cdrom_set_speed_divisor(int32_t divisor) { g_cdrom.speed_divisor = divisor; }

int32_t cdrom_apply_speed_divisor() {
    g_cdrom.active_divisor = g_cdrom.speed_divisor;
    return g_cdrom.active_divisor;
}

void cdrom_set_active_divisor(int32_t divisor) { g_cdrom.active_divisor = divisor; }

void cdrom_set_instant_rate(int32_t rate) { g_cdrom.instant_rate = std::clamp(rate, 1, 4096); }

int32_t cdrom_instant_rate() { return g_cdrom.instant_rate; }

// The match is exact and case-sensitive, so "4X" gives 1.
int32_t cdrom_disc_speed_divisor(const char* text) {
    if (text == nullptr) return 1;
    if (std::strcmp(text, "instant") == 0) return 0;
    if (std::strcmp(text, "4x") == 0) return 4;
    if (std::strcmp(text, "2x") == 0) return 2;
    return 1;
}

// Drops the progress only: the route table, the enable flag and the match counters stay.
void cdrom_warm_route_disarm() {
    CdromState& c = g_cdrom;
    c.route_armed = 0;
    c.arm_lba = -1;
    c.route_active = 0;
    c.active_route = -1;
    c.next_entry = 0;
    c.last_route_lba = -1;
}

int32_t cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate) {
    CdromState& c = g_cdrom;
    // A refusal returns the unchanged count, so a caller detects it by comparing with the count
    // before.
    if (c.route_count >= int32_t(CD_WARM_ROUTES) || count < 1 || count > int32_t(CD_WARM_ROUTE_LBAS) || arm_lba < 0 ||
        lbas == nullptr)
        return c.route_count;
    WarmCdRoute& r = c.routes[c.route_count];
    std::memset(&r, 0, sizeof r);
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, size_t(count) * sizeof(int32_t));
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    c.route_count += 1;
    c.routes_configured = 1;
    c.routes_enabled = 1;
    // A new route also turns route following on and abandons any route in progress.
    cdrom_warm_route_disarm();
    return c.route_count;
}

void cdrom_warm_routes_enable(int32_t flag) {
    g_cdrom.routes_enabled = flag != 0 ? 1 : 0;
    if (flag == 0) cdrom_warm_route_disarm();
}

void cdrom_warm_route_setloc(int32_t t) {
    CdromState& c = g_cdrom;
    if (!c.routes_configured || !c.routes_enabled) return;
    const int32_t n = std::clamp(c.route_count, 0, int32_t(CD_WARM_ROUTES));
    for (int32_t i = 0; i < n; ++i) {
        // Arm targets are checked before anything else, so one restarts the sequence even while a
        // route is active.
        if (c.routes[i].arm_lba == t) {
            c.route_armed = 1;
            c.arm_lba = t;
            c.route_active = 0;
            c.active_route = -1;
            c.next_entry = 0;
            c.last_route_lba = t;
            return;
        }
    }
    if (c.route_active) {
        // Seeking to the same target again is neither progress nor a mismatch.
        if (t == c.last_route_lba) return;
        const bool valid = c.active_route >= 0 && c.active_route < n;
        // With entries 500, 620, 700 and next_entry 1, target 620 moves next_entry to 2. Once the
        // list is used up, any new target that arms no route disarms and counts as a mismatch.
        if (valid && c.next_entry >= 0 && c.next_entry < c.routes[c.active_route].count &&
            c.routes[c.active_route].lbas[c.next_entry] == t) {
            c.last_route_lba = t;
            c.next_entry += 1;
        } else {
            cdrom_warm_route_disarm();
            c.route_mismatches += 1;
        }
        return;
    }
    if (!c.route_armed) return;
    // Routes may share an arm LBA; the first target after it decides between them, and the lowest
    // index wins a tie.
    for (int32_t i = 0; i < n; ++i) {
        const WarmCdRoute& r = c.routes[i];
        if (r.arm_lba == c.arm_lba && r.count >= 1 && r.lbas[0] == t) {
            c.route_armed = 0;
            c.arm_lba = -1;
            c.route_active = 1;
            c.active_route = i;
            c.next_entry = 1;
            c.last_route_lba = t;
            c.route_matches += 1;
            return;
        }
    }
    // An armed route gets one chance: a target that starts no route disarms it.
    c.route_armed = 0;
    c.arm_lba = -1;
    c.route_mismatches += 1;
}

int32_t cdrom_warm_routes_json(char* buffer, size_t length) {
    if (buffer == nullptr || length < 1) return 0;
    const CdromState& c = g_cdrom;
    int32_t shown = -1;
    // With no active route the first one is described, so its arm LBA, entry count and rate appear
    // beside an active_route of -1.
    if (c.route_active && c.active_route >= 0 && c.active_route < c.route_count) shown = c.active_route;
    else if (c.route_count > 0) shown = 0;
    const WarmCdRoute* r = shown >= 0 ? &c.routes[shown] : nullptr;
    const int n = std::snprintf(
        buffer, length,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%" PRIu64
        ",\"mismatches\":%" PRIu64 ",\"sectors\":%" PRIu64 ",\"consumer_waits\":%" PRIu64
        ",\"consumer_wait_cycles\":%" PRIu64,
        c.routes_configured, c.routes_enabled, c.route_armed, c.route_active, c.route_count,
        c.route_active ? c.active_route : -1, r ? r->arm_lba : -1, r ? r->count : 0, c.next_entry, r ? r->rate : 0,
        c.route_matches, c.route_mismatches, c.route_sectors, c.consumer_waits, c.consumer_wait_cycles);
    if (n < 0) return 0;
    // snprintf returns the length the full text would need; the result is cut to what the buffer
    // really holds.
    return int32_t(std::min<size_t>(size_t(n), length - 1));
}

void cdrom_burst_extend() {
    CdromState& c = g_cdrom;
    if (c.route_active) c.route_sectors += 1;
    const uint32_t frame = current_frame();
    const uint64_t now = platform_tick_ms();
    ReadBurst* b = burst_total > 0 ? &bursts[(burst_total - 1) % CD_BURSTS] : nullptr;
    // A burst that ended at frame 100 still grows at frame 130; frame 131 opens a new one. The
    // 64-bit sum cannot wrap.
    if (b == nullptr || uint64_t(b->end_frame) + 30 < frame) {
        // When the ring is full this reuses the oldest entry.
        b = &bursts[burst_total % CD_BURSTS];
        *b = ReadBurst{frame, frame, now, now, 0, 0, 0};
        burst_total += 1;
    }
    b->end_frame = frame;
    b->end_ms = now;
    b->sectors += 1;
    // Rate and divisor are rewritten with every sector, so a burst shows the values of its last
    // one.
    b->rate = c.route_active ? cd_route_rate() : c.instant_rate;
    b->divisor = c.route_active ? 0 : c.active_divisor;
}

int32_t cdrom_bursts_copy(ReadBurst* out, int32_t n) {
    if (out == nullptr || n <= 0) return 0;
    const uint32_t have = std::min<uint32_t>(burst_total, CD_BURSTS);
    const uint32_t k = std::min<uint32_t>(uint32_t(n), have);
    // With 130 bursts recorded, out[0] comes from index 129 % 128 = 1 and out[1] from index 0.
    for (uint32_t i = 0; i < k; ++i) out[i] = bursts[(burst_total - 1 - i) % CD_BURSTS];
    return int32_t(k);
}

uint32_t cdrom_burst_count() { return burst_total; }

int32_t cdrom_loading_active() {
    const CdromState& c = g_cdrom;
    if (c.xa_stream_active) return 0;
    if (c.reading) return 1;
    if (burst_total == 0) return 0;
    return uint64_t(bursts[(burst_total - 1) % CD_BURSTS].end_frame) + 30 >= current_frame() ? 1 : 0;
}

void cdrom_bursts_clear() {
    std::memset(bursts, 0, sizeof bursts);
    burst_total = 0;
}
