// Blocks a title or a mod puts on rewind and save states (kept by rewind.cpp and
// savestate_service.cpp).
#pragma once

void rewind_set_title_blocked(bool flag);   // the title's block on rewind
void savestate_block(bool flag);            // while set, save states are refused
