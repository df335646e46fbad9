// The overclock override a mod may set: the multiplier applies even while suspended.
#pragma once

void overclock_set_override(bool flag);
