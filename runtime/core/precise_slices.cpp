#include "runtime/core/precise_slices.h"

int32_t slice_active = 0;
