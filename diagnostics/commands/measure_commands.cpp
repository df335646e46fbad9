// "gcp_ring", "latency", "present_image_ring_stats" and "present_image_ring_get". Files these
// commands write go to a client path inside the diagnostics folder, never anywhere a client names.
#include "diagnostics/commands/measure_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/trace/client_path.h"
#include "diagnostics/server/debug_reply.h"
#include "diagnostics/gcp_sampler.h"
#include "runtime/trace/latency.h"
#include "runtime/trace/present_image_ring.h"
#include "render/gl/gl_seams.h"
#include "render/png_writer.h"
#include "runtime/config/text_escape.h"

namespace {

// The text goes into the JSON unescaped, so pass only fixed strings that need no escaping.
void reply_error(int32_t id, const char* error) { reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error); }

// One slot of the open-addressed table that sums sample weight per address. The used flag marks an
// occupied slot, so key 0 is an ordinary key.
struct Bucket {
    uint32_t key;
    bool used;
    uint64_t weight;
};

// Adds weight to key's bucket: 64 linear probes from ((key / 4) * 14769) & 0x3FFF; false when
// neither the key nor an empty bucket turned up.
bool bucket_add(Bucket* table, uint32_t key, uint64_t weight) {
    // Keys one word apart land far from each other: key 4 starts at slot 14769 and key 8 at 29538
    // & 0x3FFF = 13154. Keys within the same word share a start but stay separate, because the
    // full key is compared below.
    const uint32_t start = uint32_t(uint16_t((key / 4) * 14769u)) & 0x3FFF;
    for (uint32_t i = 0; i < 64; ++i) {
        Bucket& b = table[(start + i) & 0x3FFF];
        // Stopping at the first empty slot is right only while nothing is removed during filling.
        // A slot freed in between could give one key two buckets.
        if (!b.used) {
            b = Bucket{key, true, weight};
            return true;
        }
        if (b.key == key) {
            b.weight += weight;
            return true;
        }
    }
    return false;
}

// Only the first character of the requested key counts, so "r" and "ra" choose the same column,
// and an unlisted letter falls back to fn.
uint32_t key_column(const GcpSample& s, char k) {
    switch (k) {
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'b': return s.block;
    case 'd': return s.disp;
    default: return s.fn;
    }
}

}  // namespace

// Answers in one of three forms that share the same head. A path writes the samples as CSV and
// wins over a key, a key gives the heaviest addresses, and with neither the head alone is sent.
void cmd_gcp_ring(int32_t id, const char* request) {
    const uint64_t total = gcp_ring_count();
    GcpSample oldest{}, newest{};
    // On an empty ring total - 1 would wrap round, so both samples stay zero and the head reports
    // zeros.
    if (total > 0) {
        gcp_ring_get(gcp_ring_oldest(), &oldest);
        gcp_ring_get(total - 1, &newest);
    }
    const int lo = json_get_int(request, "frame_lo", 0);
    const int hi = json_get_int(request, "frame_hi", -1);
    // Negative bounds mean no limit: a low bound of -5 becomes 0, and the default high bound of -1
    // becomes UINT32_MAX. The ranking below includes both end frames.
    const uint32_t frame_lo = lo < 0 ? 0 : uint32_t(lo);
    const uint32_t frame_hi = hi < 0 ? UINT32_MAX : uint32_t(hi);
    char head[512];
    std::snprintf(head, sizeof head,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, gcp_period(), static_cast<unsigned long long>(total), gcp_ring_capacity(), oldest.frame,
                  newest.frame, static_cast<unsigned long long>(oldest.cycle),
                  static_cast<unsigned long long>(newest.cycle));

    char path[512];
    if (json_get_field(request, "path", path, sizeof path) && path[0] != '\0') {
        uint64_t rows = 0, weight = 0;
        const std::string csv = gcp_ring_csv(frame_lo, frame_hi, &rows, &weight);
        std::string error;
        // The error text itself is not passed on; it only decides which of two fixed messages the
        // client gets.
        if (!debug_client_path_write(path, csv.data(), csv.size(), &error))
            return reply_error(id, error == DEBUG_CLIENT_PATH_ERROR ? DEBUG_CLIENT_PATH_ERROR : "cannot open path");
        reply_printf("{%s,\"rows\":%llu,\"weight\":%llu}", head, static_cast<unsigned long long>(rows),
                     static_cast<unsigned long long>(weight));
        return;
    }
    char key[16];
    if (!json_get_field(request, "key", key, sizeof key) || key[0] == '\0') {
        reply_printf("{%s}", head);
        return;
    }
    int top = json_get_int(request, "top", 32);
    // Zero and negative values still yield one entry. The cap of 256 matters because each entry
    // costs a scan of all 16384 slots, about 4.2 million tests at most.
    if (top < 2) top = 1;
    if (top > 256) top = 256;

    // The size must match the 0x3FFF mask in bucket_add, and the empty parentheses zero the slots
    // so that all start unused.
    std::unique_ptr<Bucket[]> table(new (std::nothrow) Bucket[16384]());
    if (!table) return reply_error(id, "oom");
    uint64_t rows = 0, weight = 0, drops = 0;
    GcpSample s;
    // The end is the total read at the start, so samples added during the loop are left out.
    for (uint64_t seq = gcp_ring_oldest(); seq < total; ++seq) {
        if (!gcp_ring_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        rows += 1;
        weight += s.weight;
        // Dropped weight is already part of the total, so the buckets and drops add up to weight,
        // and the shares can sum to less than 1.
        if (!bucket_add(table.get(), key_column(s, key[0]), s.weight)) drops += s.weight;
    }
    std::string text;
    char part[1024];
    // The key is client text and is echoed inside a JSON string, hence the escaping.
    std::snprintf(part, sizeof part, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head,
                  escape_quoted(key).c_str(), static_cast<unsigned long long>(rows),
                  static_cast<unsigned long long>(weight), static_cast<unsigned long long>(drops));
    text = part;
    // Each pass picks the heaviest slot still in use and then clears its flag, so the next pass
    // finds the runner-up. Weights of 50, 30 and 20 with top at 2 give shares 0.5000 and 0.3000.
    // On a tie the lower slot wins. The table is spent afterwards.
    for (int k = 0; k < top; ++k) {
        int best = -1;
        for (int i = 0; i < 16384; ++i)
            if (table[i].used && (best < 0 || table[i].weight > table[best].weight)) best = i;
        if (best < 0) break;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", k ? "," : "",
                      table[best].key, static_cast<unsigned long long>(table[best].weight),
                      weight ? double(table[best].weight) / double(weight) : 0.0);
        text += entry;
        table[best].used = false;
    }
    text += "]}";
    reply_append(text.c_str());
}

void cmd_latency(int32_t id, const char* request) {
    const int window = json_get_int(request, "window", 240);
    const int raw = json_get_int(request, "raw", 0);
    const int count = json_get_int(request, "count", 120);
    std::vector<char> summary(2048);
    latency_summary_json(summary.data(), summary.size(), window);
    // The count field matters only past this point, when the per-frame series is wanted as well.
    if (raw == 0) {
        reply_printf("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.data());
        return;
    }
    std::vector<char> series(16384);
    latency_series_json(series.data(), series.size(), count);
    reply_printf("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary.data(), series.data());
}

void cmd_present_image_ring_stats(int32_t id, const char*) {
    // Both image ring commands call gl_sync before their first read of the ring; keep that order.
    gl_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
    int count = 0;
    present_image_ring_frame_range(&oldest, &newest, &count);
    present_image_ring_sequence_range(&oldest_seq, &newest_seq);
    reply_printf("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                 "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                 id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_paused(),
                 PRESENT_IMAGE_RING_SLOTS, PRESENT_IMAGE_HEIGHT);
}

void cmd_present_image_ring_get(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    const int sequence = json_get_int(request, "sequence", -1);
    char path[512];
    // Incomplete requests are answered here, before the sync and the image lookup are paid for.
    if ((frame == -1 && sequence == -1) || !json_get_field(request, "path", path, sizeof path) || path[0] == '\0')
        return reply_error(id, "need frame or sequence and path");
    gl_sync("present_image_ring");
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // For a frame lookup the tag is the input. For a sequence lookup its address is passed along,
    // so the lookup can fill in the frame that the reply reports. If a request holds both fields,
    // the sequence wins.
    uint32_t tag = frame < 0 ? 0 : uint32_t(frame);
    const bool has_sequence = sequence != -1;
    const int found = has_sequence ? present_image_ring_fetch_by_sequence(uint32_t(sequence), &rgb, &w, &h, &tag)
                                   : present_image_ring_fetch(tag, &rgb, &w, &h);
    // Taking ownership right after the fetch frees the pixels on every return below. The buffer
    // must come from new[] to match.
    std::unique_ptr<uint8_t[]> pixels(rgb);
    if (!found) return reply_error(id, "image not in presented-image ring");
    std::vector<uint8_t> png;
    std::string error;
    if (!png_encode_rgb(pixels.get(), w, h, png)) return reply_error(id, "png write failed");
    if (!debug_client_path_write(path, png.data(), png.size(), &error))
        return reply_error(id, error == DEBUG_CLIENT_PATH_ERROR ? DEBUG_CLIENT_PATH_ERROR : "png write failed");
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, tag,
                 has_sequence ? sequence : -1, w, h);
}
