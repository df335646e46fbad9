// Shadow runs of native overlay code (native module compared with the interpreter) as the
// exception delivery and the run loop see them, and the interrupt mode of native code.
#pragma once
#include <cstdint>

void overlay_shadow_check(uint64_t exception_seq);   // on every exception exit
bool overlay_shadow_abort_request();                 // true when a running shadow run was asked to unwind
void overlay_shadow_end();                           // end a shadow comparison at once
int32_t overlay_irq_mode_get();                      // interrupt mode of native overlay code, 0 none
void overlay_irq_mode_clear();                       // back to 0 (the run loop's escape)
bool overlay_in_shadow();                            // a shadow run of native code is in progress
