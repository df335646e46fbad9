// NOT YET BUILT: the phase sampler; the debug server's start calls this and nothing runs.
#include "diagnostics/phase_sampler.h"

void phase_sampler_start() {}
