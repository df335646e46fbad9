/*
 * Answers debug requests about the picture: the texture-replacement session, window screenshots,
 * the video configuration and dynamic resolution. Handlers check their fields first, then call the
 * renderer, the texture pack session or the front end's function table, and print one JSON reply.
 * The texture command ends in the same status report whether or not it changed something. The
 * resolution check drives real scale changes and compares VRAM hashes around them, so it disturbs
 * the running renderer until it restores the starting scale.
 */
#include "diagnostics/commands/debug_cmd_video.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/renderer_options.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/backend.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Numbers other than 1 and 2 read as software.
const char* backend_name(int type) { return type == 1 ? "opengl" : type == 2 ? "vulkan" : "software"; }
const char* flag(int32_t v) { return v ? "true" : "false"; }

// Queries the diagnostics anew instead of taking them from the caller, so after a change the reply
// shows the resulting state. The root and the diagnostic text may be null and then print as empty
// strings; both are escaped because they are free text.
void hd_reply(int32_t id) {
    HdDiagInfo d{};
    hd_diag(&d);
    const int type = renderer_active_type();
    reply_printf("{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
                 "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,"
                 "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
                 "\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,\"composition_hits\":%llu,"
                 "\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,"
                 "\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
                 id, json_escape_cut(d.root ? d.root : "", 8190).c_str(), flag(d.active), flag(d.replacements),
                 flag(d.dump), d.format, backend_name(type), flag(type == 1),
                 (unsigned long long)d.replacement_count, (unsigned long long)d.draw_queries,
                 (unsigned long long)d.matched_draws, (unsigned long long)d.ready_draws,
                 (unsigned long long)d.applied_draws, (unsigned long long)d.dumped_textures,
                 (unsigned long long)d.pending_dump_sources, (unsigned long long)d.composition_hits,
                 (unsigned long long)d.composition_builds, (unsigned long long)d.composition_pixels,
                 (unsigned long long)d.gl_uploads, (unsigned long long)d.gl_evictions,
                 (unsigned long long)d.decoded_images, (unsigned long long)d.decode_evictions,
                 (unsigned long long)d.decoded_bytes, json_escape_cut(d.diagnostic ? d.diagnostic : "", 4095).c_str());
}

// FNV-1a 64 over every VRAM pixel, low byte then high byte, after the CPU copy is brought up
// to date.
uint64_t vram_hash() {
    sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFF)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

}  // namespace

// "root" opens a pack folder or asset root of the client's choosing: opening makes folders and
// dumping writes files there, so it is a client path like any other a command writes to.
void cmd_hd_textures(int32_t id, const char* request) {
    // Here -1 means "leave as it is", so a request without fields skips the whole change block and
    // only gets the report.
    const int replacements = json_get_int(request, "replacements", -1);
    const int dump = json_get_int(request, "dump", -1);
    const int reload = json_get_int(request, "reload", 0);
    char requested_root[512] = "";
    const bool new_root = json_get_field(request, "root", requested_root, sizeof requested_root) != nullptr;
    if (replacements != -1 || dump != -1 || reload != 0 || new_root) {
        // Checked before the session is touched, so a bad value changes nothing.
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return reply_error(id, "replacements and dump must be 0 or 1");
        HdDiagInfo d{};
        hd_diag(&d);
        // The present root is the starting point; a root in the request replaces it once the path
        // check has accepted it.
        std::string root = d.root ? d.root : "";
        if (new_root && !debug_client_path_resolve(requested_root, &root)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
        if (root.empty()) return reply_error(id, "no texture pack is configured; enable the mod and click Play");
        char error[512] = "";
        // A new root or a replacements value opens the session again, and a switch the request
        // omits is carried over from d. For example, replacements=1 alone opens the present root
        // with the present dump setting. The reload field is not looked at on this branch.
        if (replacements != -1 || new_root) {
            const int on = replacements != -1 ? replacements : d.replacements;
            if (!texpack_open_session(root.c_str(), on, dump != -1 ? dump : d.dump, error, sizeof error))
                return reply_error(id, json_escape_cut(error, 1024).c_str());
        } else {
            // Applied before the reload, so when the reload fails and an error is answered, the
            // new dump setting is already in force.
            if (dump != -1) hd_set_dump(dump);
            if (reload != 0 && !texpack_reload(error, sizeof error))
                return reply_error(id, json_escape_cut(error, 1024).c_str());
        }
    }
    hd_reply(id);
}

void cmd_present_shot(int32_t id, const char* request) {
    char path[512] = "psx_present_shot.png";
    json_get_field(request, "path", path, sizeof path);
    std::string full;
    if (!debug_client_path_resolve(path, &full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    const DebugFrontendOps& fe = debug_frontend();
    // Read before the shot is requested, so the reply carries the number as it stood beforehand. A
    // client can compare it with the seq that cmd_present_shot_seq reports later.
    const int seq = fe.present_shot_seq();
    if (!fe.present_shot_request(path))
        return reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, json_escape_cut(path, 2048).c_str(),
                 seq);
}

void cmd_present_shot_seq(int32_t id, const char*) {
    const DebugFrontendOps& fe = debug_frontend();
    reply_printf("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, fe.present_shot_seq(), fe.present_shot_result());
}

void cmd_host_osd_shot(int32_t id, const char* request) {
    char path[512];
    if (!json_get_field(request, "path", path, sizeof path)) return reply_error(id, "need path");
    std::string full;
    if (!debug_client_path_resolve(path, &full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    // The host keeps no on-screen-text picture in this system.
    reply_error(id, "no host OSD text image");
}

// Requests the comma-separated scales in seq one after another and hashes VRAM after each. Guest
// pixels should not depend on the scale, so a hash that differs from the one taken at the start
// counts as a mismatch. A seq of "2,1,4" gives three entries in steps, followed by a return to the
// starting scale.
void cmd_dynres_check(int32_t id, const char* request) {
    char seq[256];
    if (!json_get_field(request, "seq", seq, sizeof seq)) return reply_error(id, "need seq");
    RenderScaleState state{};
    dynres_scale_state(&state);
    // With a maximum below 2 there is no second scale to switch to, so the check would prove
    // nothing.
    if (dynres_max_scale() < 2) return reply_error(id, "runtime scale steps are not available");
    // Copied out now because the loop overwrites state after each request.
    const int remembered = int(state.scale);
    const uint64_t hash0 = vram_hash();
    ReplyBuffer steps(4096);
    if (!steps.ok()) return reply_error(id, "alloc failed");
    int mismatches = 0;
    bool first = true;
    // A new step starts only while more than 160 of the 4096 bytes are free, so a long seq is cut
    // off between entries and the steps array stays well formed.
    for (const char* p = seq; steps.text.length < 3936;) {
        // strtol stops at the comma by itself, so the list need not be split. An item without
        // digits is requested as level 0.
        const int level = int(std::strtol(p, nullptr, 10));
        const int ok = dynres_request_scale(level);
        // Read again so that the entry shows the level really in force beside the requested one,
        // along with the time and rectangle count of the last change.
        dynres_scale_state(&state);
        const bool same = vram_hash() == hash0;
        if (!same) ++mismatches;
        report_append(steps.text, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                      first ? "" : ",", level, ok, int(state.scale), same ? 1 : 0, state.last_ms, state.last_rects);
        first = false;
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    dynres_request_scale(remembered);
    // The way back is checked too, so mismatches can be one higher than the number of entries with
    // same 0.
    if (vram_hash() != hash0) ++mismatches;
    reply_printf("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
                 (unsigned long long)hash0, mismatches, remembered, steps.data);
}

// The video configuration gathered from the governor, the OpenGL scale record, the renderer,
// the front end's settings and window, and the displayed area.
void cmd_video_info(int32_t id, const char*) {
    const DebugFrontendOps& fe = debug_frontend();
    DebugDynresInfo dyn{};
    fe.dynres_info(&dyn);
    DisplayScaleInfo si{};
    // The result also decides alloc_scale below, which prints as 0 when scale_info returns 0.
    const int gl = scale_info(&si);
    DebugVideoInfo vi{};
    fe.video_info(&vi);
    DisplayGeometry geo{};
    ws_display_metrics(&geo);
    const int effective = renderer_get_scale();
    // A scale below 1 counts as 1: scale 4 with a 240-line display gives 960, scale 0 gives 240.
    const int internal_lines = (effective > 1 ? effective : 1) * geo.height;
    reply_printf("{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
                 "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
                 "\"texture_filter\":%d,\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,"
                 "\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,"
                 "\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,"
                 "\"drawable_h\":%d,\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,"
                 "\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
                 "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
                 id, dyn.on, dyn.level, dyn.floor, gl ? si.effective_scale : 0, backend_name(renderer_active_type()),
                 vi.preset, vi.reference_lines, vi.requested_scale, effective, renderer_get_texture_filter(),
                 internal_lines, gl, si.gl_max_dim, si.gl_max_scale, get_swap_interval(), si.gl_clamp_reason,
                 si.gl_alloc_retries, si.gl_budget_mib, si.fbo_w, si.fbo_h, vi.hidpi_window, vi.window_w, vi.window_h,
                 vi.drawable_w, vi.drawable_h, geo.display_x, geo.display_y, geo.width, geo.height, si.hr_scale,
                 si.windowed, si.hires_window_x, si.hires_window_w, si.hires_fbo_w, si.hires_fbo_h,
                 si.hires_window_grows, si.hires_window_tiles, si.hires_window_mib);
}

void cmd_dynres(int32_t id, const char*) {
    // The null key means dynres_json has to write bare members without enclosing braces, since
    // reply_wrapped puts them directly into the reply object. The text and its terminator share
    // the 2048 bytes.
    reply_wrapped(id, nullptr, 2048, [](char* text, size_t size) { debug_frontend().dynres_json(text, size); });
}

void cmd_dynres_force(int32_t id, const char* request) {
    // The default of -1 lets one test catch both an absent and a negative scale, while 0 stays
    // usable as the release request.
    const int scale = json_get_int(request, "scale", -1);
    if (scale < 0) return reply_error(id, "need scale (0 releases)");
    const int level = debug_frontend().dynres_force(scale);
    if (level < 0) return reply_error(id, "dynamic resolution is not on");
    // forced repeats what was asked for: 0 after a release, 1 after a scale was set.
    reply_printf("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}
