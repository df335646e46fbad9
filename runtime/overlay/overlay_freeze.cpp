/*
 * Gives two of the declared freeze calls bodies that do nothing.
 */
#include "runtime/overlay/overlay_freeze.h"

void overlay_loading_freeze_set(int) {}
void overlay_candidates_invalidate_all() {}
