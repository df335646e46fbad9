// Device trace: one record per device event (interrupt raises), kept only while enabled.
#pragma once
#include <cstdint>

void devtrace_record(uint32_t source, uint32_t detail);
void devtrace_enable();   // not built yet: the trace stays off
