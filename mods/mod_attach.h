// Hands the mod runtime's answers to the seams the runtime declares for it: the execution core's
// function, word and dispatch hooks and its boot step, the hook context and the own-view guard,
// the GPU's packet hints and per-frame step, the derived disc and the disc's files by name, and
// the title netplay profile's answers to netplay and the save states.
// Start-up calls it first; until then the runtime answers as with no mod.
#pragma once

void mods_runtime_attach();
