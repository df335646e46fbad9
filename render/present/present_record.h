// The present record: a VRAM-surface present packed with the host overlay images of that moment
// into one render-thread ring record (opcode 31 present_oversize, 32 present_oversize_wide), and
// the compositing of those images over every presented picture: the OSD top-left, a side panel
// at the right edge, a bottom bar rising from the bottom and the save-state menu over the whole
// window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One overlay image: 0xAARRGGBB pixels, rows top first.
struct OverlayImage {
    const uint32_t* pixels;
    int width, height;
};

// The providers of the overlay images. Each answers whether it has an image; an image counts
// only with a pixel pointer and both sizes positive. The save-state menu presenter registers
// savestate_menu_render as `menu`; the others have nothing to show in this build. Null: none.
struct OverlayProviders {
    bool (*osd)(OverlayImage* out);
    bool (*side_panel)(OverlayImage* out);
    bool (*bottom_bar)(OverlayImage* out);
    bool (*menu)(OverlayImage* out);          // 640 x 480
    float (*bottom_bar_reveal)();             // 0..1
    int (*menu_open)();                       // the rewind scrubber or the save-state menu is open
};
extern OverlayProviders overlay_providers;

enum : uint32_t { OVERLAY_OSD = 1, OVERLAY_SIDE = 2, OVERLAY_BAR = 4, OVERLAY_MENU = 8 };
constexpr int PRESENT_RECORD_HEADER = 80;

// The overlay images and menu state of one present: from the record being executed on the
// render thread, else from the providers.
struct OverlaySnapshot {
    uint32_t menu_open;
    uint32_t flags;
    OverlayImage images[4];    // OSD, side panel, bottom bar, save-state menu
    float reveal;
};
OverlaySnapshot overlay_snapshot_take();   // asks the providers now
int overlay_menu_open();

// The record payload for an opcode with its argument words (at most 8), with the images of
// the snapshot appended in flag order: 80 + 4 x pixels bytes.
std::vector<uint8_t> present_record_build(int16_t opcode, int word_count, const uint32_t* words,
                                          const OverlaySnapshot& snap);
// Decodes a payload into a snapshot pointing into it and the argument words; false when the
// payload is shorter than its header or its image sizes say.
bool present_record_decode(const uint8_t* payload, size_t size, OverlaySnapshot* snap, uint32_t words[8],
                           uint32_t* word_count);
// Queues the record; 0 when the ring refused it (the caller then presents directly).
int present_encode(int16_t opcode, int word_count, const uint32_t* words);
uint64_t present_records_queued();
// While the render thread executes a record, its images replace the providers (null: none).
void overlay_snapshot_expose(const OverlaySnapshot* snap);

// Overlay scale n = clamp(window height / 480, 1, 8) and margin 8 n.
int overlay_scale(int win_h);
// The destination of each image in a window (top-left corner, counted from the window's top).
struct OverlayPlacement {
    int x, y, w, h;
};
OverlayPlacement overlay_place(int which, const OverlayImage& img, float reveal, int win_w, int win_h);
void overlay_image_draw(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                        int win_h);
// The first stage of the present capture: every counted image drawn over the picture.
void overlays_composite();
