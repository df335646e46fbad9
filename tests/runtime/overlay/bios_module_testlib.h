// Shared fixtures of the BIOS module tests: player images forged to a chosen CRC, the C source
// of a test module, and a tool chain beside a base folder whose builder compiles that source
// with tcc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/overlay/bios_module_abi.h"
#include "runtime/overlay/overlay_layout.h"

// Our own bytes, with the last four chosen so that the CRC-32 of the whole is target.
std::vector<uint8_t> forged_image(size_t size, uint32_t target);

// What a test module gets wrong (all defaults: a sound module for the image with crc).
struct TestModule {
    uint32_t crc = 0;
    uint32_t size = 524288;
    uint32_t abi = BIOS_MODULE_ABI;
    uint32_t hash = OVERLAY_CODEGEN_HASH;
    bool backend_export = true;
    int init_result = 1;
    bool call_slot = true;
};

// C source of a module whose backend runs the interpreter through the host table, with a probe
// (module_probe) that reports what it reads through the data slots.
std::string module_source(const TestModule& m);

// A fresh base folder (with its parent kept for the whole test program: a loaded module is never
// unloaded, and the dynamic loader would take a new file with a reused inode for the old library).
std::string bios_test_base();

// A tool chain beside base whose "python" is a script standing in for the builder: it records its
// arguments in "args.txt", prints progress lines, compiles the tool chain's module.c with tcc into
// the file named after --out (or writes text there when module.c is missing, or nothing when a
// file "nowrite" exists) and exits with the code in the file "exit" beside it. Returns its folder.
std::string fake_toolchain(const std::string& base);
