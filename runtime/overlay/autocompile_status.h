// Whether the overlay autocompile job is running.
#pragma once

bool autocompile_running();
