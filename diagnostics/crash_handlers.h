// Crash, signal and exit handlers of the process.
#pragma once

// Installs the handlers for fatal signals, termination requests and process exit. Not built
// yet: installs nothing.
void install_crash_handlers();
