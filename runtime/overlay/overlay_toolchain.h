// File names of the overlay build tool chain that may be placed beside the executable, in its
// folder "overlay_toolchain". The system only runs these programs; what they do is theirs.
#pragma once

constexpr const char* TOOLCHAIN_DIR = "overlay_toolchain";
constexpr const char* TOOLCHAIN_PYTHON = "python/python3";           // runs both scripts
constexpr const char* TOOLCHAIN_COMPILER_TXT = "compiler.txt";      // first line: a gcc-compatible compiler
constexpr const char* TOOLCHAIN_COMPILE_SCRIPT = "compile_overlays.py";
constexpr const char* TOOLCHAIN_RECOMPILER = "tanvelisk-game";      // the recompiler the compile script drives
constexpr const char* TOOLCHAIN_INCLUDE = "include";                // runtime headers of compiled overlays
constexpr const char* TOOLCHAIN_TCC = "tcc/tcc";                    // TinyCC of the tcc tier
constexpr const char* TOOLCHAIN_BIOS_SCRIPT = "bios_module_build.py";
constexpr const char* TOOLCHAIN_BIOS_BUILDER = "tanvelisk-bios";
