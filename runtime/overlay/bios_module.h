// BIOS backend modules built from a player's own retail BIOS image by the overlay tool chain.
// That tool chain does not exist in this build: no module can be built or loaded, so the only
// accepted images are those of the backends linked into the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/overlay/bios_backend.h"

// 0 when every registered backend that needs a separately built module has it. Not built yet:
// no registered backend needs one (all are linked in), so the answer is 0.
int bios_backend_ensure(const std::string& base_dir);
// Backend modules can be built in base_dir (a linked-in backend exists and the overlay tool
// chain beside the executable is usable). Not built yet: answers false (not buildable).
bool bios_modules_buildable(const std::string& base_dir);
// The retail model a 512 KB image with this CRC-32 is, else null. Not built yet: this build
// carries no retail digests, so no image is a known model.
const char* bios_model_name(uint32_t crc32, uint64_t size);
// The four retail models a module can be built for, in their fixed order.
struct BiosRetailModel {
    const char* name;
    uint32_t size;
};
const BiosRetailModel* bios_retail_models(size_t* count);
// Nonzero when the built module for the image at path is cached under base_dir. Not built yet: 0.
int bios_module_cache_path(const std::string& bios_path, const std::string& base_dir);
// The backend of the module for the image, found, cached or built. Not built yet: none, with
// the tool chain's absence as the reason.
const BiosBackend* bios_module_ensure(const std::string& bios_path, const std::string& base_dir, bool build_allowed,
                                      char* error, size_t error_len);
