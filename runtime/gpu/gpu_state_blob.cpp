// The GPU state blob. One table lists the fields in blob order with their names and widths;
// the writer, the reader, the size count, the text dump and the digest all walk it, so they
// cannot disagree on the layout. A blob is read into a copy of the state, checked, and only
// then made live: a refused blob changes nothing.
#include "runtime/gpu/gpu_state_blob.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Converts the GPU registers to bytes and back, reaching each field through its byte offset rather
// than its name. Saving, the checkpoint and the digest share write_blob, while checking, loading
// and restoring share parse, which leaves its verdict in last_error. After a load or a restore the
// new values are also pushed to the renderer, because it is configured separately from the live
// state. VRAM contents never pass through here.
struct Field {
    const char* name;
    uint16_t offset;   // in GpuState
    uint8_t width;     // bytes of one element: 2 or 4
    uint8_t count;     // elements
};

// The width is the size of the whole member, so this suits scalars only. An array such as
// gp0_cmd_buf would get width 64, which the element accessors don't handle; its entry is therefore
// written out with width 4 and count 16. The field name also becomes the label in the text dump.
#define GPU_FIELD(f) Field{#f, uint16_t(offsetof(GpuState, f)), uint8_t(sizeof(GpuState::f)), 1}

// The order here is the byte layout. Moving an entry changes the meaning of blobs already saved
// and the digest, and the last three entries must stay last because DUMPED_FIELDS cuts them off by
// count.
constexpr Field FIELDS[] = {
    GPU_FIELD(texpage_x), GPU_FIELD(texpage_y), GPU_FIELD(semi_transparency),
    GPU_FIELD(texpage_colors), GPU_FIELD(dither_enabled), GPU_FIELD(draw_to_display),
    GPU_FIELD(texture_disable), GPU_FIELD(texture_window_value), GPU_FIELD(set_mask_bit),
    GPU_FIELD(check_mask_bit), GPU_FIELD(interlace_field), GPU_FIELD(reverse_flag),
    GPU_FIELD(draw_area_left), GPU_FIELD(draw_area_top), GPU_FIELD(draw_area_right),
    GPU_FIELD(draw_area_bottom), GPU_FIELD(draw_offset_x), GPU_FIELD(draw_offset_y),
    GPU_FIELD(hres1), GPU_FIELD(hres2), GPU_FIELD(vres), GPU_FIELD(video_mode),
    GPU_FIELD(display_depth), GPU_FIELD(vertical_interlace), GPU_FIELD(display_disabled),
    GPU_FIELD(irq1_flag), GPU_FIELD(dma_direction), GPU_FIELD(lcf), GPU_FIELD(display_area_x),
    GPU_FIELD(display_area_y), GPU_FIELD(h_display_x1), GPU_FIELD(h_display_x2),
    GPU_FIELD(v_display_y1), GPU_FIELD(v_display_y2), GPU_FIELD(gpuread_latch),
    GPU_FIELD(gp0_state),
    Field{"gp0_cmd_buf", uint16_t(offsetof(GpuState, gp0_cmd_buf)), 4, 16},
    GPU_FIELD(gp0_words_collected), GPU_FIELD(gp0_words_needed),
    GPU_FIELD(gp0_next_source_addr), GPU_FIELD(gp0_cmd_source_addr),
    GPU_FIELD(polyline_color), GPU_FIELD(polyline_prev_x), GPU_FIELD(polyline_prev_y),
    GPU_FIELD(polyline_prev_c), GPU_FIELD(polyline_semi_trans), GPU_FIELD(polyline_has_prev),
    GPU_FIELD(vram_write_x), GPU_FIELD(vram_write_y), GPU_FIELD(vram_write_w),
    GPU_FIELD(vram_write_h), GPU_FIELD(vram_write_col), GPU_FIELD(vram_write_row),
    GPU_FIELD(vram_write_remaining), GPU_FIELD(vram_read_active),
    GPU_FIELD(vram_read_x), GPU_FIELD(vram_read_y), GPU_FIELD(vram_read_w),
    GPU_FIELD(vram_read_h), GPU_FIELD(vram_read_col), GPU_FIELD(vram_read_row),
    GPU_FIELD(display24_upload_right), GPU_FIELD(display24_settle_frames),
    GPU_FIELD(display24_height),
};
#undef GPU_FIELD

constexpr uint32_t blob_bytes() {
    uint32_t n = 0;
    for (const Field& f : FIELDS) n += uint32_t(f.width) * f.count;
    return n;
}
// Stops the build when an added, removed or resized field changes the total. Swapping two fields
// of equal width keeps the sum and isn't caught.
static_assert(blob_bytes() == GPU_STATE_SIZE, "the field table makes the 288-byte blob");

// The text dump leaves out the three 24-bit display fields at the end of the list.
constexpr size_t DUMPED_FIELDS = sizeof FIELDS / sizeof FIELDS[0] - 3;

// Returns the raw bits widened to 32, so 16-bit fields are zero-extended and a signed -1 comes
// back as 0xFFFFFFFF. Copying with memcpy avoids reading the struct through a pointer of the wrong
// type.
uint32_t element_get(const GpuState& s, const Field& f, int i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s) + f.offset + size_t(i) * f.width;
    if (f.width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void element_set(GpuState& s, const Field& f, int i, uint32_t v) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&s) + f.offset + size_t(i) * f.width;
    if (f.width == 2) {
        // Only the low 16 bits are kept; read_blob never supplies more for a two-byte field.
        uint16_t h = uint16_t(v);
        std::memcpy(p, &h, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Writes every field little-endian at the cursor; 0 as soon as one would pass the end.
int32_t write_blob(const GpuState& s, GpuStateCursor* c) {
    for (const Field& f : FIELDS) {
        for (int i = 0; i < f.count; i++) {
            // With a null cursor the loop skips the bytes but still adds the widths, which is how
            // gpu_state_size gets its answer.
            if (c->pos != nullptr) {
                // Room is checked for each element, so a failed write leaves the earlier elements
                // in the buffer.
                if (c->end - c->pos < f.width) return 0;
                uint32_t v = element_get(s, f, i);
                // Shifting out the low byte first fixes the order on any host: 0x00000C00 is
                // stored as 00 0C 00 00.
                for (int b = 0; b < f.width; b++) *c->pos++ = uint8_t(v >> (8 * b));
            }
            c->count += f.width;
        }
    }
    return 1;
}

// Reads every field into s; false when the buffer ends first.
bool read_blob(GpuState& s, const uint8_t* pos, const uint8_t* end) {
    for (const Field& f : FIELDS) {
        for (int i = 0; i < f.count; i++) {
            // Tested before any byte of the element is read. On failure s is already partly
            // filled, so callers must discard it.
            if (end - pos < f.width) return false;
            uint32_t v = 0;
            for (int b = 0; b < f.width; b++) v |= uint32_t(*pos++) << (8 * b);
            element_set(s, f, i, v);
        }
    }
    return true;
}

// Longest GP0 command in words; the command buffer holds 16.
constexpr int32_t MAX_COMMAND_WORDS = 12;

bool flag(uint32_t v) { return v <= 1; }

// Why a read-back state cannot be made live, or null when it can. Every field that a later
// step uses as an index, a count or a selector is held to the values the GPU itself produces.
const char* check_state(const GpuState& s) {
    const uint32_t flags[] = {s.texpage_y, s.dither_enabled, s.draw_to_display, s.texture_disable,
                              s.set_mask_bit, s.check_mask_bit, s.interlace_field, s.reverse_flag,
                              s.hres2, s.vres, s.display_depth, s.vertical_interlace,
                              s.display_disabled, s.irq1_flag, s.lcf, s.polyline_semi_trans,
                              s.vram_read_active};
    for (uint32_t v : flags)
        if (!flag(v)) return "a flag field is not 0 or 1";
    if (s.texpage_x > 15 || s.semi_transparency > 3 || s.texpage_colors > 3)
        return "draw mode out of range";
    if (s.texture_window_value > 0xFFFFF) return "texture window out of range";
    // Horizontal and vertical edges share one 10-bit range, 0 to 1023.
    const int32_t area[] = {s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom};
    for (int32_t v : area)
        if (v < 0 || v > 1023) return "drawing area out of range";
    // This is the span of an 11-bit signed number, as the E5 command carries it.
    if (s.draw_offset_x < -1024 || s.draw_offset_x > 1023 || s.draw_offset_y < -1024 ||
        s.draw_offset_y > 1023)
        return "drawing offset out of range";
    if (s.video_mode > 1) return "video mode out of range";
    if (s.hres1 > 3 || s.dma_direction > 3) return "display mode out of range";
    if (s.display_area_x >= 1024 || s.display_area_y >= 512) return "display area out of range";
    if (s.h_display_x1 > 0xFFF || s.h_display_x2 > 0xFFF || s.v_display_y1 > 0x3FF ||
        s.v_display_y2 > 0x3FF)
        return "display range out of range";
    if (s.gp0_state > GP0_POLYLINE_SHADED) return "GP0 intake state out of range";
    if (s.gp0_words_collected < 0 || s.gp0_words_collected > MAX_COMMAND_WORDS ||
        s.gp0_words_needed > uint32_t(MAX_COMMAND_WORDS))
        return "GP0 word counts out of range";
    // While collecting, the first word must be present and at least one must still be missing, and
    // the needed count must match the opcode. For 0x2C that means 9 needed and 1 to 8 collected.
    // Polyline opcodes have length -1 and so can't match.
    if (s.gp0_state == GP0_COLLECTING) {
        int32_t length = gpu_command_length(uint8_t(s.gp0_cmd_buf[0] >> 24));
        if (s.gp0_words_collected < 1 || uint32_t(s.gp0_words_collected) >= s.gp0_words_needed ||
            length != int32_t(s.gp0_words_needed))
            return "GP0 word counts do not fit the command being collected";
    }
    // The flat polyline state allows phases 0 to 2; the other states allow 3 as well.
    if (s.polyline_has_prev > (s.gp0_state == GP0_POLYLINE_FLAT ? 2u : 3u))
        return "polyline phase out of range";
    // These limits hold even with no transfer running, so stale rectangles must fit too. Zero
    // sizes pass here and are refused below only for an active transfer.
    if (s.vram_write_x >= 1024 || s.vram_write_y >= 512 || s.vram_write_w > 1024 ||
        s.vram_write_h > 512 || s.vram_read_x >= 1024 || s.vram_read_y >= 512 ||
        s.vram_read_w > 1024 || s.vram_read_h > 512)
        return "transfer rectangle out of range";
    // A data word carries two pixels, and an odd count is rounded up: a 3 by 3 rectangle has 9
    // pixels, so at most 5 words may remain.
    if (s.gp0_state == GP0_VRAM_WRITE &&
        (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
         s.vram_write_row >= s.vram_write_h || s.vram_write_remaining == 0 ||
         s.vram_write_remaining > (uint32_t(s.vram_write_w) * s.vram_write_h + 1) / 2))
        return "CPU-to-VRAM position outside its rectangle";
    if (s.vram_read_active &&
        (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
         s.vram_read_row >= s.vram_read_h))
        return "VRAM-to-CPU position outside its rectangle";
    if (s.display24_upload_right > 1024 || s.display24_settle_frames < 0 ||
        s.display24_settle_frames > 3 || s.display24_height > 0x3FF)
        return "24-bit display tracking out of range";
    return nullptr;
}

// Points at string literals, so it needs no freeing and stays valid after the call that set it.
const char* last_error = "";

// Reads and checks a blob into s (a copy of the live state); false with last_error set.
bool parse(const uint8_t* buffer, uint32_t size, GpuState& s) {
    if (buffer == nullptr) {
        last_error = "no buffer";
        return false;
    }
    // Demands the exact size, so trailing bytes are refused as well as missing ones.
    if (size != gpu_state_size()) {
        last_error = "the blob is not 288 bytes";
        return false;
    }
    if (!read_blob(s, buffer, buffer + size)) {
        last_error = "the blob ends early";
        return false;
    }
    // check_state gives null on success; the pointer is replaced below so that gpu_state_error
    // doesn't hand out null.
    last_error = check_state(s);
    if (last_error != nullptr) return false;
    last_error = "";
    return true;
}

// The render-pass checkpoint: the blob and the values kept beside it.
struct Checkpoint {
    uint8_t blob[1024];
    uint32_t size;   // 0: none held
    uint32_t gpustat_reads;
};
Checkpoint checkpoint;

}  // namespace

uint32_t gpu_state_size() {
    GpuStateCursor c{nullptr, nullptr, 0};
    write_blob(gpu, &c);
    return c.count;
}

uint32_t gpu_state_size2() { return gpu_state_size(); }

void gpu_state_save(uint8_t* buffer) { gpu_state_save_checked(buffer); }

int32_t gpu_state_save_checked(uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    // The end comes from the blob size, not from the caller, so the buffer must have room for
    // gpu_state_size() bytes.
    GpuStateCursor c{buffer, buffer + gpu_state_size(), 0};
    return write_blob(gpu, &c);
}

int32_t gpu_state_check(const uint8_t* buffer, uint32_t size) {
    // Parses into a scratch copy that is then dropped. The live state stays as it was, but
    // last_error is updated.
    GpuState s = gpu;
    return parse(buffer, size, s) ? 1 : 0;
}

int32_t gpu_state_load(const uint8_t* buffer, uint32_t size) {
    GpuState s = gpu;
    if (!parse(buffer, size, s)) {
        std::fprintf(stderr, "tanvelisk: GPU state refused: %s\n", last_error);
        return 0;
    }
    // Must come before the calls below, which read their arguments from the live state.
    gpu = s;
    set_video_standard(gpu.video_mode != 0);
    gpu_analysis_reset();
    renderer_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right,
                           gpu.draw_area_bottom);
    renderer_set_dither(int(gpu.dither_enabled));
    // Passes 1 when the loaded state stopped partway through a CPU-to-VRAM upload.
    renderer_hd_upload(gpu.gp0_state == GP0_VRAM_WRITE ? 1 : 0);
    ws_push_view();
    return 1;
}

const char* gpu_state_error() { return last_error; }

// Returns 1 even when the text was cut short; 0 means there was no buffer or less than two bytes
// of room.
int32_t gpu_state_dump_text(char* text, uint32_t capacity) {
    if (text == nullptr || capacity < 2) return 0;
    size_t pos = 0;
    text[0] = '\0';
    // Appends one formatted piece; false when the text is full (cut at the capacity) or broken.
    auto append = [&](int n) {
        if (n < 0) {
            text[0] = '\0';
            return false;
        }
        // snprintf returns the length it wanted, without the terminator. With capacity 16 and pos
        // 10, a piece of 6 doesn't fit, because the terminator needs the last byte; pos then stops
        // at 15.
        if (pos + size_t(n) >= capacity) {
            pos = capacity - 1;
            return false;
        }
        pos += size_t(n);
        return true;
    };
    for (size_t k = 0; k < DUMPED_FIELDS; k++) {
        const Field& f = FIELDS[k];
        for (int i = 0; i < f.count; i++) {
            uint32_t v = element_get(gpu, f, i);
            // Array elements get their index and eight padded digits, as in " gp0_cmd_buf3
            // 0000001f"; single fields are unpadded, as in " hres1 1".
            int n = f.count > 1
                        ? std::snprintf(text + pos, capacity - pos, " %s%d %08x", f.name, i, v)
                        : std::snprintf(text + pos, capacity - pos, " %s %llx", f.name,
                                        static_cast<unsigned long long>(v));
            if (!append(n)) return 1;
        }
    }
    append(std::snprintf(text + pos, capacity - pos, "\n"));
    return 1;
}

int32_t gpu_checkpoint_save() {
    uint32_t size = gpu_state_size();
    if (size > 512) return 0;
    GpuStateCursor c{checkpoint.blob, checkpoint.blob + size, 0};
    if (!write_blob(gpu, &c)) return 0;
    // Set only after a complete write, since a non-zero size is what marks the checkpoint as held.
    // A later save replaces an earlier one.
    checkpoint.size = size;
    // The poll count is not a blob field, so it is kept alongside; the VBlank and analysis modules
    // hold their own copies.
    checkpoint.gpustat_reads = gpustat_read_count;
    gpu_vblank_checkpoint_save();
    gpu_analysis_checkpoint_save();
    return 1;
}

int32_t gpu_checkpoint_restore() {
    if (checkpoint.size == 0) return 0;
    GpuState s = gpu;
    // The checkpoint passes the same checks as an outside blob. If refused, nothing live has
    // changed and the checkpoint stays held.
    if (!parse(checkpoint.blob, checkpoint.size, s)) return 0;
    gpu = s;
    gpustat_read_count = checkpoint.gpustat_reads;
    gpu_vblank_checkpoint_restore();
    gpu_analysis_checkpoint_restore();
    renderer_set_texture_window(gpu.texture_window_value);
    renderer_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right,
                           gpu.draw_area_bottom);
    renderer_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
    renderer_set_mask_bits(int(gpu.set_mask_bit), int(gpu.check_mask_bit));
    renderer_set_dither(int(gpu.dither_enabled));
    ws_push_view();
    // Uses up the checkpoint, so another restore needs a new save first.
    checkpoint.size = 0;
    return 1;
}

uint64_t gpu_state_digest() {
    constexpr uint64_t BASIS = 0x14650FB0739D0383ull;
    constexpr uint64_t PRIME = 0x100000001B3ull;
    uint8_t blob[512];
    uint32_t size = gpu_state_size();
    // Returns 0 instead of overrunning the local buffer if the blob outgrows it.
    if (size > sizeof blob) return 0;
    GpuStateCursor c{blob, blob + size, 0};
    if (!write_blob(gpu, &c)) return 0;
    uint64_t h = BASIS;
    for (uint32_t i = 0; i < size; i++) {
        // XOR before multiply is the FNV-1a order; swapping the two would change the digests. The
        // product wraps modulo 2^64, which is well defined for unsigned values.
        h ^= blob[i];
        h *= PRIME;
    }
    // Mixed in as one value, so equal registers with different poll counts still give different
    // digests.
    h ^= uint64_t(gpustat_read_count);
    return h * PRIME;
}

void gpu_state_blob_reset() {
    // Clearing the size is enough: restore tests it first and never reaches the old bytes or the
    // copies kept by other modules.
    checkpoint.size = 0;
    last_error = "";
}
