// Netplay front: no session ever runs.
#include "runtime/savestate/netplay.h"

bool netplay_active() { return false; }
