// Per-part CRC-32 fingerprints of the machine, so that two runs that should be identical can be
// compared frame by frame and a difference named ("ram", "sioP", ...). Emulation thread only.
// The device blobs are produced into scratch buffers kept between calls, so a digest allocates
// nothing once the buffers have grown to the blobs' sizes.
#pragma once
#include <cstdint>

struct CpuContext;

struct RbCoreDigest {
    uint32_t cpu, clk, tim, ram, dirty, title, total;
};

struct RbSioDigest {
    uint32_t regs, pads, cards, timing, tail;   // sioR, sioP, sioM, sioT and the 32-byte tail
};

// cpu_copy is a copy of the CPU context (the self-check zeroes its pc first).
void rb_digest_core(const CpuContext* cpu_copy, RbCoreDigest* out);
uint32_t rb_digest_core_total(const CpuContext* cpu_copy);
uint32_t rb_digest_av();     // GPU blob (display-timing words zeroed) and VRAM
uint32_t rb_digest_spu();    // SPU blob CRC and SPU RAM (left out with PSX_RB_SPU_DIG_REGS_ONLY=1)
uint32_t rb_digest_aux();    // SPU digest and MDEC blob CRC
uint32_t rb_digest_cd();
uint32_t rb_digest_spad();
uint32_t rb_digest_dma();
void rb_digest_sio(RbSioDigest* out);   // all zero when the blob's layout is inconsistent
uint32_t rb_digest_sio_whole();         // SIO blob up to the end of its timing part
uint32_t rb_digest_spu_blob();
uint32_t rb_digest_mdec_blob();
uint32_t rb_digest_device();            // aux, cd, spad, dma and the SIO digest
uint32_t rb_digest_core_cd(const CpuContext* cpu_copy);

// Every part digest of one moment, as the self-check records it per frame.
struct RbFrameDigest {
    RbCoreDigest core;
    uint32_t av, aux, cd, spad, dma;
    RbSioDigest sio;
};
void rb_digest_frame(const CpuContext* cpu_copy, RbFrameDigest* out);
// The part names that differ between a and b (cpu, clk, tim, ram, dirty, av, aux, cd, spad, dma,
// sioR, sioP, sioM, sioT; not title, total or the SIO tail), comma-separated into out[128];
// true when any differ.
bool rb_digest_frame_diff(const RbFrameDigest& a, const RbFrameDigest& b, char out[128]);

// Frees the scratch buffers and forgets the read switch (tests).
void rb_digest_reset();
