// The 1 ms phase sampler started with the debug server. Not built yet: nothing is sampled.
#pragma once

void phase_sampler_start();   // not built yet: starts no thread
