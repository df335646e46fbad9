// The host stack samples of the frame reports as one JSON object, for the "stack_profile"
// debug command.
#pragma once
#include <cstddef>

// Writes {"now":{"f":..,"kb":..},"max_kb":..,"stride":128,"count":..,"samples":[{"f":..,"kb":..},..]}
// with the held samples (the last 512) oldest first; samples are added only while 48 bytes of the
// buffer remain, and the object is always closed. Returns the length, 0 when not even the head fits.
size_t memory_samples_json(char* buffer, size_t capacity);
