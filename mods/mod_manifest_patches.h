// Patch texts of a manifest: hex byte strings and the names of value encodings. The [[patch]]
// reader itself is declared with the other sections (mods/mod_manifest_sections.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace TanveliskV4 {

// Decodes hex digit pairs (either case) into bytes, ignoring '_' and white space. False on an
// odd digit count or a character that is not a hex digit; an empty text gives no bytes.
bool hex_decode(const std::string& text, std::vector<uint8_t>& bytes);

// "u8", "u16le", "u32le", "mips_lui_ori_u32" (exact) -> ModEncoding; anything else: none.
std::optional<ModEncoding> parse_encoding(const std::string& text);

// Largest value an encoding can hold, and how many guard bytes it spans.
uint64_t mod_encoding_max(ModEncoding encoding);
uint32_t mod_encoding_span(ModEncoding encoding);

// True when the 8 bytes (little-endian words) are a LUI into a register r other than r0
// followed by an ORI from r into r: the pair that loads one 32-bit constant.
bool mips_lui_ori_linked(const uint8_t* bytes);

}  // namespace TanveliskV4
