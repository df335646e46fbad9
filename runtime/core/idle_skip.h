// Idle skip: the detector of guest busy-wait loops.
#pragma once

void idle_skip_forget();   // forget the loop being watched (after a state load)
