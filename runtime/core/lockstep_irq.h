// Lockstep's note of an interrupt delivery: a function check that saw one is skipped, and a
// recording that saw one reports it.
#pragma once

void lockstep_irq_note();
