// The periodic passes over guest RAM that the string hook runs on every 512th call while
// something is pending: fixed-width labels, in-place messages and message separators. Each
// item is written once its guest bytes match what the table expects; until then it stays
// pending. The caller holds xlate_lock.
#pragma once
#include <cstdint>

void xlate_glyph_pass();
void xlate_inplace_pass();
void xlate_apply_msg_separators(uint8_t* ram);   // ram: the guest RAM array
