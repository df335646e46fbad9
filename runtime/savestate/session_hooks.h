// What netplay and the save-state service ask of the title's netplay profile, which the mod
// runtime keeps: whether the title allows rollback and save states, and the title simulation's
// own digest that every player's rollback digest folds in. The mod runtime fills in the table at
// start-up; the defaults answer as with no profile registered: both allowed, no digest.
#pragma once
#include <cstdint>

struct SessionHookOps {
    bool (*allows_rollback)();
    bool (*allows_savestates)();     // false only inside a title session whose profile forbids them
    bool (*sim_hook_present)();      // a title session runs and its profile has a simulation hook
    uint32_t (*sim_hook_call)();     // the hook's digest, 0 without one
};
extern SessionHookOps session_hook_ops;
void session_hook_ops_default();
