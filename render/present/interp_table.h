// Interpolation tables of guest objects: a caller names guest variables that describe moving
// things (matrices, vectors, angles, scalars) once per real frame; each is paired with its value
// in the previous frame, and values between the two frames are written back into guest memory
// or handed out for an in-between frame. Guest memory is read and written only through the mod
// runtime's guarded accessors, so suppressed writes stay suppressed.
#pragma once
#include <cstdint>

#include "render/present/gte_matrix_interp.h"

enum : uint8_t {
    INTERP_MATRIX = 1,        // GteMatrix layout: nine s16 at +0..+16, translation i32 at +20, +24, +28
    INTERP_TRANSLATION = 2,   // a matrix of which only the translation moves
    INTERP_VEC32 = 3,         // three i32 at +0, +4, +8
    INTERP_VEC16 = 4,         // three s16 at +0, +2, +4
    INTERP_ANGLES = 5,        // three s16 angles, 4,096 per turn
    INTERP_SCALAR = 6,        // one i32
    INTERP_ROTATION = 7,      // nine s16
};

struct InterpEntry {
    uint32_t address;
    int32_t value;       // discriminator: entries pair only when equal
    uint32_t sequence;   // position in its frame
    uint8_t type;
    GteMatrix matrix;    // types 1, 2, 7
    int32_t v[3];        // types 3..6 (6 uses v[0])
};

struct InterpLimits {
    double max_speed;   // per frame; not positive: unlimited
    double max_angle;   // radians; not positive: pi
};

struct InterpPairStats {
    uint32_t entries, pairs, rejected, unmatched, gap;
};

struct InterpTable;

InterpTable* interp_table_create(uint32_t n);
void interp_table_free(InterpTable* table);
void interp_table_clear(InterpTable* table);
void interp_table_begin_frame(InterpTable* table, uint32_t frame);
// 1, or 0 (bad type, no table, no frame begun, buffer full). Reads the payload now.
int32_t interp_table_capture(InterpTable* table, uint8_t type, uint32_t address, int32_t value);
// The pair count; limits may be null (both unlimited).
uint32_t interp_table_pair(InterpTable* table, const InterpLimits* limits, InterpPairStats* stats);
void interp_table_apply(InterpTable* table, double t);
// 1 interpolated, 0 current value (not paired), -1 no such entry in the current frame.
int32_t interp_table_query(InterpTable* table, uint8_t type, uint32_t address, double t, InterpEntry* out);
// Order: address, then type, then sequence; negative, 0 or positive.
int interp_entry_compare(const InterpEntry& a, const InterpEntry& b);
uint32_t interp_key_hash(uint32_t a, uint32_t b, uint32_t c);
InterpEntry interp_entry_lerp(const InterpEntry& previous, const InterpEntry& current, double t);
