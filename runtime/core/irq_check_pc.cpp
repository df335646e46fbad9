/*
 * Forwards each call to irq_check_pc_value and keeps no copy of the PC.
 */
#include "runtime/core/irq_check_pc.h"

#include "runtime/core/exceptions.h"

uint32_t irq_check_pc_get() { return irq_check_pc_value(); }
