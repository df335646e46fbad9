// Names the calling thread, so that debuggers and stack samples show what it is for.
#pragma once

// The name is cut to the 15 characters the system keeps.
void platform_thread_set_name(const char* name);
