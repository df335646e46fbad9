/* Interrupts as the demo game uses them: off while it works, on only while it waits for an
   event, so that the wait is a loop on a count in RAM that the handler (crt0.S) advances. */
#ifndef DEMO_IRQ_H
#define DEMO_IRQ_H
#include <stdint.h>

extern volatile uint32_t demo_vblank_count;   /* VBlank interrupts taken */
extern volatile uint32_t demo_cd_irq_count;   /* CD-ROM interrupts taken (the drive's flags untouched) */

void irq_init(void);   /* points the exception vector at the game's handler */
/* Waits with interrupts on, the given lines and VBlank enabled, until *count is no longer seen
   or max_vblanks VBlanks have passed (0: no limit). Returns 1 when the count moved. */
int irq_wait(uint32_t lines, volatile uint32_t* count, uint32_t seen, uint32_t max_vblanks);

#endif
