// The GTE's arithmetic commands other than the perspective transform and NCLIP, on a working
// record. Each computes exactly what the console's coprocessor computes, FLAG bits included.
#pragma once
#include <cstdint>

#include "runtime/gte/gte_regs.h"

// Function codes (command AND 0x3F).
enum : uint32_t {
    GTE_CMD_RTPS = 0x01, GTE_CMD_NCLIP = 0x06, GTE_CMD_OP = 0x0C, GTE_CMD_DPCS = 0x10,
    GTE_CMD_INTPL = 0x11, GTE_CMD_MVMVA = 0x12, GTE_CMD_NCDS = 0x13, GTE_CMD_CDP = 0x14,
    GTE_CMD_NCDT = 0x16, GTE_CMD_NCCS = 0x1B, GTE_CMD_CC = 0x1C, GTE_CMD_NCS = 0x1E,
    GTE_CMD_NCT = 0x20, GTE_CMD_SQR = 0x28, GTE_CMD_DCPL = 0x29, GTE_CMD_DPCT = 0x2A,
    GTE_CMD_AVSZ3 = 0x2D, GTE_CMD_AVSZ4 = 0x2E, GTE_CMD_RTPT = 0x30, GTE_CMD_GPF = 0x3D,
    GTE_CMD_GPL = 0x3E, GTE_CMD_NCCT = 0x3F,
};

// Command word fields.
inline int  gte_cmd_shift(uint32_t command) { return (command & (1u << 19)) ? 12 : 0; }  // sf
inline bool gte_cmd_lm(uint32_t command) { return (command & (1u << 10)) != 0; }

// Runs one of the arithmetic commands (every defined code except RTPS, RTPT and NCLIP).
// Returns false, computing nothing, when the function code is not one of them.
bool gte_compute(GteRegs& r, uint32_t command);
