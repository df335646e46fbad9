// NOT YET BUILT: dump emission; no Source is captured yet, so there is nothing to dump (true).
#include "render/textures/dump_emission.h"

bool source_dump(TexturePack*, Source&, bool) { return true; }
