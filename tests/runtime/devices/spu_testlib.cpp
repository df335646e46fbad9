/*
 * Drives the SPU as a guest program would: register values go through spu_reg_write, sample data
 * through the FIFO or DMA path, and time moves by setting psx_cycle_count and then calling
 * spu_run_to_now. All of it acts on global emulator state, so a test starts with spu_test_reset.
 * Finished frames wait in the output queue until spu_pull_all takes them.
 */
#include "spu_testlib.h"

#include <cstddef>

#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"

void spu_test_reset() {
    scheduler_reset();
    irq_reset();
    spu_sample_set_callback(nullptr);
    spu_set_batch_callback(nullptr);
    audio_stats_reset();
    spu_reset();
    psx_cycle_count = 0;
    deferred_cycles = 0;
    spu_run_to_now();   // anchors at 0
}

void spu_test_at(uint64_t cycle) {
    psx_cycle_count = cycle;
    deferred_cycles = 0;
}

void spu_test_advance_frames(uint32_t n) {
    // Widened before the multiply so that a large n cannot wrap at 32 bits. From cycle 100, 3
    // frames lead to cycle 2404.
    spu_test_at(psx_cycle_count + uint64_t(n) * SPU_CYCLES_PER_SAMPLE);
    spu_run_to_now();
}

void spu_w(uint32_t offset, uint16_t value) { spu_reg_write(SPU_BASE + offset, value); }
uint16_t spu_r(uint32_t offset) { return uint16_t(spu_reg_read(SPU_BASE + offset)); }
void spu_voice_w(uint32_t voice, uint32_t reg, uint16_t value) { spu_w(voice * 16 + reg * 2, value); }

void spu_key_on(uint32_t mask) {
    // A half with no bits is not written: mask 0x10002 writes 2 to 0x188 and 1 to 0x18A, and mask
    // 0 writes nothing.
    if (mask & 0xFFFF) spu_w(0x188, uint16_t(mask));
    if (mask >> 16) spu_w(0x18A, uint16_t(mask >> 16));
}

void spu_key_off(uint32_t mask) {
    if (mask & 0xFFFF) spu_w(0x18C, uint16_t(mask));
    if (mask >> 16) spu_w(0x18E, uint16_t(mask >> 16));
}

std::vector<AudioFrame> spu_pull_all() {
    std::vector<AudioFrame> out(static_cast<size_t>(spu_output_queued()));
    out.resize(size_t(spu_output_pull(out.data(), int32_t(out.size()))));
    return out;
}

std::vector<uint8_t> adpcm_block(uint8_t header, uint8_t flags, const int8_t nibbles[28]) {
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    // Even indexes take the low nibble, odd ones the high: 7 then -8 give 0x87 in byte 2. The mask
    // drops the sign bits of negative values.
    for (int i = 0; i < 28; ++i) b[2 + i / 2] |= uint8_t((nibbles[i] & 0xF) << ((i & 1) * 4));
    return b;
}

std::vector<uint8_t> adpcm_block_fill(uint8_t header, uint8_t flags, int8_t nibble) {
    int8_t n[28];
    for (int8_t& x : n) x = nibble;
    return adpcm_block(header, flags, n);
}

void upload_fifo(uint32_t addr, const std::vector<uint8_t>& bytes) {
    spu_w(0x1A6, uint16_t(addr / 8));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) spu_w(0x1A8, uint16_t(bytes[i] | bytes[i + 1] << 8));
}

void upload_dma(uint32_t addr, const std::vector<uint8_t>& bytes) {
    spu_w(0x1A6, uint16_t(addr / 8));
    // Only whole words are sent; one to three trailing bytes would be dropped. ADPCM blocks are 16
    // bytes, so they go through complete.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        spu_dma_write_word(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                           uint32_t(bytes[i + 3]) << 24);
    }
}
