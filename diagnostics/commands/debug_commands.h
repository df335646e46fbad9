// The debug command table: every command name in its fixed order with its handler. Lookup is a
// linear scan with exact, case-sensitive comparison; the first match wins. A name whose handler
// is not built yet answers "unknown command".
#pragma once
#include <cstdint>

using DebugCommandHandler = void (*)(int32_t id, const char* request);

struct DebugCommandEntry {
    const char* name;              // null ends a table
    DebugCommandHandler handler;   // null: not built yet
};

// The handler for name, or null. Test handlers (below) are consulted first.
DebugCommandHandler debug_command_find(const char* name);
// The table itself, ending with a null name.
const DebugCommandEntry* debug_command_table();

// Tests only: a table of their own handlers searched before the built-in one (null removes it).
void debug_command_set_test_table(const DebugCommandEntry* table);
