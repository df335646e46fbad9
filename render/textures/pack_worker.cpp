// NOT YET BUILT: the pack worker and dump writer; nothing is ever queued, so finishing the
// dumps always succeeds at once (-1 for a null pack).
#include "render/textures/texture_pack.h"

int texpack_finish_dumps(TexturePack* pack, char*, uint64_t) { return pack ? 1 : -1; }
