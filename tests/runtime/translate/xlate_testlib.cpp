/*
 * Builds the start state the translation tests share and moves table text and guest bytes in and
 * out. The order is xlate_test_begin, then XlateFolder::write, then xlate_test_load, which hands
 * over the base folder rather than its "translations" subfolder.
 */
#include "xlate_testlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/core/memory_map.h"
#include "runtime/translate/xlate_setup.h"

void xlate_test_begin() {
    for (const char* name : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"}) unsetenv(name);
    xlate_reset();
    memory_map_reset();
}

XlateFolder::XlateFolder() { std::filesystem::create_directory(base.path() / "translations"); }

void XlateFolder::write(const std::string& name, const std::string& text) const {
    // Binary mode keeps newlines as given, and the temporary stream closes within this statement,
    // so the file is complete before a load.
    std::ofstream(base.path() / "translations" / name, std::ios::binary) << text;
}

std::string XlateFolder::dir() const { return (base.path() / "translations").string(); }

std::string xlate_test_load(const XlateFolder& folder, const std::string& language) {
    testing::internal::CaptureStderr();
    xlate_init(folder.base.path().string(), language);
    return testing::internal::GetCapturedStderr();
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

void put_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    // The mask wraps each address separately, so mirrored addresses reach the same bytes.
    for (size_t i = 0; i < bytes.size(); ++i) guest_ram[(address + i) & ram_mirror_mask] = bytes[i];
}

std::vector<uint8_t> get_bytes(uint32_t address, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = guest_ram[(address + i) & ram_mirror_mask];
    return out;
}
