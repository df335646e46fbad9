/*
 * Answers the head-set calls from one static record that holds the status, input, hand snapshot,
 * sequence and native-surface request. The calls that change it first sync with the render thread
 * if that is queuing work, then mostly clear parts of the record and return. reset_hands is the
 * one place that raises the sequence, so the calls that go through it hand out a new number.
 * openxr_end_blit stands apart: it does real GL work, putting a published stereo eye into a
 * caller's texture.
 */
#include "render/placeholders/openxr_surface.h"

#include <cmath>
#include <cstring>
#include <epoxy/gl.h>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_linear.h"
#include "render/passes/render_pass_run.h"
#include "render/passes/render_pass_state.h"
#include "render/gl/renderer_options.h"
#include "render/passes/stereo_diag.h"

namespace {

// The sequence is kept beside the hand snapshot, not just in it, because reset_hands wipes the
// whole snapshot and still has to count on from the last number.
struct Xr {
    XrStatus status;
    XrInput input;
    XrHandSnapshot hands;
    uint64_t sequence;
    XrNativeSurface native;
};
// No runtime is compiled in: the stage says so from power-on, before any enable request.
Xr power_on() {
    Xr x{};
    std::strcpy(x.status.stage, "not_compiled");
    return x;
}
Xr xr = power_on();

void sync(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
}

bool pass_or_frame_open() { return render_pass_active() || xr.status.frame_open; }

void reset_hands() {
    xr.hands = XrHandSnapshot{};
    xr.hands.size = XR_HAND_SNAPSHOT_SIZE;
    xr.hands.sequence = ++xr.sequence;
    xr.hands.age_ms = 0xFFFFFFFFu;
    xr.hands.tracked_index = -1;
}

// The size is written back because openxr_input copies this record over the caller's, and its next
// poll is refused if the size word is wrong.
void clear_input() {
    xr.input = XrInput{};
    xr.input.size = XR_INPUT_SIZE;
}

}  // namespace

void xr_copy_status(XrStatus* out) { *out = xr.status; }
void xr_input_get(XrInput* out) { *out = xr.input; }

int xr_hands_get(XrHandSnapshot* out) {
    if (out->size != XR_HAND_SNAPSHOT_SIZE) return 0;
    *out = xr.hands;
    // These fields are filled in again because the stored snapshot is all zero until the first
    // reset_hands. Without this, an early caller would get size 0, age 0 and controller index 0,
    // which read as real data.
    out->sequence = xr.sequence;
    out->age_ms = 0xFFFFFFFFu;
    out->tracked_index = -1;
    out->size = XR_HAND_SNAPSHOT_SIZE;
    return 1;
}

int xr_status_nonzero() {
    const XrStatus& s = xr.status;
    return s.compiled || s.enabled || s.initialized || s.running ? 1 : 0;
}

int openxr_enable(bool on) {
    sync("openxr_enable");
    // The refusal comes before any clearing, so a request made during a pass leaves the records
    // untouched.
    if (pass_or_frame_open()) return 0;
    clear_input();
    reset_hands();
    xr.status = XrStatus{};
    std::strcpy(xr.status.stage, "not_compiled");
    return on ? 0 : 1;
}

uint64_t openxr_recenter() {
    sync("openxr_recenter");
    reset_hands();
    return xr.sequence;
}

int openxr_quad() {
    sync("openxr_quad");
    return 0;
}

int openxr_native_surface(double distance, double width, double scale) {
    sync("openxr_native_surface");
    if (pass_or_frame_open() || !xr.status.compiled) return 0;
    // NaN has to be rejected first: every ordered comparison with it is false, so it would slip
    // through the range test below.
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(scale)) return 0;
    // A distance of 0 means no surface is wanted, and width and scale are then not range-checked.
    // Otherwise a distance of 2 with width 3 and scale 100 passes, while a distance of 0.2 fails.
    if (distance != 0 && (distance < 0.25 || distance > 20 || width <= 0 || width > 10 || scale < 1 || scale > 65536))
        return 0;
    xr.native.distance = distance, xr.native.width = width, xr.native.scale = scale;
    xr.native.wanted = distance != 0;
    xr.native.armed = 0;
    return 1;
}

int openxr_begin(uint32_t width, uint32_t height, uint64_t) {
    sync("openxr_begin");
    if (xr.native.wanted || render_pass_active() || stereo_availability() != 0 || width == 0 || width > 1024 ||
        height == 0 || height > 512)
        return 0;
    StereoPublished p{};
    stereo_diag(&p);
    // An id of 0 stands for no published pair; real ids start at 1, as stereo_pair_run counts the
    // attempt before using it.
    xr.native.begin_pair_id = p.valid ? p.pair_id : 0;
    return 0;   // no XR frame to begin
}

int openxr_view() {
    sync("openxr_view");
    return 0;
}

int openxr_input(XrInput* record) {
    sync("openxr_input");
    if (render_pass_active() || record == nullptr || record->size != XR_INPUT_SIZE) return 0;
    clear_input();
    // The reset must precede the copy, so that the record carries the sequence number this poll
    // produced.
    reset_hands();
    xr.input.sequence = xr.sequence;
    *record = xr.input;
    return 1;
}

int openxr_hands(XrHandSnapshot* record) {
    sync("openxr_hands");
    if (record == nullptr) return 0;
    return xr_hands_get(record);
}

int openxr_end(int) {
    sync("openxr_end");
    // A published pair newer than the one seen at the frame begin would go to the XR session
    // here; with no session compiled in there is nothing to hand it to.
    return 0;
}

void xr_reset() {
    xr.status.enabled = 0;
    clear_input();
    reset_hands();
}

void xr_present_mirror(uint64_t) {}

int xr_running() { return xr.status.running ? 1 : 0; }

void xr_native_surface_copy(int32_t, int32_t, XrMirrorCopy) {
    // No runtime, no swapchain image to give the copy.
}

// Saves the framebuffer bindings, scissor test and sRGB state, attaches the target to a temporary
// framebuffer, and puts everything back at the end, even if that framebuffer is incomplete and
// nothing was drawn.
int openxr_end_blit(int eye, uint32_t target_texture, int32_t width, int32_t height) {
    GLuint eye_fbo = 0;
    int32_t eye_w = 0, eye_h = 0;
    if (!gl_state.gl_ready || target_texture == 0 || !stereo_published_eye(eye, &eye_fbo, &eye_w, &eye_h)) return 0;
    GLint read_fbo = 0, draw_fbo = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLuint temp = 0;
    gl_fn.GenFramebuffers(1, &temp);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, temp);
    gl_fn.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_texture, 0);
    int ok = 0;
    if (gl_fn.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // The scissor box would clip a blit, and sRGB conversion on write would alter the values.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
        // A gamma to apply, or a target that stores linear values, needs a draw; else a blit.
        GLint eye_tex = 0, format = 0, binding = 0;
        // The draw path samples a texture, but stereo_published_eye gives only a framebuffer, so
        // the texture is looked up from its colour attachment.
        glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &eye_tex);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        glBindTexture(GL_TEXTURE_2D, target_texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, GLuint(binding));
        const float gamma = gl_options.post_gamma;
        const bool srgb_target = format == GL_SRGB8_ALPHA8;
        bool drawn = true;
        // Only an sRGB target with gamma 1 takes the plain blit. An RGBA8 target with gamma 1 is
        // drawn, with 1 as the last argument.
        if (gamma != 1.0f || !srgb_target)
            drawn = eye_tex != 0 && draw_texture_linear(GLuint(eye_tex), width, height, 0, gamma, srgb_target ? 0 : 1);
        else
            gl_fn.BlitFramebuffer(0, 0, eye_w, eye_h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glFlush();
        ok = drawn && glGetError() == GL_NO_ERROR;
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    gl_fn.DeleteFramebuffers(1, &temp);
    return ok;
}

void xr_native_surface_get(XrNativeSurface* out) { *out = xr.native; }

void openxr_reset() { xr = power_on(); }
