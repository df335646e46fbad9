// BIOS backend modules built from a player's own BIOS image by the overlay tool chain beside the
// executable: the shipped profiles a module can be built for, the module cache path, the tool
// chain probe, the builder's progress lines, loading a module with the host table it receives,
// and the choice of the backend for an image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/overlay/bios_backend.h"

// 0 when every registered backend that needs a separately built module has it. No registered
// backend needs one (all are linked in), so the answer is 0.
int bios_backend_ensure(const std::string& base_dir);
// Backend modules can be built in base_dir: a backend linked into the program exists and the
// overlay tool chain beside the executable is usable.
bool bios_modules_buildable(const std::string& base_dir);

// The shipped profiles: file stem, display name, CRC-32 of the whole image, size.
struct BiosProfile {
    const char* stem;
    const char* name;
    uint32_t crc32;
    uint32_t size;
};
const BiosProfile* bios_profiles(size_t* count);
// The display name of the shipped profile for an image of this size and CRC, else null.
const char* bios_model_name(uint32_t crc32, uint64_t size);
// The four models a module can be built for, in their fixed order.
struct BiosRetailModel {
    const char* name;
    uint32_t size;
};
const BiosRetailModel* bios_retail_models(size_t* count);

// True when the file reads whole with a size of 1 to 8 MiB; its CRC-32 and size out.
bool bios_image_crc(const std::string& path, uint32_t* crc, uint64_t* size);

// The overlay tool chain as the BIOS module builder needs it.
struct OverlayToolchain {
    std::string dir, python, script, builder, tcc, gcc;
    bool has_tcc = false, use_gcc = false;
};
// True when a module can be built with the tool chain beside base_dir.
bool overlay_toolchain_locate(const std::string& base_dir, OverlayToolchain* out);

// "<base>/cache/bios/<arch>/bm2_<codegen>_f2/<stem>_<CRC>.so"; false when it does not fit.
bool bios_module_path_format(const std::string& base_dir, const char* stem, uint32_t crc, std::string* out);
// Nonzero when the image is a shipped profile and its module file is cached under base_dir.
int bios_module_cache_path(const std::string& bios_path, const std::string& base_dir);

// A builder output line: its progress fraction (-1: none) and the text shown for it.
float bios_progress_parse(const std::string& line, std::string* text);

// Progress of a module build: (user data, fraction 0..1, text), called on the building thread.
using BiosProgressFn = void (*)(void* user, float fraction, const char* text);
void bios_module_progress_set(BiosProgressFn fn, void* user);
// The last message of the module code; bios_module_note also prints it with "psx_bios_module: ".
const char* bios_module_last_message();
void bios_module_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Runs the tool chain's builder for the image; true when it exited 0 and wrote the module.
bool bios_module_build(const OverlayToolchain& tc, const std::string& bios_path, const char* stem,
                       const std::string& module_path, char* error, size_t error_len);

// Loads the module at path (a file three folders below the module cache root "<base>/cache/bios")
// and registers its backend; none with the reason in error. The file must lie in that cache, be
// this user's and writable by nobody else, and export the module interface before anything of
// it runs; its backend's descriptor must name a 524,288-byte image with the CRC image_crc. A
// refused module is unloaded; a loaded one stays for the rest of the run.
const BiosBackend* bios_module_load(const std::string& path, uint32_t image_crc, char* error, size_t error_len);
// The host callback table a module receives at init.
struct BiosHostApi;
void bios_host_api_fill(BiosHostApi* api);

// The backend for the image: registered, cached or built; none with the reason in error.
const BiosBackend* bios_module_ensure(const std::string& bios_path, const std::string& base_dir, bool build_allowed,
                                      char* error, size_t error_len);
