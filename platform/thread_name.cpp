/*
 * Copies at most 15 characters and a terminator, because pthread_setname_np refuses a longer name
 * outright.
 */
#include "platform/thread_name.h"

#include <cstring>
#include <pthread.h>

void platform_thread_set_name(const char* name) {
    if (!name) return;
    char shortened[16];
    std::strncpy(shortened, name, sizeof shortened - 1);
    shortened[sizeof shortened - 1] = '\0';
    pthread_setname_np(pthread_self(), shortened);
}
