#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

void platform_exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}
