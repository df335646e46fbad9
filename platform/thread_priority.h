// Scheduling priority of the calling thread.
#pragma once

// Lowers the calling thread below the process's normal priority, so that background work
// (texture loading, dump writing) yields to emulation and drawing. Best effort: a refusal by
// the system is ignored.
void platform_thread_lower_priority();

// Raises the calling thread above normal (the present thread). Best effort: a refusal by the
// system, as for an unprivileged process, is ignored.
void platform_thread_raise_priority();
