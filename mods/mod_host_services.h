// Heavier services for plug-in code: calling a guest function, copying blocks into guest RAM,
// the SPU's sound RAM and VRAM, replacement sound voices and CD-ROM DMA blocks. Every service
// that changes the guest does nothing (0 or false) while mods_guard_active holds. Every address
// and length a plug-in passes is checked against the memory it names before anything is written.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/devices/spu.h"   // SpuReplaceParams

// Runs guest code from func_pc with a0..a3 until it returns to return_pc; the result is v0. The
// CPU registers, pc, hi and lo are restored; memory, COP0 and GTE changes stay.
uint32_t mod_host_guest_call(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                             uint32_t a2, uint32_t a3);
// The same within a budget of guest cycles: a call that ends within it costs no guest time; one
// that does not is stopped there with timed_out = 1. elapsed: the cycles the call ran.
uint32_t mod_guest_call_budgeted(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                                 uint32_t a2, uint32_t a3, uint64_t budget, uint32_t* timed_out, uint64_t* elapsed);
uint32_t mod_host_guest_call_budget(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint64_t budget, uint32_t* timed_out);

// A block landing in RAM as a CD-ROM DMA transfer would (the DMA's result; 0 under the guard).
int mod_host_cdrom_inject(uint32_t addr, const uint8_t* data, uint32_t len, int32_t lba);
// Host writes of len bytes to guest RAM: bytes up to a word boundary, words, then the tail bytes.
bool mod_host_ram_write(uint32_t addr, const uint8_t* data, uint32_t len);

// Replacement sound voices.
bool mod_host_spu_sample_register(uint32_t slot, const uint8_t* data, uint32_t len);
bool mod_host_spu_bind(uint32_t voice, uint32_t slot);
bool mod_host_spu_key_on(uint32_t voice, uint32_t slot, const SpuReplaceParams* params, uint32_t loop_mode);
void mod_host_spu_key_off(uint32_t voice_mask);
bool mod_host_spu_set_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t mod_host_spu_active_mask();   // not guarded: only reads
// Copies len bytes of guest RAM to sound RAM at spu_addr through the SPU's DMA write port;
// stop_after leaves the transfer mode off afterwards.
bool mod_host_spu_ram_upload(uint32_t spu_addr, uint32_t guest_addr, uint32_t len, bool stop_after);
// Uploads a w x h rectangle of 16-bit pixels from guest RAM to VRAM through the GPU's ports.
bool mod_host_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t guest_addr);
