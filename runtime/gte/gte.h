// Geometry coprocessor (GTE, COP2): register moves and the command entry. The 32 data and
// 32 control registers live in the CpuContext (gte_data, gte_ctrl).
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// GTE data register numbers (MFC2/MTC2, LWC2/SWC2).
enum : uint32_t {
    GTE_VXY0 = 0, GTE_VZ0 = 1, GTE_VXY1 = 2, GTE_VZ1 = 3, GTE_VXY2 = 4, GTE_VZ2 = 5,
    GTE_RGBC = 6, GTE_OTZ = 7, GTE_IR0 = 8, GTE_IR1 = 9, GTE_IR2 = 10, GTE_IR3 = 11,
    GTE_SXY0 = 12, GTE_SXY1 = 13, GTE_SXY2 = 14, GTE_SXYP = 15,
    GTE_SZ0 = 16, GTE_SZ1 = 17, GTE_SZ2 = 18, GTE_SZ3 = 19,
    GTE_RGB0 = 20, GTE_RGB1 = 21, GTE_RGB2 = 22, GTE_RES1 = 23,
    GTE_MAC0 = 24, GTE_MAC1 = 25, GTE_MAC2 = 26, GTE_MAC3 = 27,
    GTE_IRGB = 28, GTE_ORGB = 29, GTE_LZCS = 30, GTE_LZCR = 31,
};

// GTE control register numbers (CFC2/CTC2).
enum : uint32_t {
    GTE_RT11RT12 = 0, GTE_RT13RT21 = 1, GTE_RT22RT23 = 2, GTE_RT31RT32 = 3, GTE_RT33 = 4,
    GTE_TRX = 5, GTE_TRY = 6, GTE_TRZ = 7,
    GTE_L11L12 = 8, GTE_L13L21 = 9, GTE_L22L23 = 10, GTE_L31L32 = 11, GTE_L33 = 12,
    GTE_RBK = 13, GTE_GBK = 14, GTE_BBK = 15,
    GTE_LR1LR2 = 16, GTE_LR3LG1 = 17, GTE_LG2LG3 = 18, GTE_LB1LB2 = 19, GTE_LB3 = 20,
    GTE_RFC = 21, GTE_GFC = 22, GTE_BFC = 23,
    GTE_OFX = 24, GTE_OFY = 25, GTE_H = 26, GTE_DQA = 27, GTE_DQB = 28,
    GTE_ZSF3 = 29, GTE_ZSF4 = 30, GTE_FLAG = 31,
};

// COP2 command instruction (instruction AND 0x1FFFFFF): executes the command and charges its latency.
void gte_execute(CpuContext* cpu, uint32_t command);
// Executes one command; with a non-zero low byte of flags it books the command's latency and
// returns the cycle the GTE is free again, otherwise it returns the new FLAG and charges nothing.
uint64_t gte_command(CpuContext* cpu, uint32_t command, uint32_t flags);
// Called before every RTPS/RTPT while set (null: no hook, the plain path). A nonzero answer means
// it replaced the rotation and translation for this one command: control registers 0..7 are put
// back afterwards.
extern int32_t (*gte_rtp_hook)(CpuContext* cpu, uint32_t command);

uint32_t gte_read_data(CpuContext* cpu, uint8_t n);                  // MFC2 / SWC2; n >= 32 reads 0
uint32_t gte_read_control(CpuContext* cpu, uint8_t n);               // CFC2; n >= 32 reads 0
void     gte_write_data(CpuContext* cpu, uint8_t n, uint32_t value);    // MTC2 / LWC2; n >= 32 ignored
void     gte_write_control(CpuContext* cpu, uint8_t n, uint32_t value); // CTC2; n >= 32 ignored

// Re-derives every canonical register form (extensions, SXYP, IRGB/ORGB, LZCR).
void gte_normalize_registers(CpuContext* cpu);
// After a snapshot restored the CPU section: normalise and drop every precision record.
void gte_state_loaded(CpuContext* cpu);

// Bracket for shadow runs of native code: 1 if this call suspended, 0 if already suspended.
int  gte_enhancements_suspend();
void gte_enhancements_resume();
bool gte_enhancements_suspended();

// Diagnostics source of the GTE-state debug command: nothing to report.
int gte_state_stub();

// Command codes outside the defined set seen so far (the console runs them as no-ops).
uint64_t gte_undefined_command_count();

// Power-on state of the GTE's process-wide state (counters, suspension flag).
void gte_reset();
