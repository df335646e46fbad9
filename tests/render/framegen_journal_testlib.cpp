/*
 * Packs one entry onto the end of a growing byte buffer and records where it starts and which
 * primitive it belongs to.
 */
#include "framegen_journal_testlib.h"

void framegen_journal_append(std::vector<uint8_t>& bytes, std::vector<uint32_t>& offsets,
                             std::vector<int32_t>& prim_index, int16_t opcode, const std::vector<int32_t>& words,
                             int prim) {
    offsets.push_back(uint32_t(bytes.size()));
    const uint16_t head[2] = {uint16_t(opcode), 0};
    // The length counts the 8-byte header too: three payload words give 8 + 12 = 20.
    const uint32_t len = uint32_t(8 + 4 * words.size());
    const auto* h = reinterpret_cast<const uint8_t*>(head);
    const auto* l = reinterpret_cast<const uint8_t*>(&len);
    const auto* w = reinterpret_cast<const uint8_t*>(words.data());
    bytes.insert(bytes.end(), h, h + 4);
    bytes.insert(bytes.end(), l, l + 4);
    bytes.insert(bytes.end(), w, w + 4 * words.size());
    prim_index.push_back(prim);
}
