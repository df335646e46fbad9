/*
 * Turns resolution settings into the integer factor for internal rendering. Target lines come from
 * the environment, a mod or the configuration, are multiplied by the supersampling factor in
 * thousandths, and are divided by the reference lines, rounding up, then capped.
 * compute_internal_scale ties these steps together and writes the result back to the runtime
 * settings.
 */
#include "app/frontend/resolution.h"

#include "app/startup/runtime_settings.h"
#include "mods/mod_launch.h"
#include "platform/sdl_display.h"
#include "runtime/config/setting_parsers.h"
#include "runtime/gpu/backend.h"

bool parse_resolution_name(const char* text, int32_t* lines) {
    int32_t v = 0;
    if (!resolution_name_to_lines(text, v)) return false;
    *lines = v;
    return true;
}

// Fixed-point parse: 1.25x has whole 1, frac 25 and two counted digits, so 1000 + 25 * 10 = 1250.
// Digits past the third are read but dropped, so 1.9999 gives 1999.
int32_t parse_supersample(const char* text) {
    if (!text || !(*text >= '0' && *text <= '9')) return 0;
    const char* p = text;
    int32_t whole = 0;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + (*p - '0');
        // Keeps a long digit string from overflowing whole.
        if (whole > 100) return 0;
        ++p;
    }
    int32_t frac = 0, counted = 0;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (counted < 3) {
                frac = frac * 10 + (*p - '0');
                ++counted;
            }
            ++p;
        }
    }
    if (*p == 'x' || *p == 'X') ++p;
    if (*p != '\0') return 0;
    static const int32_t kScale[4] = {0, 100, 10, 1};
    const int32_t value = whole * 1000 + frac * kScale[counted];
    return (value >= 1000 && value <= 4000) ? value : 0;
}

int32_t internal_scale_for(int32_t T, int32_t S, int32_t D, int32_t H, bool opengl, int32_t previous) {
    return internal_scale_capped(T, S, D, H, opengl ? 32 : 4, previous);
}

int32_t internal_scale_capped(int32_t T, int32_t S, int32_t D, int32_t H, int32_t cap, int32_t previous) {
    if (T == 0) return previous;
    int64_t d = D;
    if (S > 1000) {
        const int64_t s = S > 4000 ? 4000 : S;
        if (T == -1) {
            if (d > 0) d = (d * s + 999) / 1000;
        } else if (T > 1) {
            d = int64_t(T) * s > 34560000 ? 34560 : (int64_t(T) * s + 999) / 1000;
            if (d <= 1) return 1;
        } else {
            return 1;   // native, or a value below -1
        }
    } else if (T != -1) {
        d = T;
        if (d <= 1) return 1;
    }
    const int64_t h = H < 1 ? 240 : H;
    int64_t g = (d + h - 1) / h;
    if (g > cap) g = cap;
    return (h < d && g > 1) ? static_cast<int32_t>(g) : 1;
}

int32_t internal_resolution_target() {
    const RuntimeSettings& s = runtime_settings;
    if (s.env_internal_resolution != 0) return s.env_internal_resolution;
    const int32_t mod = mod_internal_resolution_get();
    return mod != 0 ? mod : s.internal_resolution;
}

void compute_internal_scale(int32_t display_height) {
    RuntimeSettings& s = runtime_settings;
    const int32_t T = internal_resolution_target();
    // supersample is the factor asked for, supersampling the resulting scale; the latter is also
    // passed as previous, so an unset target leaves it alone.
    s.supersampling = internal_scale_for(T, s.supersample, display_height, s.resolution_reference_lines,
                                         renderer_active_type() == 1, s.supersampling);
}

int32_t display_height_pixels(void* window) { return sdl_display_mode_height(window); }

const char* resolution_display_name(int32_t lines) {
    for (const ResolutionPreset& p : kResolutionPresets)
        if (p.value == lines) return p.label;
    return nullptr;
}
