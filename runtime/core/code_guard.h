// Code-integrity guards: whether a guest PC may run translated (native) code or must run in the
// interpreter because the guest code it was translated from is no longer in RAM unchanged.
//   kernel bless: a kernel function copied from ROM runs natively once its RAM bytes equal ROM;
//   text guard:   the game executable's text runs natively while RAM still equals its image;
//   signatures:   the static game dispatch checks the byte ranges a function was compiled from.
#pragma once
#include <cstdint>

#include "runtime/core/dispatch.h"

// ---- Kernel bless ----
struct KernelBlessStats {
    uint32_t label_count;
    uint32_t clean_marks;
    uint32_t mismatch_marks;
    uint64_t native_hits;
    uint64_t verifications;
    uint64_t mismatches;
    uint64_t invalidations;
    uint32_t patch_range_count;
    uint64_t patch_skips;
};

int kernel_bless_check(uint32_t pc);                        // 1: the kernel function labelled at pc may run natively
void kernel_bless_invalidate(uint32_t address, uint32_t length);   // clears every mark when the range meets the window
void kernel_bless_stats(KernelBlessStats* out);
int kernel_patch_range_end_match(uint32_t address);         // 1 when address ends a patch range
// Compares ram[x] with rom[rom_off + x - window_start] for x in [start, end), skipping the patch
// ranges (each skip counted in *skips when given); 1 on a difference, 0 when equal.
int kernel_bless_verify_range(const GuestRange* ranges, uint32_t count, const uint8_t* ram,
                              const uint8_t* rom, uint32_t window_start, uint32_t rom_off,
                              uint32_t start, uint32_t end, uint64_t* skips);
// Back to "not set up": the next check sets the bless up again from the active BIOS backend.
void kernel_bless_reset();

// ---- Text guard ----
// Physical bounds of the game's translated text, set by start-up from the executable
// (defaults 0x98000 and 0x10000; PSX_OVERLAY_REGION_FLOOR overrides the floor).
extern uint32_t overlay_region_floor;
extern uint32_t text_image_lo;

struct TextMismatchRecord {
    uint32_t start;       // signature row start
    uint32_t length;      // signature row length
    uint32_t address;     // first differing byte
    uint8_t live;         // RAM byte there
    uint8_t reference;    // image byte there
};

void text_guard_set_image(uint32_t start, const uint8_t* data, uint32_t size);   // keeps a copy
bool text_guard_armed();                                   // an image is present
int text_native_allowed(uint32_t pc);                      // 1: native text code may run at pc
int text_addr_needs_interp(uint32_t address);              // 1: code at address must be interpreted
int code_signature_matches(const CodeSignature* signatures, uint32_t count);
int code_signature_matches_alt(const CodeSignature* signatures, uint32_t count);
void text_image_host_write(uint32_t address, const uint8_t* bytes, uint32_t length);
void text_exact_mismatch_stats(uint64_t* count, TextMismatchRecord* last);
uint64_t text_native_blocked();                            // refusals
uint32_t text_diverged_pages();
uint32_t text_modified_bitmap_word(uint32_t i);            // 0 for i >= 64
uint32_t text_diverged_bitmap_word(uint32_t i);            // 0 for i >= 64
void text_modified_rescan();                               // text-modified bits from RAM vs image

// Power-on state of every guard (image dropped, bounds at their defaults, bless not set up).
void code_guard_reset();

// ---- Used by the page tracking ----
void kernel_bless_note_store(uint32_t offset);   // CPU store below 0x10000: clear the marks holding it
void kernel_bless_clear_marks();                 // clear every mark without counting (state loads)
void text_guard_clear_bitmaps();                 // clear both text bitmaps and the divergence count
