// Shadow runs of native overlay code (native module compared with the interpreter) as the
// exception delivery and the run loop see them. The interrupt mode of native code (the call-unit
// depth) lives in the overlay runtime.
#pragma once
#include <cstdint>

#include "runtime/overlay/overlay_runtime.h"

void overlay_shadow_check(uint64_t exception_seq);   // on every exception exit
bool overlay_shadow_abort_request();                 // true when a running shadow run was asked to unwind
void overlay_shadow_end();                           // end a shadow comparison at once
bool overlay_in_shadow();                            // a shadow run of native code is in progress
