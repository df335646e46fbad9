// Frame presentation: hands the guest frame to the window.
#pragma once
#include <cstdint>

void present_frame();         // presents this guest frame
void present_repeat_last();   // re-presents the last picture (netplay re-simulation)
uint64_t present_count();     // guest frames presented so far
