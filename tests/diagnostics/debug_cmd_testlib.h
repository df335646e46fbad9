// Runs one debug command handler outside the server and returns its whole reply.
#pragma once
#include <string>

#include "diagnostics/commands/debug_commands.h"

// The reply to request (id 7), every line with its line feed; no reply is left behind.
std::string run_command(DebugCommandHandler handler, const std::string& request);
