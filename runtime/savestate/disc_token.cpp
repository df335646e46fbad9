// NOT YET BUILT: the save-state slot files are not written yet; the disc token is dropped.
#include "runtime/savestate/disc_token.h"

void savestate_set_disc_token(int32_t) {}
