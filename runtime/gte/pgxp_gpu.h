// What the GPU asks of precision geometry when it draws: whether geometry correction is on and
// the precise position and depth kept for a vertex word. Not built yet: correction is off and
// no vertex has a precise position. The lookups answer through `pgxp_seam`, whose power-on
// entries are empty (nothing found); nothing in the program sets them, tests install fakes.
#pragma once
#include <cstdint>

bool geometry_correction_enabled();
// 2 when a precise position exists for the vertex word read from address (decoded x, y given).
int32_t pgxp_vertex_available(uint32_t address, uint32_t word, int32_t x, int32_t y);
void pgxp_count_rect(int32_t bypassed);   // a textured quad drawn as triangles (1) or as a rectangle (0)
// Non-zero when a precise record exists for the word at address: x and y in 16.16, depth z.
int32_t pgxp_lookup_vertex(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
// Non-zero when a precise position was resolved for the word (address 0xFFFFFFFF: none).
int32_t pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px,
                               int32_t* py, int32_t* z);
void pgxp_count_triangle(int32_t precise_vertices);
// One triangle drawn with geometry correction, for the precision diagnostics' triangle ring.
struct PgxpTriRecord {
    uint32_t frame;
    uint32_t source;      // guest address of the command
    uint8_t opcode;
    int32_t x[3], y[3];   // 16.16, with the drawing offset
};
void pgxp_tri_ring_push(const PgxpTriRecord& r);
// Non-zero when a float projected vertex (x, y, z, w) was recorded for the word at address.
int32_t pgxp_lookup_float_vertex(uint32_t address, uint32_t word, float* out4);

struct PgxpSeamAnswers {
    bool geometry_correction;
    bool float_projection;        // pgxp_float_projection: float projected vertices are recorded
    int32_t (*lookup_vertex)(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
    int32_t (*vertex_for_packet)(uint32_t address, uint32_t word, int32_t x, int32_t y,
                                 int32_t* px, int32_t* py, int32_t* z);
    int32_t (*lookup_float_vertex)(uint32_t address, uint32_t word, float* out4);
    void (*tri_ring_push)(const PgxpTriRecord& r);
};
extern PgxpSeamAnswers pgxp_seam;
void pgxp_seam_reset();   // correction off, no lookups

// The GPU's correction switches turn precision tracking and float-projection recording on and
// off through these. Not built yet: the engine stays off; the last request is only remembered.
void pgxp_enable(int32_t on);
int32_t pgxp_enable_requested();             // the last pgxp_enable value (0 at start)
void pgxp_set_float_projection(int32_t on);
int32_t pgxp_float_projection_requested();   // the last pgxp_set_float_projection value
