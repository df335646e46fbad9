// Seam: the record of wild returns is kept by the fault reports, which do not exist yet.
#include "runtime/core/bail_record.h"

void bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
