/*
 * Reads guest RAM word by word and returns 1 only if every range is usable and no instruction
 * breaks the shape rules, else 0. All ranges are validated before the first word is read, which
 * keeps the reads inside RAM. No state is kept, so the answer holds only until that RAM changes.
 */
#include "runtime/overlay/overlay_code_check.h"

#include "runtime/core/memory_map.h"

namespace {

bool range_usable(uint32_t start, uint32_t length) {
    const uint32_t phys = start & 0x1FFFFFFFu;
    if (phys > 0x7FFFFFu || length == 0) return false;
    // The sum is 64-bit so a huge length cannot wrap; a range running past the end of RAM is
    // refused, not mirrored.
    return uint64_t(phys & ram_mirror_mask) + length <= guest_ram_size;
}

bool branch_word(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 0x3F) == 8 || (w & 0x3F) == 9;   // JR, JALR
    return op >= 1 && op <= 7;                                // REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ
}

bool branch_likely(uint32_t w) { return (w >> 26) >= 20 && (w >> 26) <= 23; }
bool cop_branch(uint32_t w) { return (w >> 26) >= 16 && (w >> 26) <= 19 && ((w >> 21) & 0x1F) == 8; }

bool refused_word(uint32_t w) {
    if (branch_likely(w) || cop_branch(w)) return true;
    // Only BLTZ, BGEZ, BLTZAL and BGEZAL pass.
    if ((w >> 26) == 1) {
        const uint32_t rt = (w >> 16) & 0x1F;
        return rt != 0 && rt != 1 && rt != 16 && rt != 17;
    }
    return false;
}

uint32_t ram_word(uint32_t phys) { return mem_read_le32(guest_ram + (phys & ram_mirror_mask)); }

}  // namespace

int overlay_code_check(const uint32_t* starts, const uint32_t* lengths, int count) {
    if (count <= 0 || count > 16 || starts == nullptr || lengths == nullptr) return 0;
    for (int i = 0; i < count; ++i)
        if ((starts[i] & 3) != 0 || lengths[i] < 4 || (lengths[i] & 3) != 0 || !range_usable(starts[i], lengths[i]))
            return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t base = starts[i] & 0x1FFFFFFFu;
        // Data words are judged as instructions too, so one can fail the whole set.
        for (uint32_t off = 0; off < lengths[i]; off += 4) {
            const uint32_t a = base + off;
            const uint32_t w = ram_word(a);
            if (refused_word(w)) return 0;
            if (!branch_word(w)) continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu) return 0;
            bool inside = false;
            // The slot may lie in another range: with 0x10000 length 8 and 0x10008 length 4, a
            // branch at 0x10004 passes this test.
            for (int j = 0; j < count && !inside; ++j) {
                const uint32_t s = starts[j] & 0x1FFFFFFFu;
                inside = lengths[j] >= 4 && s <= slot && uint64_t(slot) <= uint64_t(s) + lengths[j] - 4 &&
                         range_usable(starts[j], lengths[j]);
            }
            if (!inside) return 0;
            const uint32_t d = ram_word(slot);
            if (branch_word(d) || branch_likely(d) || cop_branch(d)) return 0;
        }
    }
    return 1;
}
