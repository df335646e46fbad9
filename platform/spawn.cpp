#include "platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The child's environment: ours, with the requested pairs added or replacing same-named ones.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            if (x.substr(0, x.find('=')) == name) replaced = true;
        }
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// posix_spawn(p) with the argument array and the child's environment (never ours changed).
int spawn_with(const std::vector<std::string>& argv, const SpawnOptions& options,
               const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr, pid_t* pid) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment(options.env);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    return options.search_path ? posix_spawnp(pid, args[0], actions, attr, args.data(), envp.data())
                               : posix_spawn(pid, args[0], actions, attr, args.data(), envp.data());
}

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

SpawnResult platform_spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnResult result;
    if (argv.empty()) return result;

    const bool capture = options.capture_stdout && !options.inherit_stdio;
    int pipe_fds[2] = {-1, -1};
    if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.start_error = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.inherit_stdio) {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (capture) {
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (options.merge_stderr) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    pid_t pid = 0;
    const int rc = spawn_with(argv, options, &actions, nullptr, &pid);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) close(pipe_fds[1]);
    if (rc != 0) {
        if (capture) close(pipe_fds[0]);
        result.start_error = rc;
        return result;
    }
    result.started = true;

    const double deadline = options.timeout_seconds > 0 ? now_seconds() + options.timeout_seconds : 0;
    bool reaped = false;
    int wait_status = 0;
    if (capture) {
        char buf[4096];
        bool stop_sent = false;
        for (;;) {
            if (!stop_sent && options.stop_when && options.stop_when(result.output)) {
                kill(pid, SIGTERM);
                stop_sent = true;
            }
            pollfd p{pipe_fds[0], POLLIN, 0};
            int timeout_ms = 200;
            int ready = poll(&p, 1, timeout_ms);
            if (ready > 0) {
                ssize_t n = read(pipe_fds[0], buf, sizeof buf);
                if (n > 0) {
                    result.output.append(buf, size_t(n));
                    continue;
                }
                if (n == 0 || errno != EINTR) break;
            }
            if (deadline != 0 && now_seconds() > deadline) {
                kill(pid, SIGKILL);
                result.timed_out = true;
                break;
            }
        }
        close(pipe_fds[0]);
    }
    while (!reaped) {
        pid_t w = waitpid(pid, &wait_status, deadline != 0 ? WNOHANG : 0);
        if (w == pid) {
            reaped = true;
        } else if (w == 0) {
            if (now_seconds() > deadline) {
                kill(pid, SIGKILL);
                result.timed_out = true;
                waitpid(pid, &wait_status, 0);
                reaped = true;
            } else {
                struct timespec ts{0, 10 * 1000 * 1000};
                nanosleep(&ts, nullptr);
            }
        } else if (errno != EINTR) {
            return result;
        }
    }
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    return result;
}

bool platform_spawn_start(const std::vector<std::string>& argv, const SpawnOptions& options, int nice_value,
                          SpawnedChild* child, int* error) {
    *child = SpawnedChild{};
    if (error) *error = 0;
    if (argv.empty()) return false;
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = errno;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    const int rc = spawn_with(argv, options, &actions, &attr, &pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (error) *error = rc;
        return false;
    }
    // Below normal priority; whatever the child starts from now on inherits it.
    if (nice_value != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_value);
    child->pid = pid;
    child->output_fd = fds[0];
    return true;
}

long platform_child_read(SpawnedChild* child, void* buffer, size_t size) {
    if (child->output_fd < 0) return 0;
    for (;;) {
        const ssize_t n = read(child->output_fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

void platform_child_close_output(SpawnedChild* child) {
    if (child->output_fd >= 0) close(child->output_fd);
    child->output_fd = -1;
}

int platform_child_wait(SpawnedChild* child) {
    if (child->pid <= 0) return -1;
    int status = 0;
    pid_t w;
    do {
        w = waitpid(child->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    child->pid = -1;
    if (w < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void platform_child_kill_group(int pid) {
    if (pid > 0) kill(-pid, SIGKILL);
}
