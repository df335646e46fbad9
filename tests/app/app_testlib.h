// Helpers for the start-up tests: scratch folders, environment variables set for one test,
// argument vectors and the program run as a child process.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"

// A fresh folder below the temporary directory, removed when the object goes.
struct ScratchDir {
    ScopedTempDir folder{"tanvelisk_app"};
    std::filesystem::path path = folder.path();
};

// Sets (or, with a null value, unsets) a variable and puts the old state back afterwards.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    std::string name;
    bool had = false;
    std::string old;
};

// Changes the current folder for one test.
struct ScopedCwd {
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    std::filesystem::path old;
};

// An argv that stays valid while the object lives.
struct Args {
    Args(std::initializer_list<std::string> list);
    explicit Args(std::vector<std::string> list);
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The built program (build/app/tanvelisk-game beside the tests folder).
std::filesystem::path game_executable();

struct RunResult {
    int status = -1;      // exit status, -1 when the program did not exit normally
    std::string out;      // stdout (stderr is discarded unless asked for)
};
// Runs program with the arguments in folder cwd with the extra environment "NAME=value" pairs;
// stderr is merged into out when merge_stderr is set.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::vector<std::string>& env = {},
                      bool merge_stderr = false);
// The same for a run that reaches the guest: SIGTERM is sent once the output holds the guest's
// start line "tanvelisk runtime: executing from PC=".
RunResult run_program_to_guest(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd, const std::vector<std::string>& env = {},
                               bool merge_stderr = false);

// An ISO9660 image named name in folder (made by genisoimage) whose SYSTEM.CNF boots
// SLUS_000.04, so its serial is SLUS-00004. Empty when it could not be made.
std::filesystem::path make_boot_iso(const std::filesystem::path& folder, const std::string& name);

// The host frame and the frontend frame at power-on with a window (not headless); the pacing
// has followed the video standard once and the frames then run unpaced.
void host_frames_power_on_unpaced();
