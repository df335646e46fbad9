// Child processes: a program run with an argument array, never through a shell, so that no
// argument can change what runs. Output can be captured; a time limit ends a child that hangs.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct SpawnOptions {
    std::string cwd;                  // working folder of the child; empty = ours
    std::vector<std::string> env;     // NAME=value pairs added to (or replacing in) our environment
    bool capture_stdout = true;       // collect the child's stdout into SpawnResult::output
    bool merge_stderr = false;        // send stderr where stdout goes (else it is discarded)
    int timeout_seconds = 0;          // 0 = wait for ever; else the child is killed after this long
    // The child shares our stdin, stdout and stderr, and inherits no other descriptor; the
    // capture and merge choices above are then ignored.
    bool inherit_stdio = false;
    bool search_path = true;          // false: argv[0] is run as the path it is, never looked up
    // While the output is captured: asked with the output so far after each read and at least
    // every 200 ms; the first time it answers true the child is sent SIGTERM (once).
    std::function<bool(const std::string& output)> stop_when;
};

struct SpawnResult {
    bool started = false;  // false when the program could not be run at all
    bool timed_out = false;
    int status = -1;       // exit status, or -1 when the child did not exit normally
    int start_error = 0;   // errno of a failed start
    int signal = 0;        // the signal that ended the child, 0 when it exited
    std::string output;
};

// Runs argv[0] (searched on PATH when it has no '/', unless search_path is off) with the
// arguments argv[1..] and waits. A child killed at the time limit is reaped before the return.
SpawnResult platform_spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A child that runs while the caller reads its output: stdout and stderr on one pipe, stdin
// from /dev/null, in a process group of its own (so that everything it starts can be ended
// together), at the given nice value. Uses cwd, env and search_path of the options.
struct SpawnedChild {
    int pid = -1;
    int output_fd = -1;   // read end of the output pipe
};
// False (error set to the errno) when the pipe or the child cannot be made.
bool platform_spawn_start(const std::vector<std::string>& argv, const SpawnOptions& options, int nice_value,
                          SpawnedChild* child, int* error);
// Bytes read from the child's output; 0 at its end, -1 on an error.
long platform_child_read(SpawnedChild* child, void* buffer, size_t size);
void platform_child_close_output(SpawnedChild* child);
// Waits for the child: its exit code, or -1 when a signal ended it or it cannot be waited for.
int platform_child_wait(SpawnedChild* child);
// SIGKILL to the child's whole process group (nothing once it was waited for).
void platform_child_kill_group(int pid);
