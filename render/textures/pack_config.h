// config.yaml of a texture pack: dump and capture options, cache budgets, the scaling filter
// and an "Aliases" block that maps replacement names to image files. Only a small line-based
// subset of YAML is understood; everything else becomes a pack warning, never an open failure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct TexturePack;

struct TexturePackOptions {
    uint16_t MaxVRAMWriteSplits = 0;
    uint16_t MaxVRAMWriteCoalesceWidth = 0;
    uint16_t MaxVRAMWriteCoalesceHeight = 0;
    uint16_t DumpTextureWidthThreshold = 16;
    uint16_t DumpTextureHeightThreshold = 16;
    uint16_t DumpVRAMWriteWidthThreshold = 128;
    uint16_t DumpVRAMWriteHeightThreshold = 128;
    bool DumpTexturePages = false;
    bool DumpFullTexturePages = false;
    bool DumpTextureForceAlphaChannel = false;
    bool DumpVRAMWriteForceAlphaChannel = true;
    bool DumpC16Textures = false;
    bool ReducePaletteRange = true;
    bool ConvertCopiesToWrites = false;
    bool ReplacementScaleLinearFilter = false;
};

// The text without leading and trailing space, tab, CR and LF.
std::string config_trim(std::string_view text);
// A key or value field: trimmed, unquoted when wrapped in matching quotes (taken whole), else
// cut before the first " #" comment.
std::string config_scalar(std::string_view text);

// Reads config.yaml from the pack root into the pack's options and cache limits, and indexes
// its aliases. Problems are pack warnings; only the index's entry limit throws.
void texpack_read_config(TexturePack& pack);
