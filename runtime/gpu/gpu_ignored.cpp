/*
 * Adds each ignored word to one shared count and keeps a flag per code, so repeats stay off stderr
 * until a reset clears both.
 */
#include "runtime/gpu/gpu_ignored.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t ignored_count = 0;
uint8_t  gp0_reported[256];
uint8_t  gp1_reported[64];

void note(const char* port, uint8_t code, uint32_t word, uint8_t* reported) {
    ignored_count++;
    if (reported[code]) return;
    reported[code] = 1;
    std::fprintf(stderr,
                 "tanvelisk: GPU %s command 0x%02X (word 0x%08X) does nothing on the console; ignored "
                 "(further uses are counted, not reported)\n",
                 port, code, word);
}

}  // namespace

void gpu_note_ignored_gp0(uint8_t op, uint32_t word) { note("GP0", op, word, gp0_reported); }
// The mask folds mirrored codes onto 64 flags: 0x89 is reported and remembered as 0x09.
void gpu_note_ignored_gp1(uint8_t command, uint32_t word) { note("GP1", command & 0x3F, word, gp1_reported); }
uint64_t gpu_ignored_command_count() { return ignored_count; }

void gpu_ignored_reset() {
    ignored_count = 0;
    std::memset(gp0_reported, 0, sizeof gp0_reported);
    std::memset(gp1_reported, 0, sizeof gp1_reported);
}
