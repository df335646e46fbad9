// A recorded GPU command stream: every drawing, state and VRAM-write call the GPU makes through
// the backend table, frame by frame, and its replay onto another backend. The demo ROM's frames
// are recorded through a table that forwards to the software rasterizer.
#pragma once
#include <cstdint>
#include <vector>

struct RenderBackendOps;

struct GpuCall {
    uint8_t slot;                   // RenderBackendOps slot number
    int32_t a[20];
    std::vector<uint16_t> pixels;   // upload only
};
using GpuFrame = std::vector<GpuCall>;

// Runs the demo ROM for `frames` host frames and returns the calls of each frame.
std::vector<GpuFrame> gpu_stream_record_demo(uint32_t frames);
// A fixed list covering every queued slot the demo does not use (textured and shaded
// primitives, lines, copies, pokes, mask bits, uploads), as a few frames.
std::vector<GpuFrame> gpu_stream_fixture_frames();
// Replays one frame; an upload's pixels are first stored into gpu_image (the GPU's own VRAM
// image), as the GPU does before it hands a finished transfer to the renderer.
void gpu_stream_replay(const GpuFrame& frame, const RenderBackendOps* ops, uint16_t* gpu_image);
