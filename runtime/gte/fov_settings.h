// The player's field-of-view scale, [video] fov_scale of settings.toml, with its range check.
// The settings-file parser lives with the configuration loaders; start-up hands its reader in
// through settings_fov_scale_reader_set. Without a reader the key counts as absent.
#pragma once
#include <cstddef>

// What the settings file holds for [video] fov_scale.
enum class FovScaleRead {
    absent,       // no [video] table or no fov_scale key
    number,       // an integer or floating value, in *value
    not_number,   // the key holds another type
    file_error,   // the file could not be parsed; the reason is in error
};

using FovScaleReader = FovScaleRead (*)(const char* settings_path, double* value, char* error,
                                        size_t error_size);

void settings_fov_scale_reader_set(FovScaleReader reader);   // nullptr: key always absent

// The accepted scale (> 0, finite, <= 8), or 1.0 when absent or refused (refusals are reported
// on stderr).
double settings_read_fov_scale(const char* settings_path);
