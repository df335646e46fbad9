// The body of the debug command "xlate": counts, labels, VRAM patches, a reload of the tables
// and the strings the hook captured, as one JSON value.
#pragma once
#include <cstdint>

// sub: "stats" (also for null), "glyph", "reload", "vpatch", "todo" (captured strings without a
// translation) or anything else (every captured string). Writes at most cap bytes, NUL included,
// and returns the summed lengths of the pieces formatted (more than cap when the text was cut);
// 0 when out is null or cap < 1.
int32_t xlate_command(const char* sub, char* out, int32_t cap);
