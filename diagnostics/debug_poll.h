// The debug command server's poll at guest safe points. The server is not started in this build,
// so there is never a request to run.
#pragma once

void debug_command_poll();   // runs a pending JSON request on the emulation thread; returns at once when none
