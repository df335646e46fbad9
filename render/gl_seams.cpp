// NOT YET BUILT: the post-processing runner (no preset is loaded, none reads the mask).
#include "render/gl_seams.h"

bool post_preset_reads_mask(int) { return false; }
