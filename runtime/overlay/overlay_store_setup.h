// Set-up of the overlay capture store and the autocompile tool chain for a title with
// overlay_cache on. Start-up runs it on a thread of its own and joins it at once.
#pragma once

struct OverlayCacheSetup;   // the set-up record start-up fills from game.toml

// Throws an exception with a text when the store cannot be set up.
void init_overlay_capture_store(const OverlayCacheSetup& setup);
