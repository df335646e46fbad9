// The command line: switches for the BIOS, disc, game configuration, renderer, window, headless
// runs and netplay, read in one pass. Paths split over several arguments are joined again.
#pragma once
#include "app/startup/startup.h"

// Returns the path value of the switch at *i and moves *i to the last argument consumed: the
// longest run of following arguments (joined by single spaces, stopping at one beginning with
// "--") that names an existing file-system entry, else argument *i + 1 alone.
// Precondition: *i + 1 < ctx.argc.
const char* consume_path_argument(StartupContext& ctx, int* i);

// The switch loop over ctx.argv, then PSX_HEADLESS. Unknown switches are ignored; nothing fails.
void parse_command_line(StartupContext& ctx);
