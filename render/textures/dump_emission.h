// Dump emission: turns the sampled palette records of a captured Source into dump images and
// queues them for the pack's worker.
#pragma once
#include "render/textures/texture_pack.h"

// Dumps every palette record of source that passes the pack's dump filters. True when nothing
// failed; false with the reason in the pack's dump_error. With keep_records false the records
// are consumed on success.
bool source_dump(TexturePack* pack, Source& source, bool keep_records);
