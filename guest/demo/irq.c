#include "irq.h"

#include "hw.h"

volatile uint32_t demo_vblank_count;
volatile uint32_t demo_cd_irq_count;
extern void demo_irq_handler(void);

void irq_init(void) {
    /* The exception vector: lui k0 / addiu k0 / jr k0 / nop to the game's own handler. */
    const uint32_t h = (uint32_t)demo_irq_handler;
    volatile uint32_t* vec = (volatile uint32_t*)0x80000080;
    vec[0] = 0x3C1A0000u | (((h + 0x8000u) >> 16) & 0xFFFF);
    vec[1] = 0x275A0000u | (h & 0xFFFF);
    vec[2] = 0x03400008u;
    vec[3] = 0;
    demo_vblank_count = 0;
    demo_cd_irq_count = 0;
}

static void sr_write(uint32_t sr) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr) : "memory"); }

/* Nothing the game draws or polls runs with interrupts on. The inner loop reads RAM only and
   ends its pass with its one branch, each pass the same: the runtime sees a loop with nothing to
   do and can jump over it to the next event. It ends when the handler moves either count. */
int irq_wait(uint32_t lines, volatile uint32_t* count, uint32_t seen, uint32_t max_vblanks) {
    const uint32_t v0 = demo_vblank_count;
    I_MASK = lines | IRQ_VBLANK;
    sr_write(0x40000401u);   /* COP2 usable, IEc, the interrupt controller's line */
    for (;;) {
        const uint32_t v = demo_vblank_count;
        if (*count != seen || (max_vblanks && v - v0 >= max_vblanks)) break;
        const uint32_t sum = seen + v;
        while (*count + demo_vblank_count == sum) {}
    }
    sr_write(0x40000000u);
    I_MASK = 0;
    return *count != seen;
}
