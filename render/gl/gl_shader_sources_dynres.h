// GLSL of the three dynamic-resolution step programs. One vertex stage draws a triangle over the
// viewport from the vertex index alone; every fragment stage fetches exact texels (no filtering).
#pragma once

inline const char* const kDynresVs = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each 1x pixel is the first texel of its block of the surface at scale u_s.
inline const char* const kDynresDecimateFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_s, 0); }
)";

// Each texel at scale u_s holds its 1x pixel.
inline const char* const kDynresUpscaleFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_s, 0); }
)";

// Nearest resample of each 1x pixel's block from scale u_old to u_new.
inline const char* const kDynresResampleFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(floor(gl_FragCoord.xy)) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";
