// Scheduling priority of the calling thread.
#pragma once

// Lowers the calling thread below the process's normal priority, so that background work
// (texture loading, dump writing) yields to emulation and drawing. Best effort: a refusal by
// the system is ignored.
void platform_thread_lower_priority();
// Sets the calling thread's nice value (10: the background work of the overlay pipeline). A
// thread already nicer keeps its value; a refusal by the system is ignored.
void platform_thread_nice(int value);

// Raises the calling thread above normal (the present thread). Best effort: a refusal by the
// system, as for an unprivileged process, is ignored.
void platform_thread_raise_priority();
