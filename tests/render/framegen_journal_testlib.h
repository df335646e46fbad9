// Frame-generation tests: appending one draw-journal entry (u16 opcode, u16 flags, u32 length,
// the payload words in ring layout) with its primitive index.
#pragma once
#include <cstdint>
#include <vector>

void framegen_journal_append(std::vector<uint8_t>& bytes, std::vector<uint32_t>& offsets,
                             std::vector<int32_t>& prim_index, int16_t opcode, const std::vector<int32_t>& words,
                             int prim);
