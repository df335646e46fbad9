/*
 * Builds the slot-name suffix into one static buffer and hands out that same buffer.
 */
#include "runtime/savestate/disc_token.h"

#include <cstdio>

namespace {
// Five characters, ten digits at most and the terminator: 16.
char token[16];
}

void savestate_set_disc_token(int32_t disc) {
    if (disc <= 0) token[0] = '\0';
    else std::snprintf(token, sizeof token, "_disc%d", int(disc));
}

const char* savestate_disc_token() { return token; }
