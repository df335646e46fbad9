/*
 * Gives tests a controlled process environment and a way to run programs as children. The scoped
 * types save the old state in their constructor and restore it in their destructor, so nested ones
 * unwind in reverse order. Both run functions go through one spawn helper and differ only in the
 * stop condition they hand it.
 */
#include "app_testlib.h"

#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "platform/fs.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(const char* n, const char* value) : name(n) {
    const char* v = std::getenv(n);
    // Kept apart from the value, so a variable that was set but empty is restored as empty and not
    // unset. The value is copied before setenv, which may invalidate the pointer from getenv.
    had = v != nullptr;
    if (v) old = v;
    if (value) ::setenv(n, value, 1);
    else ::unsetenv(n);
}

ScopedEnv::~ScopedEnv() {
    if (had) ::setenv(name.c_str(), old.c_str(), 1);
    else ::unsetenv(name.c_str());
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() { fs::current_path(old); }

Args::Args(std::initializer_list<std::string> list) : Args(std::vector<std::string>(list)) {}

Args::Args(std::vector<std::string> list) : storage(std::move(list)) {
    // Pointers are taken only once storage is complete: short strings may hold their characters
    // inside the string object, so growing the vector later would leave them dangling. The closing
    // null is not counted by argc(), so two arguments give three pointers.
    for (std::string& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

fs::path game_executable() { return fs::path(fs_executable_dir()) / ".." / "app" / "tanvelisk-game"; }

namespace {

RunResult run_with(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::string>& env, bool merge_stderr,
                   std::function<bool(const std::string&)> stop_when) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.cwd = cwd.string();
    options.env = env;
    options.merge_stderr = merge_stderr;
    // Bounds each child run, including one whose stop condition is never met.
    options.timeout_seconds = 120;
    options.stop_when = std::move(stop_when);
    SpawnResult s = platform_spawn(argv, options);
    RunResult r;
    r.out = s.output;
    r.status = s.status;
    return r;
}

}  // namespace

RunResult run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                      const std::vector<std::string>& env, bool merge_stderr) {
    return run_with(program, args, cwd, env, merge_stderr, nullptr);
}

RunResult run_program_to_guest(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                               const std::vector<std::string>& env, bool merge_stderr) {
    return run_with(program, args, cwd, env, merge_stderr, [](const std::string& out) {
        return out.find("tanvelisk runtime: executing from PC=") != std::string::npos;
    });
}

fs::path make_boot_iso(const fs::path& folder, const std::string& name) {
    const fs::path root = folder / (name + ".root");
    fs::create_directories(root);
    write_file(root / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.04;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n");
    // Eight signature bytes and 4000 filler bytes make a 4008-byte file.
    write_file(root / "SLUS_000.04", std::string("PS-X EXE") + std::string(4000, '\x11'));
    const fs::path iso = folder / name;
    SpawnResult s = platform_spawn({"genisoimage", "-quiet", "-V", "FIXTURE", "-o", iso.string(), root.string()});
    // The staging folder goes before the status is looked at, so a failed run leaves none behind
    // either.
    fs::remove_all(root);
    return s.status == 0 ? iso : fs::path();
}

void host_frames_power_on_unpaced() {
    host_frame_reset();
    frontend_frame_reset();
    headless = false;
    testing::internal::CaptureStdout();
    apply_video_standard_pacing();
    testing::internal::GetCapturedStdout();
    // Zeroed after the pacing call, so that nothing it set stays in force.
    pacing_frame_ms = guest_frame_ms = 0.0;
}
