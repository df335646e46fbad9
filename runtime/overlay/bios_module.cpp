#include "runtime/overlay/bios_module.h"

#include <cstdio>

int bios_backend_ensure(const std::string&) { return 0; }

bool bios_modules_buildable(const std::string&) { return false; }

const char* bios_model_name(uint32_t, uint64_t) { return nullptr; }

const BiosRetailModel* bios_retail_models(size_t* count) {
    static const BiosRetailModel models[] = {
        {"SCPH-1001", 512 * 1024}, {"SCPH-5500", 512 * 1024}, {"SCPH-5501", 512 * 1024}, {"SCPH-5552", 512 * 1024}};
    if (count) *count = sizeof models / sizeof models[0];
    return models;
}

int bios_module_cache_path(const std::string&, const std::string&) { return 0; }

const BiosBackend* bios_module_ensure(const std::string&, const std::string&, bool, char* error, size_t error_len) {
    if (error && error_len > 0) std::snprintf(error, error_len, "%s", "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
}
