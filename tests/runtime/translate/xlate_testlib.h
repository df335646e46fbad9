// Shared set-up of the translation tests: translation state and guest RAM at power-on, table
// folders made on the fly, and loads that return the loader's line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_dir.h"

// Translation at power-on, its environment switches unset, guest RAM cleared (2 MB).
void xlate_test_begin();

// A base folder with a "translations" folder inside, where table files are written.
struct XlateFolder {
    ScopedTempDir base{"tanvelisk-xlate"};
    XlateFolder();
    void write(const std::string& name, const std::string& text) const;
    std::string dir() const;   // the translations folder
};

// xlate_init on the folder with the language; returns what it printed on stderr.
std::string xlate_test_load(const XlateFolder& folder, const std::string& language);

// Hex text of bytes, as a table's src_hex writes them.
std::string hex_of(const std::vector<uint8_t>& bytes);
// Bytes into guest RAM at a guest address, and back.
void put_bytes(uint32_t address, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> get_bytes(uint32_t address, size_t n);
