/* The demo game: boots, loads its textures, then draws one frame per VBlank: the 3D scene, the
   HUD, and the status block that tools read. */
#include "card.h"
#include "cd.h"
#include "gpu.h"
#include "gte.h"
#include "hud.h"
#include "irq.h"
#include "hw.h"
#include "pad.h"
#include "scene.h"
#include "sound.h"
#include "status.h"
#include "textures.h"
#include "title.h"

#ifndef DEMO_PAL
#define DEMO_PAL 0
#endif

void demo_error(uint32_t code) {
    if (DEMO_STATUS->error == DEMO_ERR_NONE) DEMO_STATUS->error = code;
}

void* demo_memcpy(void* dst, const void* src, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (n--) *d++ = *s++;
    return dst;
}
void* demo_memset(void* dst, int v, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    while (n--) *d++ = (uint8_t)v;
    return dst;
}
int demo_memcmp(const void* a, const void* b, uint32_t n) {
    const uint8_t *x = (const uint8_t*)a, *y = (const uint8_t*)b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}
/* The compiler may call these for struct copies and clears. */
void* memcpy(void* dst, const void* src, uint32_t n) { return demo_memcpy(dst, src, n); }
void* memset(void* dst, int v, uint32_t n) { return demo_memset(dst, v, n); }

/* The scene toggles (DEMO_FLAG_*) live in memory, read every frame and written when the player
   flips one: game_options.toml names this byte, so the runtime keeps them from run to run. */
volatile uint8_t demo_options;

static void status_init(void) {
    volatile uint32_t* w = (volatile uint32_t*)DEMO_STATUS_ADDR;
    for (uint32_t i = 0; i < sizeof(struct DemoStatus) / 4; ++i) w[i] = 0;
    DEMO_STATUS->magic = DEMO_STATUS_MAGIC;
}

static void move_camera(const PadState* pad) {
    int fwd = 0, turn = 0;
    if (pad->pressed & PAD_UP) fwd += 24;
    if (pad->pressed & PAD_DOWN) fwd -= 24;
    if (pad->pressed & PAD_LEFT) turn -= 24;
    if (pad->pressed & PAD_RIGHT) turn += 24;
    /* Left stick, with a dead zone around the centre. */
    const int sx = (int)pad->lx - 0x80, sy = (int)pad->ly - 0x80;
    if (sx > 16 || sx < -16) turn += sx / 5;
    if (sy > 16 || sy < -16) fwd -= sy / 5;
    camera.yaw = (camera.yaw + turn) & 4095;
    camera.x += (isin(camera.yaw) * fwd) >> 12;
    camera.z += (icos(camera.yaw) * fwd) >> 12;
}

int main(void) {
    status_init();
    I_MASK = 0;
    I_STAT = 0;
    irq_init();
    gpu_init(DEMO_PAL);
    pad_init();
    scene_init();
    const int have_cd = cd_init() == 0;
    textures_init();
    title_decode();
    sound_init();
    if (have_cd) cd_play_track(2);

    volatile struct DemoStatus* st = DEMO_STATUS;
    uint32_t frame = 0;
    uint16_t held = 0;
    PadState pad;
    for (;;) {
        pad_read(&pad);
        const uint16_t pressed_now = (uint16_t)(pad.pressed & ~held);
        held = pad.pressed;
        st->pad_pressed = pad.pressed;
        uint32_t flags = demo_options;
        if (pressed_now & PAD_CROSS) flags ^= DEMO_FLAG_COLOUR;
        if (pressed_now & PAD_CIRCLE) flags ^= DEMO_FLAG_EXTRA_CUBE;
        if (flags != demo_options) demo_options = (uint8_t)flags;
        if (pressed_now & PAD_START) title_skip();
        /* Select switches the display between NTSC and PAL, so the host's pacing can be seen
           following the game's video standard. */
        if (pressed_now & PAD_SELECT) gpu_set_standard(!gpu_pal);
        move_camera(&pad);

        cd_poll();
        card_frame_step(frame);
        sound_frame();
        textures_frame(frame);
        gpu_begin_frame((flags & DEMO_FLAG_COLOUR) ? 0x402010 : 0x503020);
        if (!title_frame(frame)) {
            scene_draw(frame, flags);
            st->hud_score = st->notes_started * 10 + st->card_writes * 100;
            hud_draw(frame);
        }
        gpu_end_frame();

        ++frame;
        st->frame = frame;
        st->camera_x = (uint32_t)camera.x;
        st->camera_z = (uint32_t)camera.z;
        st->camera_yaw = (uint32_t)camera.yaw;
        st->scene_flags = flags;
    }
}
