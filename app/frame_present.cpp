// NOT YET BUILT: frame presentation is absent, so presenting and re-presenting do nothing.
#include "app/frame_present.h"

void present_frame() {}
void present_repeat_last() {}
