#include "diagnostics/commands/debug_cmd_passes.h"

#include <cstdio>
#include <string>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "mods/mod_controller.h"
#include "render/placeholders/openxr_surface.h"
#include "render/passes/render_pass_diag.h"
#include "render/passes/stereo_diag.h"
#include "runtime/core/dynamic_dispatch.h"

namespace {

using ull = unsigned long long;

// The "path" of a dump request checked as a client path: false after answering the error.
bool dump_path(int32_t id, const char* request, std::string* requested) {
    char path[400];
    if (!json_get_field(request, "path", path, sizeof path) || path[0] == '\0') {
        reply_error(id, "missing path");
        return false;
    }
    *requested = path;
    return true;
}

bool client_path_taken(int32_t id, const std::string& requested, std::string* full) {
    if (debug_client_path_resolve(requested, full)) return true;
    reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    return false;
}

std::string failure_json(const PassFailure& f) {
    if (f.reason[0] == '\0') return "null";
    char text[2048];
    std::snprintf(text, sizeof text,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{"
                  "\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                  "\"gl_error_before\":%u,\"gl_error\":%u}}",
                  json_escape_cut(f.reason, 256).c_str(), (ull)f.attempt, (ull)f.plan, (ull)f.guest_cycle, f.status,
                  f.alpha_q16, f.struct_size, f.rect[0], f.rect[1], f.rect[2], f.rect[3],
                  json_escape_cut(f.gl.reason, 256).c_str(), json_escape_cut(f.gl.resource, 256).c_str(),
                  f.gl.status, f.gl.active, f.gl.open_gen, f.gl.generation, f.gl.valid, f.gl.promoted, f.gl.hr_scale,
                  f.gl.out_scale, f.gl.source_path, f.gl.wide, f.gl.requested_w, f.gl.requested_h, f.gl.capture_w,
                  f.gl.capture_h, f.gl.generation_rect[0], f.gl.generation_rect[1], f.gl.generation_rect[2],
                  f.gl.generation_rect[3], f.gl.fbo_status, f.gl.gl_error_before, f.gl.gl_error);
    return text;
}

void reply_xr_status(int32_t id) {
    XrStatus s{};
    xr_copy_status(&s);
    reply_printf("{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
                 "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\","
                 "\"last_failure\":\"%s\",\"last_failure_result\":%d,\"view_flags\":%u,\"waits\":%llu,"
                 "\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,"
                 "\"units_per_meter\":%.6f,\"gl_version\":%d,\"min_gl_version\":%d,\"max_gl_version\":%d,"
                 "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%u,\"submitted_source\":%u,"
                 "\"native_submitted\":%u,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
                 "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
                 id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
                 json_escape_cut(s.stage, 32).c_str(), json_escape_cut(s.runtime, 256).c_str(),
                 json_escape_cut(s.last_failure, 512).c_str(), s.last_failure_result, s.view_flags, (ull)s.waits,
                 (ull)s.submitted, (ull)s.empty, (ull)s.failures, (ull)s.predicted_time, s.ipd_m, s.units_per_meter,
                 s.gl_version, s.min_gl_version, s.max_gl_version, (long long)s.swapchain_format, s.submitted_layer,
                 s.quad_submitted, s.submitted_source, s.native_submitted, (ull)s.submitted_native_frame,
                 s.quad_distance_m, s.quad_width_m, s.quad_height_m, (ull)s.losses);
}

}  // namespace

void cmd_render_pass_stats(int32_t id, const char*) {
    static RenderPassStats s;
    render_pass_stats_copy(&s);
    PassDiag d{};
    pass_diag(&d);
    PassPlanStats p{};
    pass_plan_stats(&p);
    uint64_t image_bytes = 0;
    const uint64_t image_textures = pass_image_textures(&image_bytes);
    InterpRunStatus span{};
    interp_run_range_status(&span);
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  (ull)p.plans, (ull)p.frame, (ull)p.zero_credit_refusals, p.idle_ms, p.present_ms, p.prior_pass_ms,
                  p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms, p.budget_ms, p.wanted, p.planned);
    const std::string failure = failure_json(s.last_failure);
    const std::string detail = json_escape_cut(s.abort_detail, 1152);
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
        "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
        "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,"
        "\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
        "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,"
        "\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%llu,\"image_bytes\":%llu,\"status\":%u,"
        "\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
        "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
        "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
        "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":\"0x%08X\",\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
        "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        id, (ull)s.plans, (ull)s.planned, (ull)s.wanted, (ull)s.refused, (ull)s.passes, (ull)s.aborted,
        (ull)s.discarded, (ull)s.watchdog, (ull)s.vram_leaks, (ull)s.nesting_repairs, (ull)s.device_reads,
        s.last_device_read, s.last_device_read_width, (ull)s.verify_checks, (ull)s.verify_mismatch,
        (ull)s.dropped[0], (ull)s.dropped[1], (ull)s.dropped[2], (ull)s.dropped[3], (ull)s.dropped[4],
        (ull)s.dropped[5], s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms,
        s.avg_restore_ms, (ull)s.guest_cycles_last, s.disabled, (ull)d.promotions, (ull)d.pass_presents,
        (ull)d.blended_presents, (ull)d.expired, (ull)d.late_presents, (ull)d.unmatched_flips, (ull)d.early_presents,
        (ull)d.cost_us, (ull)d.cost_rewarms, (ull)d.frame_images, (ull)pass_journaled(), (ull)image_textures,
        (ull)image_bytes, pass_availability(), (ull)pass_backups_reused(), (ull)s.pass_attempts,
        (ull)s.argument_refused, (ull)s.status_refused, (ull)s.begin_refused, (ull)s.checkpoint_refused,
        (ull)s.spans, (ull)s.span_failures, (ull)s.local_views, (ull)s.local_attempts, local_view_availability(),
        admission, failure.c_str(), detail.c_str(), span.reason, span.pc, span.start, span.end, span.ra,
        span.return_pc, (ull)span.insns);
}

void cmd_render_pass_dump(int32_t id, const char* request) {
    const int count = json_get_int(request, "count", 1);
    std::string requested, full;
    if (!dump_path(id, request, &requested) || !client_path_taken(id, requested, &full)) return;
    pass_dump_arm(requested.c_str(), count);
    reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_refuse(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", 1);
    pass_force_refuse(on != 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, pass_availability());
}

void cmd_stereo_stats(int32_t id, const char*) {
    static StereoCaptureRecord records[STEREO_CAPTURE_RECORDS];
    const int n = stereo_capture_records(records, STEREO_CAPTURE_RECORDS);
    static char captures[32768];
    size_t len = 0;
    captures[len++] = '[';
    for (int i = 0; i < n; ++i) {
        const StereoCaptureRecord& r = records[i];
        const size_t room = sizeof captures - len;
        const int w = std::snprintf(captures + len, room,
                                    "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
                                    "\"left_eye\":0,\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                                    i ? "," : "", (ull)r.pair_id, (ull)r.guest_cycle, r.width, r.height,
                                    r.view_offset[0][0], r.view_offset[0][1], r.view_offset[0][2],
                                    r.view_offset[1][0], r.view_offset[1][1], r.view_offset[1][2]);
        if (w < 0 || (i == 0 ? size_t(w) > 32764 : len + size_t(w) >= 32766))
            return reply_error(id, "capture metadata response overflow");
        len += size_t(w);
    }
    captures[len++] = ']';
    captures[len] = '\0';
    StereoStats s{};
    stereo_stats_copy(&s);
    StereoPublished p{};
    stereo_diag(&p);
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
        "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
        "\"presents\":%llu},\"captures\":%s}",
        id, (ull)s.attempts, (ull)s.pairs, (ull)s.refused, (ull)s.failed, (ull)s.shed, stereo_availability(),
        (ull)s.last_pair_id, (ull)s.last_guest_cycle, (ull)s.eye_cycles[0], (ull)s.eye_cycles[1],
        (ull)s.eye_hashes[0], (ull)s.eye_hashes[1], s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
        s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye, json_escape_cut(s.last_failure, 128).c_str(),
        (ull)s.last_failed_attempt, s.last_failed_eye, json_escape_cut(s.last_failed_reason, 128).c_str(),
        (ull)s.retained_pair_id, s.last_pair_ms, s.avg_pair_ms, p.valid, (ull)p.pair_id, (ull)p.guest_cycle, p.width,
        p.height, p.staged_mask, p.mode, (ull)p.presents, captures);
}

void cmd_stereo_dump(int32_t id, const char* request) {
    const int count = json_get_int(request, "count", 1);
    std::string requested, full;
    if (!dump_path(id, request, &requested)) return;
    if (count < 1 || count > 100) return reply_error(id, "count must be 1..100");
    if (!client_path_taken(id, requested, &full)) return;
    stereo_dump_arm(requested.c_str(), count);
    reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_openxr_stats(int32_t id, const char*) { reply_xr_status(id); }

void cmd_openxr_views(int32_t id, const char*) {
    XrStatus s{};
    xr_copy_status(&s);
    reply_printf("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                 "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                 id, (ull)s.predicted_time, (ull)s.submitted_pair_id, (ull)s.submitted_guest_cycle,
                 (ull)s.submitted_predicted_time);
    for (int e = 0; e < 2; ++e) {
        const XrEyeView& v = s.eyes[e];
        reply_printf("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
                     "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
                     "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
                     e ? "," : "", e, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
                     v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0],
                     v.fov_lrud[1], v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1],
                     v.rotation_q12[2], v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6],
                     v.rotation_q12[7], v.rotation_q12[8], v.translation[0], v.translation[1], v.translation[2],
                     v.projection_q16[0], v.projection_q16[1], v.projection_q16[2], v.projection_q16[3]);
    }
    reply_printf("]}");
}

void cmd_openxr_control(int32_t id, const char* request) {
    if (json_get_int(request, "recenter", 0) != 0) openxr_recenter();
    const int enable = json_get_int(request, "enable", -1);
    if (enable >= 0 && !openxr_enable(enable != 0))
        return reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    reply_xr_status(id);
}

void cmd_openxr_input(int32_t id, const char*) {
    XrInput in{};
    xr_input_get(&in);
    reply_printf("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
                 "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
                 "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],"
                 "\"buttons_active\":[%u,%u],\"p1_source\":%d}",
                 id, (ull)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0],
                 in.stick[0][1], in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0],
                 in.squeeze[1], in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0],
                 in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0], in.buttons_active[1],
                 mod_controller_source_present(0));
}

void cmd_openxr_hands(int32_t id, const char*) {
    XrHandSnapshot h{};
    h.size = XR_HAND_SNAPSHOT_SIZE;
    if (!xr_hands_get(&h)) return reply_error(id, "hand snapshot unavailable");
    char data[4096];
    ReportText t{};
    report_text_init(t, data, sizeof data);
    report_append(t,
                  "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
                  "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
                  "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
                  id, (ull)h.sequence, h.synthetic, h.focused, h.origin_valid, (ull)h.predicted_time, h.age_ms,
                  h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
                  h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    for (int hand = 0; hand < 2; ++hand) {
        report_append(t, "%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const XrHandPose& p = h.pose[hand][k];
            report_append(t,
                          "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                          "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                          k ? "," : "", p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2],
                          p.orientation_xyzw[0], p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
        }
        report_append(t, "]");
    }
    report_append(t, "]}");
    reply_append(data);
}
