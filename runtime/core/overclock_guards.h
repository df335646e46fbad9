// The overclock's per-VBlank guard evaluation (suspends the raised clock where the title needs
// console timing).
#pragma once

void overclock_guards_evaluate();
