// NOT YET BUILT: the write capture records nothing in this build, so arming it does nothing.
#include "diagnostics/memcard_capture_arm.h"

void memcard_write_capture_arm(uint8_t, int32_t, uint32_t, uint8_t) {}
