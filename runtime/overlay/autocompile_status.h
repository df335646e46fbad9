// Whether the overlay autocompile job is running.
#pragma once

bool autocompile_running();
void autocapture_tick();        // the overlay capture's main-thread work of one host frame
void autocompile_poll();        // takes finished autocompile results
