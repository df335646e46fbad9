// The precision options a mod's plug-in latches for the precision-geometry set-up to pick up.
#pragma once

struct PgxpModOptions {
    int pending;    // a mod asked for precision geometry
    int cpu_mode;   // only while pending
    int culling;    // only while pending
};
extern PgxpModOptions pgxp_mod_options;

// Latches pending = !!pending, cpu_mode = pending && cpu_mode, culling = pending && culling;
// returns the latched culling value. Never fails.
int pgxp_set_mod_options(int pending, int cpu_mode, int culling);
