// Post-processing presets: a small line language whose first line is "pfx 1", describing up to
// 16 full-screen passes (shader body, sampled inputs, target scale, format and filter, uniforms,
// reuse on generated frames, and for the last pass how it blends onto the window). The parser,
// the resolvers that supply shader bodies (built-in ones, or files inside the preset's folder),
// and the built-in presets "bloom", "fxaa" and "fxaa_hq". Plain code, no GL.
#pragma once
#include <cstdint>

constexpr int PFX_MAX_PASSES = 16;
constexpr int PFX_MAX_INPUTS = 4;
constexpr int PFX_MAX_UNIFORMS = 8;
constexpr int PFX_MAX_FILE = 1048576;   // bytes of a preset or shader file

// Input sources besides an earlier pass's index (0..15).
enum : int32_t { PFX_SOURCE = -1, PFX_MASK = -2, PFX_SOURCE_DOWN = -3 };

struct PostPassInput {
    char sampler[32];   // the GLSL sampler name
    int32_t source;     // PFX_SOURCE, PFX_MASK, PFX_SOURCE_DOWN or an earlier pass
};

struct PostPassUniform {
    char name[32];
    int32_t count;      // 1..4
    float values[4];
};

struct PostPresetPass {
    char name[32];
    char* shader;       // owned fragment-shader body (malloc), null until a shader line
    float scale;        // (0, 4]
    int32_t format;     // 0 rgba8, 1 rgba16f
    int32_t filter;     // 0 linear, 1 nearest
    int32_t generated;  // 0 run, 1 reuse the last real frame's output
    int32_t blend;      // 0 replace, 1 screen (last pass only)
    int32_t input_count, uniform_count;
    PostPassInput inputs[PFX_MAX_INPUTS];
    PostPassUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PostPreset {
    char name[32];      // file path or built-in name, cut to 31 characters
    int32_t pass_count;
    int32_t reads_mask; // some input names "mask"
    PostPresetPass passes[PFX_MAX_PASSES];
};

// Supplies a shader body for a shader line's argument: an owned text (malloc), or null after
// writing a message into msg.
using ShaderResolver = char* (*)(const char* arg, const char* dir, char* msg, int msg_len);

// Parses text into out (cleared first). 1 on success; 0 with the message written and out left
// without passes or shader bodies. A null resolver means pfx_builtin_shader.
int pfx_parse(const char* text, const char* name, ShaderResolver resolver, const char* dir, PostPreset* out,
              char* msg, int msg_len);
// Resolver of built-in presets: "builtin:<fxaa|bloom_bright|blur|bloom_composite>".
char* pfx_builtin_shader(const char* arg, const char* dir, char* msg, int msg_len);
// Resolver of user presets: built-in names, or a file inside the preset's folder (no absolute
// path, no ".." component), read with pfx_read_file.
char* pfx_file_shader(const char* arg, const char* dir, char* msg, int msg_len);
// The whole file plus a terminating NUL (malloc); null with a message when it cannot be opened,
// is larger than PFX_MAX_FILE or memory runs out.
char* pfx_read_file(const char* path, char* msg, int msg_len);
// Reads and parses the preset file at path; shader files resolve against its folder.
int pfx_load_file(const char* path, PostPreset* out, char* msg, int msg_len);
// Frees every pass's shader body and sets the pass count to 0.
void pfx_free(PostPreset* preset);
// Parses the built-in preset "bloom", "fxaa" or "fxaa_hq" into out.
int pfx_load_builtin(const char* name, PostPreset* out, char* msg, int msg_len);
const char* pfx_builtin_preset_text(const char* name);   // null for an unknown name
const char* pfx_builtin_shader_text(const char* name);   // by bare name, null when unknown
// Stores count (at most 4) values in every uniform of that name; returns how many changed.
int pfx_set_uniform(PostPreset* preset, const char* name, int count, const float* values);
