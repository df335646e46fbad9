/* The console's I/O registers as the demo game uses them, and small access helpers. */
#ifndef DEMO_HW_H
#define DEMO_HW_H
#include <stdint.h>

/* Volatile keeps each access in the program and in order, which polling loops and command
   sequences need. The macro's width is the width of the bus access. */
#define REG32(a) (*(volatile uint32_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG8(a)  (*(volatile uint8_t*)(a))

/* Interrupt controller */
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
/* These bits have the same place in I_STAT and I_MASK. Writing I_STAT clears the bits given as 0
   and leaves those given as 1, so I_STAT = ~IRQ_SIO0 acknowledges that one line alone. */
#define IRQ_VBLANK 0x001
#define IRQ_GPU    0x002
#define IRQ_CDROM  0x004
#define IRQ_DMA    0x008
#define IRQ_SIO0   0x080

/* DMA: channel n registers at 0x1F801080 + 16n */
#define DMA_MADR(n) REG32(0x1F801080 + 16 * (n))
#define DMA_BCR(n)  REG32(0x1F801084 + 16 * (n))
/* Channel 4, for example, has its control word at 0x1F801088 + 64 = 0x1F8010C8. */
#define DMA_CHCR(n) REG32(0x1F801088 + 16 * (n))
#define DMA_DPCR    REG32(0x1F8010F0)
#define DMA_DICR    REG32(0x1F8010F4)
#define DMA_MDEC_IN  0
#define DMA_MDEC_OUT 1
#define DMA_GPU      2
#define DMA_CDROM    3
#define DMA_SPU      4
#define DMA_OTC      6
/* Set to start a transfer and cleared by the hardware at its end, so a wait polls it. */
#define CHCR_BUSY 0x01000000

/* GPU */
#define GP0     REG32(0x1F801810)
/* A write here is a command, while a read of the same address gives the status, hence the two
   names. */
#define GP1     REG32(0x1F801814)
#define GPUSTAT REG32(0x1F801814)
#define GPUREAD REG32(0x1F801810)

/* SIO0: pads and memory cards */
#define SIO0_DATA REG8(0x1F801040)
#define SIO0_STAT REG32(0x1F801044)
#define SIO0_MODE REG16(0x1F801048)
#define SIO0_CTRL REG16(0x1F80104A)
#define SIO0_BAUD REG16(0x1F80104E)

/* CD-ROM controller: four registers, banked by the index in register 0 */
#define CD_REG0 REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)

/* MDEC */
#define MDEC0 REG32(0x1F801820)
#define MDEC1 REG32(0x1F801824)

/* SPU */
#define SPU_BASE 0x1F801C00
/* r is a byte offset within the voice's 16 bytes: SPU_VOICE(2, SPU_V_PITCH) is 0x1F801C00 + 32 + 4
   = 0x1F801C24. */
#define SPU_VOICE(v, r) REG16(SPU_BASE + 16 * (v) + (r))
#define SPU_V_VOLL   0x0
#define SPU_V_VOLR   0x2
#define SPU_V_PITCH  0x4
#define SPU_V_START  0x6
#define SPU_V_ADSR1  0x8
#define SPU_V_ADSR2  0xA
#define SPU_V_REPEAT 0xE
#define SPU_MAIN_VOLL REG16(0x1F801D80)
#define SPU_MAIN_VOLR REG16(0x1F801D82)
#define SPU_REV_VOLL  REG16(0x1F801D84)
#define SPU_REV_VOLR  REG16(0x1F801D86)
#define SPU_KON_LO    REG16(0x1F801D88)
#define SPU_KON_HI    REG16(0x1F801D8A)
#define SPU_KOFF_LO   REG16(0x1F801D8C)
#define SPU_KOFF_HI   REG16(0x1F801D8E)
#define SPU_EON_LO    REG16(0x1F801D98)
#define SPU_EON_HI    REG16(0x1F801D9A)
#define SPU_REV_BASE  REG16(0x1F801DA2)
#define SPU_XFER_ADDR REG16(0x1F801DA6)
#define SPU_XFER_FIFO REG16(0x1F801DA8)
#define SPU_CNT       REG16(0x1F801DAA)
#define SPU_XFER_CTRL REG16(0x1F801DAC)
#define SPU_STAT      REG16(0x1F801DAE)
#define SPU_CD_VOLL   REG16(0x1F801DB0)
#define SPU_CD_VOLR   REG16(0x1F801DB2)
#define SPU_REV_REG(i) REG16(0x1F801DC0 + 2 * (i))

/* Root counters */
#define TIMER_COUNT(n)  REG32(0x1F801100 + 16 * (n))
#define TIMER_MODE(n)   REG32(0x1F801104 + 16 * (n))
#define TIMER_TARGET(n) REG32(0x1F801108 + 16 * (n))

/* Copies upwards byte by byte, so a dst that overlaps src from above would read bytes already
   overwritten. */
void* demo_memcpy(void* dst, const void* src, uint32_t n);
void* demo_memset(void* dst, int v, uint32_t n);
int demo_memcmp(const void* a, const void* b, uint32_t n);

#endif
