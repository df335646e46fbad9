#include "runtime/trace/guest_call_trace.h"

// Nothing traces guest calls: the hook is empty.
void guest_call_trace_hook(uint32_t) {}
