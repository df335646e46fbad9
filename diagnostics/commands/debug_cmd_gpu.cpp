/*
 * Reports GPU, geometry-correction and PGXP state as JSON and lets a client change the PGXP
 * settings while the game runs. The two large state commands collect counters from several
 * subsystems into locals and print them in one formatted reply. The ring commands read recorded
 * entries in place, filter them or limit their number, and list the chosen ones from oldest to
 * newest. Ring replies use a heap buffer sized from an entry count, so the size allowed for each
 * entry has to keep up with the format strings.
 */
#include "diagnostics/commands/debug_cmd_gpu.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/commands/debug_cmd_util.h"
#include "render/gl/gl_diag.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_engine.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/widescreen_report.h"

namespace {

using ull = unsigned long long;

// Codes 1 to 4 have names; code 0 and anything from 5 up print as "?", so an unknown code cannot
// index past the table.
const char* miss_reason_name(uint8_t reason) {
    static const char* const names[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    return reason < 5 ? names[reason] : "?";
}

// The floating-point "tolerance" field: after the quoted name any run of blanks, colons and
// double quotes; the value must start with a digit, '.' or '-'.
bool tolerance_field(const char* request, float* out) {
    // The search includes the quotes, so a longer name that merely contains the word does not
    // match. Both "tolerance":0.5 and "tolerance":"0.5" give 0.5.
    const char* p = std::strstr(request, "\"tolerance\"");
    if (!p) return false;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '\t' || *p == ':' || *p == '"') ++p;
    // Words such as null or true, and a leading plus sign, are refused here, and the output stays
    // untouched. The cast matters because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') return false;
    *out = std::strtof(p, nullptr);
    return true;
}

}  // namespace

// Takes no fields and changes no setting. The values come from separate calls, one after the
// other, rather than from a single combined snapshot.
void cmd_gpu_state(int32_t id, const char*) {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_display_ranges(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea area{};
    gpu_draw_area_get(&area);
    int32_t split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_status(&split, &left_age, &right_age);
    WidescreenStats w{};
    ws_state_snapshot(&w);
    const auto& a = w.aspect_cone;
    const auto& b = w.backdrop;
    // Arguments match the format by position alone, so a new member must be added at the same
    // place in both lists. The 64-bit counters are cast to ull because %llu requires exactly that
    // type. The depth24 flag is printed twice, as 24 or 15 and as 1 or 0.
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
        "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":{\"configured\":%d,\"active\":%d,"
        "\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],"
        "\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,"
        "\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,"
        "\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,"
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
        "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,"
        "\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,"
        "\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,"
        "\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%llu}}}",
        id, g.display_x, g.display_y, g.width, g.height, g.screen_offset_y, g.depth24 ? 24 : 15, g.depth24 ? 1 : 0,
        int(g.disabled), x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(), (ull)gpu_gp0_write_count, (ull)nop,
        (ull)fill, (ull)draw, (ull)env, (ull)copy, uint32_t(area.left), uint32_t(area.top), uint32_t(area.right),
        uint32_t(area.bottom), area.offset_x, area.offset_y, split, left_age, right_age, w.configured, w.active,
        w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0], w.squash[1], w.mode,
        w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0], w.view_padding[1],
        w.bg2d_generations, (ull)w.cur_frame, w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame,
        w.ovh_prims, w.last_ovh_frame, w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense,
        uint32_t(w.auto_ui.ot_rank), (ull)w.auto_ui.candidates, (ull)w.auto_ui.transforms, (ull)a.calls,
        (ull)a.identity_43, (ull)a.vanilla_keep, (ull)a.visible_keep, (ull)a.guard_keep, (ull)a.hysteresis_keep,
        (ull)a.outside_reject, (ull)a.queue_reject, a.queue_highwater[0], a.queue_highwater[1], a.queue_highwater[2],
        (ull)w.terrain_angle.calls, (ull)w.terrain_angle.identity_43, w.terrain_angle.max_vanilla,
        w.terrain_angle.max_widened, b.veto, b.eval_frame, b.rects, b.full, b.short_, b.x[0], b.x[1], b.reveal,
        b.canon_pct, b.left_pct, b.right_pct, b.last_short, (ull)b.evaluations, (ull)b.short_frames);
}

// Combines three sets of counters: the geometry lookups, the texture-correction attempts and the
// PGXP statistics. The outer "lookups" belongs to the first set and the one inside "pgxp" to the
// last, so the two need not agree.
void cmd_geom_correction(int32_t id, const char*) {
    uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
    geometry_correction_counters(&lookups, &hits, &miss_unrecorded, &miss_ambiguous);
    uint64_t attempts = 0, armed = 0, no_correction = 0, no_source = 0, no_depth = 0;
    gpu_texcorr_counters(&attempts, &armed, &no_correction, &no_source, &no_depth);
    PgxpStats s{};
    pgxp_stats_copy(&s);
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
        "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,"
        "\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,"
        "\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,"
        "\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,"
        "\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
        id, geometry_correction_enabled() ? 1 : 0, gpu_texture_correction() ? 1 : 0, hits,
        uint32_t(gpu_perspective_triangle_count()), (ull)attempts, (ull)armed, (ull)no_correction, (ull)no_source,
        (ull)no_depth, lookups, miss_unrecorded, miss_ambiguous, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0,
        double(pgxp_tolerance()), pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0,
        pgxp_culling() ? 1 : 0, (ull)s.lookups, (ull)s.dataflow_hit, (ull)s.fallback_hit, (ull)s.native,
        (ull)s.value_mismatch, (ull)s.trunc_reject, (ull)s.tolerance_reject, (ull)s.depth_only, (ull)s.w_valid,
        (ull)s.produced, (ull)s.swc2_stores, (ull)s.ppp_produced, (ull)s.ppp_window_fallback, (ull)s.tri_precise,
        (ull)s.tri_mixed, (ull)s.tri_native, (ull)s.rect_bypass, (ull)s.rect_partial, (ull)s.nclip_precise,
        (ull)s.nclip_disagree, (ull)s.nclip_corrected, (ull)s.word_lookups, (ull)s.word_hit, (ull)s.word_untracked,
        (ull)s.word_mismatch, (ull)s.word_partial, (ull)s.word_no_z);
}

// Every field is optional, and the reply is built after all changes, so an empty request just
// reads the settings. Integer fields use -1 for absent; any other negative number is ignored too.
void cmd_pgxp(int32_t id, const char* request) {
    const int geometry = json_get_int(request, "geometry", -1);
    if (geometry >= 0) geometry_correction_enable(geometry != 0);
    const int texture = json_get_int(request, "texture", -1);
    // The geometry switch comes first. If only that one was given, the texture setting is applied
    // again with its current value, so its setter also runs after a geometry change.
    if (texture >= 0) gpu_set_texture_correction(texture != 0);
    else if (geometry >= 0) gpu_set_texture_correction(gpu_texture_correction());
    int v = json_get_int(request, "cpu_mode", -1);
    if (v >= 0) pgxp_set_cpu_mode(v != 0);
    v = json_get_int(request, "position_fallback", -1);
    if (v >= 0) pgxp_set_position_fallback(v != 0);
    v = json_get_int(request, "preserve_projection", -1);
    if (v >= 0) pgxp_set_preserve_projection(v != 0);
    v = json_get_int(request, "culling", -1);
    if (v >= 0) pgxp_set_culling(v != 0);
    float tolerance = 0;
    // Parsed separately because the tolerance is a fraction, which the integer reader used for the
    // other fields cannot deliver.
    if (tolerance_field(request, &tolerance)) pgxp_set_tolerance(tolerance);
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0;
    pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    uint64_t reasons[5] = {};
    pgxp_depth_clear_reasons(reasons);
    // The position in the array fixes the meaning of each reason; this order has to match the one
    // in which pgxp_depth_clear_reasons fills it.
    const uint64_t config = reasons[0], area = reasons[1], fill = reasons[2], threshold = reasons[3],
                   present = reasons[4];
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                 "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
                 "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
                 "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
                 id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
                 pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0,
                 pgxp_suspend_depth(), pgxp_active_flag() ? 1 : 0, get_pgxp_depth(), (ull)depth_tris,
                 (ull)depth_clears, (ull)seam_tris, (ull)config, (ull)area, (ull)fill, (ull)threshold, (ull)present);
}

// Lists recorded triangles, optionally limited by frame, pass and screen rectangle. The search
// runs from the newest entry backwards, so "count" keeps the latest matches; the output then
// reverses them into recording order.
void cmd_pgxp_tri_ring(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    const int pass = json_get_int(request, "pass", -1);
    const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
    const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
    const int count = clamp_int(json_get_int(request, "count", 4096), 1, 16384);
    // The presence of "x0" alone turns the rectangle test on. A request with only "y0" or "x1" is
    // not filtered by position, while one with "x0" takes the defaults for the sides it omits.
    const bool rect = std::strstr(request, "\"x0\"") != nullptr;
    const PgxpTriRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring_view(&ring, &capacity);
    std::vector<const PgxpTriRingEntry*> picked;
    // The total keeps growing past the capacity, so the smaller of the two is the number of
    // entries that can still be read. A null ring gives an empty list, not an error.
    const uint64_t visit = ring ? std::min<uint64_t>(total, capacity) : 0;
    for (uint64_t k = 0; k < visit && int(picked.size()) < count; ++k) {
        // Masking replaces a modulo, which requires a power-of-two capacity. With a total of 10
        // and a capacity of 4, k runs over entries 9, 8, 7 and 6, found in slots 1, 0, 3 and 2.
        const PgxpTriRingEntry& e = ring[(total - 1 - k) & (capacity - 1)];
        if (frame >= 0 && e.frame != uint32_t(frame)) continue;
        // Only the low byte of the requested pass is compared, so 257 selects the same entries as
        // 1.
        if (pass >= 0 && e.pass != (pass & 0xFF)) continue;
        if (rect) {
            bool inside = false;
            for (int v = 0; v < 3; ++v) {
                // The shift drops the 16 fraction bits and rounds down, so -0.5 becomes -1. One
                // corner inside the inclusive bounds is enough; a triangle that covers the
                // rectangle with all its corners outside is not listed.
                const int x = e.x[v] >> 16, y = e.y[v] >> 16;
                inside = inside || (x0 <= x && x <= x1 && y0 <= y && y <= y1);
            }
            if (!inside) continue;
        }
        // Only the address is kept, so the entry must stay unchanged in the ring until the reply
        // has been written.
        picked.push_back(&e);
    }
    // Sized from the requested count, not from the matches: 400 bytes per triangle plus 256 for
    // the frame around them. The default of 4096 takes 1638656 bytes.
    ReplyBuffer out(size_t(count) * 400 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (ull)total,
                  int(picked.size()));
    // Counts an unsigned index down safely: the test happens before the decrement, so three
    // matches give 2, 1, 0 and an empty list skips the body. The highest index is printed first,
    // hence the comma test against the size.
    for (size_t i = picked.size(); i-- > 0;) {
        const PgxpTriRingEntry& e = *picked[i];
        report_append(out.text, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                      i + 1 == picked.size() ? "" : ",", (ull)e.seq, e.frame, e.source, e.opcode, e.pass);
        // The ring keeps the 16.16 positions of each vertex; the source word and the per-vertex
        // bytes are not recorded and print as 0.
        for (int v = 0; v < 3; ++v)
            report_append(out.text, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", 0u, 0u, e.x[v] >> 16,
                          e.y[v] >> 16, e.x[v], e.y[v], 0u, 0u);
        report_append(out.text, "]}");
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_pgxp_store_ring(int32_t id, const char* request) {
    // The address range includes "addr_lo" and excludes "addr_hi": 0x80010000 to 0x80010004
    // selects the four byte addresses of one word. By default everything below 0xFFFFFFFF passes.
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu, pc = 0;
    json_get_hex(request, "addr_lo", &addr_lo);
    json_get_hex(request, "addr_hi", &addr_hi);
    // The presence flag is kept apart from the value, so 0 remains a usable filter address.
    const bool by_pc = json_get_hex(request, "pc", &pc);
    const int frame = json_get_int(request, "frame", -1);
    const int count = clamp_int(json_get_int(request, "count", 1024), 1, 65536);
    const PgxpStoreRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring_view(&ring, &capacity);
    // Unlike the triangle command, this one reports a null ring as an error, which tells it apart
    // from a ring without matches.
    if (!ring) return reply_error(id, "pgxp store ring not allocated (engine never armed)");
    std::vector<const PgxpStoreRingEntry*> picked;
    const uint64_t visit = std::min<uint64_t>(total, capacity);
    for (uint64_t k = 0; k < visit && int(picked.size()) < count; ++k) {
        // The same backward walk as in the triangle ring, with the same need for a power-of-two
        // capacity.
        const PgxpStoreRingEntry& e = ring[(total - 1 - k) & (capacity - 1)];
        if (frame >= 0 && e.frame != uint32_t(frame)) continue;
        if (e.address < addr_lo || e.address >= addr_hi) continue;
        if (by_pc && e.pc != pc) continue;
        picked.push_back(&e);
    }
    // Allocated after the search, so the size follows the matches found, at 256 bytes each.
    ReplyBuffer out(picked.size() * 256 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, (ull)total,
                  int(picked.size()));
    for (size_t i = picked.size(); i-- > 0;) {
        const PgxpStoreRingEntry& e = *picked[i];
        report_append(out.text,
                      "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                      "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                      i + 1 == picked.size() ? "" : ",", (ull)e.seq, e.frame, e.pc, e.address, e.value, e.opcode,
                      e.reg, e.src_live, e.src_flags, e.dst_flags, e.x16, e.y16);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_pgxp_shadow(int32_t id, const char* request) {
    char space_name[16] = "";
    json_get_field(request, "space", space_name, sizeof space_name);
    // Names other than "gpr" and "gte", a missing one included, select space 0, which is keyed by
    // address; the two register spaces are keyed by index.
    const uint32_t space = std::strcmp(space_name, "gpr") == 0 ? 1 : std::strcmp(space_name, "gte") == 0 ? 2 : 0;
    uint32_t key = 0;
    if (space == 0) json_get_hex(request, "addr", &key);
    else key = uint32_t(json_get_int(request, "index", 0));
    const int count = clamp_int(json_get_int(request, "count", 1), 1, 256);
    char buffer[32768];
    ReportText t;
    report_text_init(t, buffer, sizeof buffer);
    report_append(t, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Stops at the requested count or once the text passes 28671 characters, which leaves about 4
    // KB of the buffer for the last slot and the closing brackets. In space 0 the key advances by
    // one word, so three slots from 0x80010000 end at 0x80010008; register indexes advance by 1.
    for (int i = 0; i < count && t.length <= 28671; ++i, key += space == 0 ? 4 : 1) {
        int32_t live = 0, x16 = 0, y16 = 0, z = 0;
        uint32_t value = 0, flags = 0;
        // The first key that cannot be read ends the list. The reply stays valid with the slots
        // gathered so far, possibly none.
        if (!pgxp_shadow_read(space, key, &live, &value, &flags, &x16, &y16, &z)) break;
        report_append(t,
                      "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                      "\"z\":%u}",
                      i ? "," : "", key, live, value, flags, x16, y16, uint32_t(z));
    }
    report_append(t, "]}");
    reply_append(buffer);
}

void cmd_pgxp_miss_ring(int32_t id, const char* request) {
    // A negative count is raised to 0, because the conversion to uint64_t below would turn it into
    // a huge number. With 0 the reply still carries the total.
    const int count = std::max(json_get_int(request, "count", 256), 0);
    const PgxpMissRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_miss_ring_view(&ring, &capacity);
    // The smallest of entries recorded, ring capacity and requested count. A total of 1000 with a
    // capacity of 256 and a count of 300 gives 256.
    const uint64_t n = ring ? std::min<uint64_t>(std::min<uint64_t>(total, capacity), uint64_t(count)) : 0;
    ReplyBuffer out(size_t(n) * 200 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // With no filter to apply, the start is known and the entries can be read directly in
    // recording order. In the same example the sequence runs from 744 to 999, and 744 lies in slot
    // 232.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const PgxpMissRingEntry& e = ring[seq & (capacity - 1)];
        // The sum equals the total only for the first entry, which therefore gets no comma.
        report_append(out.text,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                      "\"live\":%u,\"reason\":\"%s\"}",
                      seq + n == total ? "" : ",", (ull)e.seq, e.address, e.packet_word, e.shadow_value, e.flags,
                      e.live, miss_reason_name(e.reason));
    }
    report_append(out.text, "]}");
    out.send();
}
