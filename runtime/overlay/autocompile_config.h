// The autocompile job's configuration: the compiler tier, the compile command with its working
// folder and the two values handed to the child, and the checks that report a command that
// cannot work once, at start-up, as the job's degraded reason.
//
// A command is an argument list, never shell text: a configured command is split into words at
// blanks, a double-quoted span making (part of) one word, and nothing else is interpreted. The
// text form serves only the length limit and the messages.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Compiler tiers.
enum : int { OVERLAY_TIER_GCC = 1, OVERLAY_TIER_AUTO = 2, OVERLAY_TIER_TCC = 3, OVERLAY_TIER_AUTO_NO_GCC = 4 };

constexpr size_t AUTOCOMPILE_CMD_MAX = 8191;   // characters of the command's text form
constexpr size_t AUTOCOMPILE_VALUE_MAX = 511;  // working folder and each child value

struct AutocompileCommand {
    std::string text;                 // for the length limit and messages
    std::vector<std::string> argv;    // what runs
};

// The words of a configured command (blanks separate; "..." keeps blanks inside one word).
std::vector<std::string> command_words(const std::string& text);
AutocompileCommand autocompile_command_from_text(const std::string& text);

// Tier 1 (gcc) or 3 (tcc) from the wanted backend (null or empty: auto), PSX_OVERLAY_BACKEND and
// whether a gcc tool chain is available.
int overlay_backend_resolve(const char* wanted, bool gcc_available);
const char* overlay_backend_name(int tier);

// A C compiler (gcc, cc or clang) on PATH; computed once.
bool gcc_on_path();
// The executable name resolves on PATH (':'-separated); full path out.
bool path_search(const std::string& name, std::string* full);

// Stores the command and the working folder, then checks the interpreter and the paths of
// --recompiler and --runtime-include. A command over AUTOCOMPILE_CMD_MAX leaves the job
// unconfigured.
void overlay_autocompile_configure(const AutocompileCommand& command, const std::string& working_dir);
// PSX_OVERLAY_CACHE_DIR and PSX_OVERLAY_CAPTURES of the child (null: empty).
void autocompile_child_env_set(const char* cache_dir, const char* capture_path);
// Records the first problem only.
void autocompile_degraded_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* autocompile_degraded_reason();   // null while none is recorded

// What the job runs with.
struct AutocompileConfig {
    bool initialised = false;   // configure ran once (the job's lock exists from then on)
    AutocompileCommand command;  // empty argv: not configured
    std::string working_dir, cache_dir, capture_path;
};
const AutocompileConfig& autocompile_config();

// Power-on: unconfigured, no degraded reason, gcc on PATH not yet computed (tests).
void autocompile_config_reset();
