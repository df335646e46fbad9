// [video] fov_scale: range check and the messages for refused values.
#include "runtime/gte/fov_settings.h"

#include <cmath>
#include <cstdio>

namespace {

// Reads the field-of-view scale through an installed reader and accepts it only above 0 and up to
// 8. Other outcomes give 1.0, silently for an absent key and with a line on stderr for a refused
// one.
FovScaleReader g_reader = nullptr;

double refuse(const char* why) {
    std::fprintf(stderr, "tanvelisk: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why);
    return 1.0;
}

}  // namespace

void settings_fov_scale_reader_set(FovScaleReader reader) { g_reader = reader; }

double settings_read_fov_scale(const char* settings_path) {
    if (!g_reader || !settings_path) return 1.0;
    double value = 1.0;
    char error[256] = {0};
    switch (g_reader(settings_path, &value, error, sizeof error)) {
    case FovScaleRead::absent:
        return 1.0;
    case FovScaleRead::not_number:
        return refuse("must be a number");
    case FovScaleRead::file_error:
        // Terminates the buffer whatever the reader wrote, since it is tested and printed as a
        // string next.
        error[sizeof error - 1] = '\0';
        return refuse(error[0] ? error : "settings file could not be read");
    case FovScaleRead::number:
        break;
    }
    if (!std::isfinite(value) || !(value > 0.0) || value > 8.0) return refuse("must be > 0 and <= 8");
    return value;
}
