// Lockstep's note of an interrupt delivery (record and replay keep deliveries in step).
#pragma once

void lockstep_irq_note();
