// NOT YET BUILT: netplay admission is absent; no session ever runs, so nothing waits.
#include "app/netplay_admission.h"

void netplay_admit_frame(int) {}
