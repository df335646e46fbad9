// NOT YET BUILT: the phase sampler thread does not exist; its buckets, totals and tables read
// as empty.
#include "diagnostics/phase_sampler.h"

void phase_sampler_start() {}
PhaseBucket phase_sampler_bucket(uint32_t) { return PhaseBucket{}; }
PhaseTotals phase_sampler_totals() { return PhaseTotals{}; }
const PhaseHotSlot* phase_hot_slots(int) { return nullptr; }
uint64_t phase_hot_drops(int) { return 0; }
