// An independent model of the geometry coprocessor for the tests: the registers unpacked into
// named fields and every command written out from the hardware formulas in 128-bit arithmetic,
// with the 44-bit accumulator checked after each addition. Nothing here calls the runtime's GTE.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

struct GteModel {
    // data registers
    int16_t v[3][3];      // [vector][x, y, z]
    uint8_t rgbc[4];      // R, G, B, CODE
    uint16_t otz;
    int16_t ir[4];        // IR0..IR3
    int16_t sx[3], sy[3]; // screen FIFO
    uint16_t sz[4];
    uint8_t rgb[3][4];    // colour FIFO RGB0..RGB2
    uint32_t res1;
    int32_t mac[4];
    uint32_t lzcs;
    // control registers
    int16_t rt[3][3], llm[3][3], lcm[3][3];
    int32_t tr[3], bk[3], fc[3];
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    uint32_t flag;
};

void gte_model_load(GteModel& m, const uint32_t data[32], const uint32_t ctrl[32]);
// The register words MFC2/CFC2 would read for the model's state.
void gte_model_store(const GteModel& m, uint32_t data[32], uint32_t ctrl[32]);
// Runs one defined command (command word as given to COP2). Returns false for undefined codes.
bool gte_model_run(GteModel& m, uint32_t command);
// The console's reciprocal-table division of the perspective transform.
uint32_t gte_model_divide(uint32_t h, uint32_t sz3, bool* overflow);
