// NOT YET BUILT: no translation is active, so VRAM patching is off.
#include "runtime/translate/xlate_vram.h"

void xlate_vram_upload_hook(int, int, int, int) {}
