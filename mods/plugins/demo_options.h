// Option readers shared by the demo title's plug-ins: the running plug-in's own option texts
// turned into the values its callbacks use.
#pragma once
#include <cstdint>

// A whole decimal number from 0 to 0xFFFFFFFF (the package manager stores integer options as
// decimal text); fallback when the option is missing or its text is anything else.
uint32_t demo_option_u32(const char* option, uint32_t fallback);
// The option's text is exactly text.
bool demo_option_is(const char* option, const char* text);
