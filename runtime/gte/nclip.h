// NCLIP: the winding of the three screen-FIFO points, whose sign tells front from back faces.
#pragma once
#include "runtime/gte/gte_regs.h"

// MAC0 = SX0*SY1 + SX1*SY2 + SX2*SY0 - SX0*SY2 - SX1*SY0 - SX2*SY1 with the MAC0 overflow flags.
void gte_nclip(GteRegs& r);
