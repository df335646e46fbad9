/*
 * Answers debug requests about the CD-ROM drive with JSON replies that carry the request's id,
 * taking the data from the cdrom runtime and the options as integers from the request text. The
 * read log and the bursts are printed piece by piece, while the disc list is first built as one
 * string. Settings are changed before the reply is formed, so the printed values are those in
 * force afterwards. No state is kept here between calls.
 */
#include "diagnostics/commands/debug_cmd_cdrom.h"

#include <string>
#include <vector>

#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/disc_roster.h"
#include "runtime/devices/dma_context.h"

namespace {
constexpr size_t DISC_PATH_TEXT_MAX = 2047;
}  // namespace

// The window is the newest count sequence numbers, cut to what the ring can hold: total 1000 with
// tail 256 walks 744 to 999. The reply's count is this window, before the LBA bounds and
// max_entries reduce what is printed.
void cmd_cd_read_log(int32_t id, const char* request) {
    const int tail_field = json_get_int(request, "tail", 256);
    const int lba_lo = json_get_int(request, "lba_lo", -1);
    // The default -1 becomes 0xFFFFFFFF, which works as no upper bound.
    const uint32_t lba_hi = uint32_t(json_get_int(request, "lba_hi", -1));
    const int max_entries = json_get_int(request, "max_entries", 65536);
    const uint64_t total = cd_read_log_count();
    uint64_t count = total;
    // A negative tail asks for the whole ring.
    const uint64_t tail = tail_field < 0 ? CD_READ_LOG_SIZE : uint64_t(tail_field);
    if (tail < count) count = tail;
    if (count > CD_READ_LOG_SIZE) count = CD_READ_LOG_SIZE;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, uint32_t(total), int(count));
    int printed = 0;
    for (uint64_t s = total - count; s < total && printed < max_entries; ++s) {
        int32_t lba = -1;
        uint32_t address = 0, bytes = 0;
        cd_read_log_entry(s, &lba, &address, &bytes);
        // lba was preset to -1, so a sequence number for which no sector is filled in is passed
        // over.
        if (lba < 0) continue;
        if (lba < lba_lo || uint32_t(lba) > lba_hi) continue;
        reply_printf("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed ? "," : "", lba, address, bytes);
        ++printed;
    }
    reply_printf("]}\n");
}

// Disc numbers start at 1; n = 0, or no n, leaves the disc alone and just lists the roster. A
// failed selection still gets the full reply, with ok false.
void cmd_disc_select(int32_t id, const char* request) {
    const int32_t count = cdrom_disc_list_count();
    if (count == 0) return reply_error(id, "no multi-disc roster registered");
    const int n = json_get_int(request, "n", 0);
    const bool ok = n != 0 ? cdrom_select_disc(n) != 0 : true;
    std::string text;
    char piece[160];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                  ok ? "true" : "false", count, cdrom_disc_selected());
    text += piece;
    for (int32_t i = 1; i <= count; ++i) {
        const char* path = cdrom_disc_list_path(i);
        text += (i > 1 ? ",\"" : "\"") + json_escape_cut(path ? path : "", DISC_PATH_TEXT_MAX) + "\"";
    }
    std::snprintf(piece, sizeof piece, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
                  cdrom_disc_present() ? "true" : "false", cdrom_disc_leadout(), int(cdrom_disc_track_count()));
    text += piece;
    // The text goes through %s as data, so a percent sign in a path is not read as a format.
    reply_printf("%s", text.c_str());
}

void cmd_cd_reinsert(int32_t id, const char*) {
    cdrom_open_lid();
    reply_printf("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_disc_present() ? "true" : "false");
}

void cmd_cdrom_instant_rate(int32_t id, const char* request) {
    const int n = json_get_int(request, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    reply_printf("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_instant_rate());
}

void cmd_cd_overwrite(int32_t id, const char*) {
    // Nothing records interrupt overwrites in this system: the record stays empty.
    reply_printf("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                 "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                 id, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
}

void cmd_cdrom_bursts(int32_t id, const char* request) {
    // The clamped count both sizes the vector and is passed as its capacity, so the two must stay
    // equal.
    const int count = clamp_int(json_get_int(request, "count", 32), 1, int(CD_BURSTS));
    std::vector<ReadBurst> bursts(static_cast<size_t>(count));
    const int32_t n = cdrom_bursts_copy(bursts.data(), count);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id, cdrom_burst_count(),
                 cdrom_instant_rate());
    for (int32_t i = 0; i < n; ++i) {
        const ReadBurst& b = bursts[size_t(i)];
        // Both end frames count, hence the + 1: a burst from frame 100 to 102 lasts 3 frames.
        reply_printf("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                     "\"divisor\":%u}",
                     i ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
                     (unsigned long long)(b.end_ms - b.start_ms), b.sectors, uint32_t(b.rate), uint32_t(b.divisor));
    }
    reply_printf("]}\n");
}

void cmd_cdrom_timing(int32_t id, const char* request) {
    // Resetting first makes the reply show the statistics as they stand after the reset.
    if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
    reply_wrapped(id, nullptr, 2048, [](char* buffer, size_t size) { cdrom_timing_json(buffer, size); }, "\n");
}
