// The BIOS images this build's backends were made from, one descriptor per image. The list is
// written at build time from the build's own ROM image (our synthetic ROM).
#pragma once
#include <cstdint>

#include "runtime/overlay/bios_backend.h"

extern const BiosBackendDescriptor generated_bios_descriptors[];
extern const uint32_t generated_bios_descriptor_count;
