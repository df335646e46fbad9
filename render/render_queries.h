// The renderer's answers to what the GPU and the save states ask of it (RenderQueries in
// runtime/gpu/backend.h, HdResidencyHooks in runtime/savestate/hd_residency.h), and the call that
// hands them over. Start-up makes it before the machine powers on; a test whose GPU or save states
// must reach the renderer makes it too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/backend.h"   // ProjectedVertex, TexcorrRecord

void render_queries_install();

int gl_backend_ready();   // context up, no HD-texture or CPU-authoritative dual mode
int gl_wants_precise_depth();
int gl_native_wide_active();
void projected_oversize(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                        int perspective);
void framegen_note_huge_triangle(int huge);
void framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y);
int select_texture_bank(int bank);   // 0 deselects; 0 when refused
// 1 with a new heap blob (the caller frees it with free) when a pack is active, else 0.
int texpack_save_tracking(uint8_t** out_data, size_t* out_len);
// 1 when the blob belongs to the active pack and the current VRAM, and the tracking was restored.
int texpack_load_tracking(const uint8_t* data, size_t len);
