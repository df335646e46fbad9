// The overlay autocompile job as the host frame and the overlay capture see it: whether it runs,
// its once-per-frame finish step, and its operation table (AutocompileOps).
#pragma once

struct AutocompileOps {
    const char* backend_name;
    bool (*configured)();   // a compile command is set
    bool (*start)();        // starts a compile run; true when one started
    bool (*running)();      // a run is in progress
    void (*finish)();       // once per host frame
};
const AutocompileOps* autocompile_ops();

bool autocompile_running();
void autocompile_poll();        // takes finished autocompile results
