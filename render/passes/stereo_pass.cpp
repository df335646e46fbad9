// The stereo pair runner, its eye capture into a staging bank of textures, publication and the
// PNG dump of published pairs. Emulation thread; every entry that touches GL syncs with the render
// thread first, naming itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/trace/client_path.h"
#include "platform/clock.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_targets.h"
#include "render/threaded/gl_threaded.h"
#include "render/png_writer.h"
#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_state.h"
#include "render/passes/stereo_diag.h"
#include "runtime/core/bus.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"

namespace {

// One bank holds both eyes of one pair. stereo_stage_rect sets rect in VRAM pixels, stereo_end
// fills one eye at surface scale and sets its bit in eye_mask (bit 0 for eye 0, bit 1 for eye 1),
// and stereo_publish stamps the id, cycle and view offsets. The pair is complete when the mask is
// 3.
struct StereoEyeBank {
    GLuint texture[2], framebuffer[2];
    int32_t width[2], height[2];
    int32_t rect[4];
    uint32_t eye_mask;
    uint64_t pair_id, guest_cycle;
    int32_t view[2][3];
};

// The two banks work as a double buffer: a new pair is captured into one while the other stays
// showable, so a failed attempt can't damage the published images.
struct Stereo {
    StereoEyeBank banks[2];
    int32_t published_bank;   // the staging bank is the other one
    int32_t published;
    int32_t mode;
    uint64_t presents;
    std::string dump_path;
    int32_t dump_count;
    StereoCaptureRecord records[STEREO_CAPTURE_RECORDS];
    int32_t record_count;
    StereoStats stats;
    int32_t busy;
    uint32_t shed_run;        // consecutive requests shed
};
// last_eye needs an explicit -1, because a zeroed field would name eye 0 as the last one run.
Stereo power_on() {
    Stereo s{};
    s.stats.last_eye = -1;
    return s;
}
Stereo st = power_on();

// XOR with 1 picks the other bank: with bank 0 published, staging is bank 1. The answer changes as
// soon as stereo_publish flips published_bank, so a reference taken earlier then names the
// published bank.
StereoEyeBank& staging() { return st.banks[st.published_bank ^ 1]; }

void sync(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
}

void set_failure(const char* reason) {
    std::snprintf(st.stats.last_failure, sizeof st.stats.last_failure, "%s", reason);
}

// Clears old GL errors so that a later glGetError speaks only for the calls made in between. The
// bound of 16 keeps the loop finite if the context goes on reporting errors.
void drain_gl_errors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The caller must have sized rgb to width x height x 3 bytes. The read framebuffer is left at 0,
// not at its earlier binding.
bool read_eye(const StereoEyeBank& b, int eye, std::vector<uint8_t>& rgb) {
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, b.framebuffer[eye]);
    // Rows are packed without padding. With an alignment of 4, a row of 5 pixels would take 16
    // bytes instead of 15 and the read would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, b.width[eye], b.height[eye], GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

// The published pair as PNG files: left, right and both side by side, then a capture record.
void dump_pair(const StereoEyeBank& b) {
    // Eye 0's size serves for both, since stereo_publish has checked that the two are equal.
    const int w = b.width[0], h = b.height[0];
    std::vector<uint8_t> left, right;
    try {
        left.resize(size_t(w) * h * 3);
        right.resize(size_t(w) * h * 3);
    } catch (const std::bad_alloc&) {
        // Without memory for the images this pair is skipped, files and record alike;
        // stereo_publish still takes it off dump_count.
        return;
    }
    read_eye(b, 0, left);
    read_eye(b, 1, right);
    char name[512];
    const unsigned long long id = b.pair_id;
    std::snprintf(name, sizeof name, "%s/p%06llu_%s.png", st.dump_path.c_str(), id, "left");
    png_write_file(name, left.data(), w, h);
    std::snprintf(name, sizeof name, "%s/p%06llu_%s.png", st.dump_path.c_str(), id, "right");
    png_write_file(name, right.data(), w, h);
    // Each output row is the left row followed by the right one. For a width of 2, a row is 12
    // bytes: left in bytes 0 to 5, right in bytes 6 to 11.
    std::vector<uint8_t> sbs(size_t(w) * h * 6);
    for (int y = 0; y < h; ++y) {
        std::memcpy(&sbs[size_t(y) * w * 6], &left[size_t(y) * w * 3], size_t(w) * 3);
        std::memcpy(&sbs[size_t(y) * w * 6 + size_t(w) * 3], &right[size_t(y) * w * 3], size_t(w) * 3);
    }
    std::snprintf(name, sizeof name, "%s/p%06llu_sbs.png", st.dump_path.c_str(), id);
    png_write_file(name, sbs.data(), w * 2, h);
    if (st.record_count < STEREO_CAPTURE_RECORDS) {
        StereoCaptureRecord& r = st.records[st.record_count++];
        r.pair_id = b.pair_id;
        r.guest_cycle = b.guest_cycle;
        r.width = uint32_t(w);
        r.height = uint32_t(h);
        std::memcpy(r.view_offset, b.view, sizeof r.view_offset);
    }
}

// Step 11 of a pair: the attempt fails, the published pair stays.
int32_t fail_pair() {
    StereoStats& s = st.stats;
    s.failed++;
    s.last_failed_attempt = s.attempts;
    s.last_failed_eye = s.last_eye;
    s.retained_pair_id = s.last_pair_id;
    // The reason is copied because the next pair that gets to run clears last_failure; this copy
    // lasts until another pair fails.
    std::snprintf(s.last_failed_reason, sizeof s.last_failed_reason, "%s", s.last_failure);
    // Drops an eye that was already captured, so it can't be joined with one from a later attempt.
    staging().eye_mask = 0;
    st.busy = 0;
    return 0;
}

struct EyeCall {
    RenderPassCallback callback;
    void* data;
};

// Unwraps the caller's function and data from the EyeCall that stereo_pair_run keeps on its stack;
// the pointer is good only until that function returns.
int32_t eye_callback(CpuContext* cpu, void* data, uint32_t eye) {
    const EyeCall* call = static_cast<const EyeCall*>(data);
    return call->callback(cpu, call->data, eye);
}

}  // namespace

uint32_t stereo_availability() {
    return st.busy ? STEREO_RUNNING : uint32_t(render_pass_availability(1));
}

// Checks the request, sheds it if pairs have been too slow, runs both eyes through
// render_pass_run, then compares what they reported and publishes. An empty last_failure means
// that nothing has gone wrong so far, which is why it is tested at every stage.
int32_t stereo_pair_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data) {
    StereoStats& s = st.stats;
    // A request made from inside an eye callback ends here, before it can count as an attempt or
    // touch the running pair's records.
    if (st.busy) return 0;
    // The attempt number later becomes the pair id, so ids rise but skip the attempts that were
    // refused, shed or failed.
    s.attempts++;
    s.last_eye = -1;
    if (cpu == nullptr || request == nullptr || callback == nullptr || request->size < 16 || request->w == 0 ||
        request->h == 0 || request->position < 1 || request->position > 8 || request->x + request->w > 1024 ||
        request->y + request->h > 512) {
        s.refused++;
        set_failure("arguments");
        return 0;
    }
    if (render_pass_availability(1) != 0) {
        s.refused++;
        set_failure("status");
        return 0;
    }
    // A pair may use 80% of the guest frame's time. If vblank_cycles is 564480 and position is 2,
    // the frame lasts 33.3 ms and the budget is 26.7 ms.
    const double budget_ms = double(vblank_cycles) * request->position / 33868.8 * 0.8;
    if (s.avg_pair_ms > budget_ms) {
        // Of consecutive requests over budget, 29 are shed and the 30th runs. That run is needed
        // because the average changes only when a pair runs; without it, one slow spell would shed
        // pairs for good.
        if (++st.shed_run < 30) {
            s.shed++;
            return 0;
        }
    }
    st.shed_run = 0;

    RenderPassStats before{};
    render_pass_stats_copy(&before);
    const uint64_t cycle = scheduler_now(), stores = guest_store_count;
    s.last_failure[0] = '\0';
    std::memset(s.eye_cycles, 0, sizeof s.eye_cycles);
    std::memset(s.eye_hashes, 0, sizeof s.eye_hashes);
    // After a flip, staging is the bank published before, and its mask may still be 3. Left so,
    // one new eye next to an old one would pass as a full pair.
    staging().eye_mask = 0;

    const RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
    st.busy = 1;
    render_pass_plan_sequence_next();
    const uint64_t start = perf_counter();
    EyeCall call{callback, data};
    bool eyes_ok = true;
    for (int32_t eye = 0; eye < 2 && eyes_ok; ++eye) {
        s.last_eye = eye;
        // Both eyes must start from the same guest moment. If the clock or the count of guest
        // stores has moved since the pair began, the next eye would show a different state, so the
        // pair ends here.
        if (scheduler_now() != cycle || guest_store_count != stores) {
            set_failure("checkpoint_changed");
            eyes_ok = false;
            break;
        }
        if (!render_pass_run(cpu, &eye_request, eye_callback, &call, eye)) {
            eyes_ok = false;
            // A more exact reason set during the eye, such as "eye_capture", is kept; otherwise
            // the aborted counter tells an abort from a refusal or discard.
            if (s.last_failure[0] == '\0') {
                RenderPassStats now{};
                render_pass_stats_copy(&now);
                set_failure(now.aborted > before.aborted ? "eye_abort" : "eye_refused_or_discarded");
            }
        }
    }
    RenderPassStats after{};
    render_pass_stats_copy(&after);
    // Catches eyes that both ran but from different checkpoints. The digests are compared only
    // when verification is enabled, and an earlier reason is not overwritten.
    if ((after.verify_mismatch > before.verify_mismatch || s.eye_cycles[0] != s.eye_cycles[1] ||
         (render_pass_verify_enabled() && s.eye_hashes[0] != s.eye_hashes[1])) &&
        s.last_failure[0] == '\0')
        set_failure("eye_checkpoint_mismatch");
    s.last_pair_ms = double(perf_counter() - start) * 1000.0 / double(perf_frequency());
    // The first measured pair seeds the average; later ones weigh a tenth. An average of 10 ms
    // followed by a 20 ms pair gives 11 ms. Failed pairs count too, since their time was spent as
    // well.
    s.avg_pair_ms = s.avg_pair_ms == 0 ? s.last_pair_ms : 0.1 * s.last_pair_ms + 0.9 * s.avg_pair_ms;
    if (eyes_ok && s.last_failure[0] == '\0') {
        if (stereo_publish(s.attempts, cycle, s.eye_view)) {
            s.pairs++;
            s.last_pair_id = s.attempts;
            s.last_guest_cycle = cycle;
            st.busy = 0;
            return 1;
        }
        set_failure("pair_publish");
    }
    return fail_pair();
}

void stereo_eye_checkpoint(int32_t eye, uint64_t guest_cycle, uint64_t digest) {
    if (eye < 0 || eye > 1) return;
    st.stats.eye_cycles[eye] = guest_cycle;
    st.stats.eye_hashes[eye] = digest;
}

void stereo_eye_view(int32_t eye, int32_t x, int32_t y, int32_t z) {
    if (eye < 0 || eye > 1) return;
    st.stats.eye_view[eye][0] = x, st.stats.eye_view[eye][1] = y, st.stats.eye_view[eye][2] = z;
}

// The first reason wins, as later failures often follow from it.
void stereo_eye_fail(const char* reason) {
    if (st.stats.last_failure[0] == '\0') set_failure(reason);
}

void stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    StereoEyeBank& b = staging();
    b.rect[0] = x, b.rect[1] = y, b.rect[2] = w, b.rect[3] = h;
}

int32_t stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t reuse) {
    return render_pass_gl_begin(x, y, w, h, 0, 0, reuse, 1);
}

// Copies the pass rectangle from the hr_fbo surface into the eye's staging texture. The copy has
// to come after render_pass_gl_flush and before render_pass_gl_finish, and both ways out run the
// finish, so the pass is closed even if the capture fails.
int32_t stereo_end(int32_t eye, int32_t ok) {
    sync("stereo_end");
    render_pass_gl_flush();
    StereoEyeBank& b = staging();
    const int S = gl_state.surface_scale;
    const int64_t w = int64_t(S) * b.rect[2], h = int64_t(S) * b.rect[3];
    // The size limit works out at 16777216 pixels per eye, computed in 64 bits. A 1024 x 512
    // rectangle fits at scale 5 (5120 x 2560) but not at scale 6 (6144 x 3072).
    if ((eye == 0 || eye == 1) && ok && gl_state.gl_ready && w > 0 && h > 0 && h * w * 16 <= (int64_t(1) << 28)) {
        drain_gl_errors();
        if (gl_ensure_fbo(&b.texture[eye], nullptr, &b.framebuffer[eye], &b.width[eye], &b.height[eye], int(w),
                          int(h), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
            glBindTexture(GL_TEXTURE_2D, b.texture[eye]);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, b.rect[0] * S, b.rect[1] * S, int(w), int(h));
            glBindTexture(GL_TEXTURE_2D, 0);
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            if (glGetError() == GL_NO_ERROR) {
                // The bit is set only after the copy raised no GL error, so the mask never vouches
                // for a bad image.
                b.eye_mask |= 1u << eye;
                render_pass_gl_finish(0);
                return 1;
            }
        }
    }
    drain_gl_errors();
    render_pass_gl_finish(0);
    // An eye reported as not ok is discarded as asked, which counts as success; its mask bit stays
    // clear.
    if (!ok) return 1;
    if (st.busy) stereo_eye_fail("eye_capture");
    return 0;
}

int32_t stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view_offset[2][3]) {
    sync("stereo_publish");
    StereoEyeBank& b = staging();
    // A refusal returns before the flip, so the published pair stays as it was.
    if (b.eye_mask != 3 || b.width[0] != b.width[1] || b.height[0] != b.height[1]) return 0;
    b.pair_id = pair_id;
    b.guest_cycle = guest_cycle;
    std::memcpy(b.view, view_offset, sizeof b.view);
    // The flip comes after the stamps are written, so the bank is complete when it becomes the
    // published one.
    st.published_bank ^= 1;
    st.published = 1;
    if (st.dump_count > 0) {
        dump_pair(st.banks[st.published_bank]);
        st.dump_count--;
    }
    return 1;
}

void stereo_stage_reset() {
    sync("stereo_stage_reset");
    staging().eye_mask = 0;
}

// Textures and framebuffers are kept for reuse; only stereo_release_gl deletes them.
void stereo_reset() {
    sync("stereo_reset");
    st.published = 0;
    st.banks[0].eye_mask = st.banks[1].eye_mask = 0;
    st.mode = 0;
    st.dump_count = 0;
    st.record_count = 0;
    st.presents = 0;
    st.stats = StereoStats{};
    st.stats.last_eye = -1;
    st.busy = 0;
    st.shed_run = 0;
}

int32_t stereo_set_presentation(int32_t mode) {
    sync("stereo_set_presentation");
    if (mode != 0 && mode != 1) return 0;
    st.mode = mode;
    return 1;
}
int32_t stereo_set_presentation_checked(int32_t mode) { return stereo_set_presentation(mode); }

int32_t stereo_dump_arm(const char* path, int32_t count) {
    sync("stereo_dump_arm");
    std::string full;
    if (!debug_dump_path_resolve(path, count, &full)) {
        // A refused path also cancels a dump armed earlier, but the records already taken stay
        // readable.
        st.dump_count = 0;
        return 0;
    }
    st.dump_path = full;
    // Limiting the count to the size of the record table gives each dumped pair room for its
    // record: a request for 250 arms 100.
    st.dump_count = count < STEREO_CAPTURE_RECORDS ? count : STEREO_CAPTURE_RECORDS;
    st.record_count = 0;
    return st.dump_count;
}

int32_t stereo_capture_records(StereoCaptureRecord* out, int32_t max) {
    sync("stereo_capture_records");
    // With 5 records, a max of 3 gives the 3 oldest, a max of 10 gives all 5, and a negative max
    // gives none.
    const int32_t n = max < st.record_count ? (max < 0 ? 0 : max) : st.record_count;
    std::memcpy(out, st.records, sizeof(StereoCaptureRecord) * size_t(n));
    return n;
}

void stereo_diag(StereoPublished* out) {
    sync("stereo_diag");
    const StereoEyeBank& b = st.banks[st.published_bank];
    StereoPublished p{};
    p.valid = uint32_t(st.published);
    if (st.published) {
        p.pair_id = b.pair_id;
        p.guest_cycle = b.guest_cycle;
        p.width = uint32_t(b.width[0]);
        p.height = uint32_t(b.height[0]);
    }
    p.staged_mask = st.banks[st.published_bank ^ 1].eye_mask;
    p.mode = uint32_t(st.mode);
    p.presents = st.presents;
    *out = p;
}

void stereo_stats_copy(StereoStats* out) { *out = st.stats; }

int32_t present_oversize_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t vblank) {
    // With a VBlank period of 564480 cycles, a pair is fresh up to and including 13547520 cycles
    // of age. A pair stamped later than now is not fresh.
    return now >= pair_cycle && now - pair_cycle <= 24 * vblank ? 1 : 0;
}

bool stereo_present_pair(int32_t width, int32_t height, int32_t scale, StereoPresentPair* out) {
    const StereoEyeBank& b = st.banks[st.published_bank];
    // The width test rejects a pair captured at another scale: 320 pixels at scale 2 gave 640,
    // while a present at scale 4 looks for 1280.
    if (st.mode != 1 || !st.published || render_pass_active() ||
        !present_oversize_pair_fresh(b.guest_cycle, scheduler_now(), vblank_cycles) || b.rect[2] != width ||
        b.rect[3] != height || b.width[0] != width * scale || stereo_unavailable() != 0)
        return false;
    *out = StereoPresentPair{{b.texture[0], b.texture[1]}, b.width[0], b.height[0],
                             {b.rect[0], b.rect[1], b.rect[2], b.rect[3]}};
    return true;
}

void stereo_present_counted() { st.presents++; }

bool stereo_published_eye(int32_t eye, uint32_t* framebuffer, int32_t* width, int32_t* height) {
    if (!st.published || eye < 0 || eye > 1) return false;
    const StereoEyeBank& b = st.banks[st.published_bank];
    *framebuffer = b.framebuffer[eye];
    *width = b.width[eye];
    *height = b.height[eye];
    return true;
}

void stereo_release_gl() {
    for (StereoEyeBank& b : st.banks)
        for (int e = 0; e < 2; ++e) {
            if (b.framebuffer[e]) gl_fn.DeleteFramebuffers(1, &b.framebuffer[e]);
            if (b.texture[e]) glDeleteTextures(1, &b.texture[e]);
            b.framebuffer[e] = b.texture[e] = 0;
            b.width[e] = b.height[e] = 0;
            b.eye_mask = 0;
        }
    // The published bank's names are now 0, so the pair must be withdrawn or stereo_published_eye
    // would hand out framebuffer 0.
    st.published = 0;
}
