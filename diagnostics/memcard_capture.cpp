// NOT YET BUILT: nothing arms the capture yet, so no write is recorded.
#include "diagnostics/memcard_capture.h"

void memcard_write_capture(uint32_t, uint32_t, uint32_t) {}
