// Frame generation's capture step on the render thread: every drawing record the executor runs
// while frame generation is on is appended to the capture list of the view (display buffer) it
// draws into, and every triangle gets a journal record with its screen position, its identity and
// the view capture (ring record 38) that matches it. The lists are sealed per view at the present.
#pragma once
#include <cstdint>

// The executor's capture step for one record (before it is dispatched).
void framegen_capture_record(int16_t opcode, uint16_t flags, const uint8_t* payload, uint32_t size);

// Registers the rectangle of a present among the views: an identical view is kept, a view with the
// same origin takes the new size, otherwise it is appended and, with four views already, the oldest
// goes and no view is current. Returns the view's index.
int framegen_register_view(int32_t x, int32_t y, int32_t w, int32_t h);

// The index of the view containing (x, y), -1 for none.
int framegen_view_at(int32_t x, int32_t y);
