// The renderer's side of the runtime's seams: what the GPU asks of the OpenGL renderer and of
// frame generation (runtime/gpu/renderer_hooks.h), and texture replacement's VRAM binder and
// save-state residency (render/textures).
#pragma once

// Fills the runtime's tables with the renderer's implementations. Start-up calls it next to the
// other attach calls, before the GPU powers on; calling it again changes nothing.
void render_attach_runtime_hooks();
