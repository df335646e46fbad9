/*
 * Holds what an overlay compile run needs (command words, working folder, values for the child)
 * and picks the compiler tier. Configuring stores the command and then probes the interpreter and
 * two path options, so that a command that cannot work is reported before the first run. Problems
 * go to the console and to a single degraded text, which keeps the first one. That text has its
 * own lock; the configuration has none and is handed out by reference, so it should be set while
 * no run is reading it.
 */
#include "runtime/overlay/autocompile_config.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/env.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace {

AutocompileConfig config;
std::mutex degraded_lock;
char degraded[600];
// -1 until the first search, then 0 or 1.
std::atomic<int> gcc_cached{-1};

// The error_code overload does not throw on a file system error: such a path counts as missing, as
// does an empty one.
bool exists_any(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The value of an option of the command: the word after it, or the text after "option=".
std::string option_value(const std::vector<std::string>& words, const char* option) {
    const size_t n = std::strlen(option);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An option that is the last word has no value and gives an empty string, which the caller
        // treats like an absent option.
        if (w == option) return i + 1 < words.size() ? words[i + 1] : std::string();
        // The size test keeps w[n] inside the word. "--recompiler=/x" gives "/x", while
        // "--recompiler-dir=/x" is passed over because the character after the name is not '='.
        if (w.size() > n && w.compare(0, n, option) == 0 && w[n] == '=') return w.substr(n + 1);
    }
    return {};
}

// Needs at least one word in the command. A name with a slash is taken relative to the working
// folder, a bare name is looked up on PATH, the same split the job makes when it starts the child.
void check_interpreter(const AutocompileCommand& command, const std::string& working_dir) {
    const std::string token = command.argv[0].substr(0, 259);
    std::string full;
    bool found = false;
    if (token.find('/') != std::string::npos) {
        full = token[0] == '/' || working_dir.empty() ? token : working_dir + "/" + token;
        found = fs_is_executable_file(full);
    } else {
        found = path_search(token, &full);
    }
    if (found) {
        std::printf("tanvelisk: overlay autocompile interpreter: %s\n", full.c_str());
    } else {
        autocompile_degraded_note("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                  "will fail and overlay execution will stay in the interpreter.",
                                  token.c_str());
        std::printf("tanvelisk: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every "
                    "compile run will fail.\n",
                    token.c_str());
    }
    std::fflush(stdout);
}

void check_path_option(const AutocompileCommand& command, const std::string& working_dir, const char* option) {
    const std::string value = option_value(command.argv, option).substr(0, 259);
    // An option that is absent or empty is not a problem, so nothing is reported.
    if (value.empty()) return;
    const std::string resolved = value[0] == '/' || working_dir.empty() ? value : working_dir + "/" + value;
    if (exists_any(resolved)) return;
    autocompile_degraded_note("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every "
                              "compile will fail and overlay execution will stay in the interpreter. Fix the path in "
                              "[runtime] overlay_autocompile_cmd, or build the recompiler where it points.",
                              option, value.c_str(), resolved.c_str());
    std::printf("tanvelisk: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
                option, value.c_str(), resolved.c_str());
    std::fflush(stdout);
}

std::string clipped(const char* value) {
    return value ? std::string(value).substr(0, AUTOCOMPILE_VALUE_MAX) : std::string();
}

}  // namespace

// Quotes only switch blank splitting on and off and are dropped: --x="a b" gives the one word
// --x=a b. A backslash is an ordinary character, and an unclosed quote runs to the end of the
// text.
std::vector<std::string> command_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // Makes "" an empty word of its own instead of nothing.
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

AutocompileCommand autocompile_command_from_text(const std::string& text) { return {text, command_words(text)}; }

// A known PSX_OVERLAY_BACKEND value beats the wanted one, even when it is "auto": wanted "tcc"
// with "auto" in the environment and gcc present gives gcc. Unknown environment values are
// ignored, and unknown wanted names count as auto. An explicit "gcc" is returned without looking
// at gcc_available.
int overlay_backend_resolve(const char* wanted, bool gcc_available) {
    int tier = OVERLAY_TIER_AUTO;
    const std::string w = wanted ? wanted : "";
    if (w == "gcc") tier = OVERLAY_TIER_GCC;
    else if (w == "tcc") tier = OVERLAY_TIER_TCC;
    else if (w == "auto-no-gcc") tier = OVERLAY_TIER_AUTO_NO_GCC;

    const std::string env = env_string("PSX_OVERLAY_BACKEND");
    if (env == "gcc") return OVERLAY_TIER_GCC;
    if (env == "tcc" || env == "auto-no-gcc") return OVERLAY_TIER_TCC;
    if (env == "auto") return gcc_available ? OVERLAY_TIER_GCC : OVERLAY_TIER_TCC;

    if (tier == OVERLAY_TIER_AUTO_NO_GCC) return OVERLAY_TIER_TCC;
    if (tier == OVERLAY_TIER_AUTO) return gcc_available ? OVERLAY_TIER_GCC : OVERLAY_TIER_TCC;
    return tier;
}

const char* overlay_backend_name(int tier) {
    switch (tier) {
    case OVERLAY_TIER_GCC: return "gcc";
    case OVERLAY_TIER_TCC: return "tcc";
    case OVERLAY_TIER_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
    }
}

// Leaves full untouched when nothing is found. Empty PATH entries are skipped, not read as the
// current folder, and so are entries longer than 479 characters.
bool path_search(const std::string& name, std::string* full) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    const std::string path = env_string("PATH");
    size_t start = 0;
    // For "/a::/b" start takes the values 0, 3 and 4, then 7, which is past the size of 6 and ends
    // the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const size_t len = end - start;
        if (len >= 1 && len <= 479) {
            const std::string candidate = path.substr(start, len) + "/" + name;
            if (fs_is_executable_file(candidate)) {
                if (full) *full = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

bool gcc_on_path() {
    int v = gcc_cached.load();
    if (v < 0) {
        v = path_search("gcc", nullptr) || path_search("cc", nullptr) || path_search("clang", nullptr);
        gcc_cached.store(v);
    }
    return v != 0;
}

void overlay_autocompile_configure(const AutocompileCommand& command, const std::string& working_dir) {
    // Over the limit only the working folder is stored; the command and the initialised flag keep
    // their earlier values, which on a first call means unconfigured.
    if (command.text.size() > AUTOCOMPILE_CMD_MAX) {
        std::fprintf(stderr,
                     "tanvelisk: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     command.text.size(), AUTOCOMPILE_CMD_MAX);
        config.working_dir = working_dir.substr(0, AUTOCOMPILE_VALUE_MAX);
        return;
    }
    config.command = command;
    config.working_dir = working_dir.substr(0, AUTOCOMPILE_VALUE_MAX);
    // Set even for an empty command, because finishing and shutting down the job test this flag
    // and not the words.
    config.initialised = true;
    if (command.argv.empty()) return;
    // The interpreter is checked first, so its failure is the one kept as the degraded reason;
    // later ones reach only the console.
    check_interpreter(command, config.working_dir);
    check_path_option(command, config.working_dir, "--recompiler");
    check_path_option(command, config.working_dir, "--runtime-include");
}

void autocompile_child_env_set(const char* cache_dir, const char* capture_path) {
    config.cache_dir = clipped(cache_dir);
    config.capture_path = clipped(capture_path);
}

void autocompile_degraded_note(const char* format, ...) {
    std::lock_guard<std::mutex> hold(degraded_lock);
    // The first text stays until autocompile_config_reset, even if a later run succeeds. That also
    // keeps the pointer given out by autocompile_degraded_reason valid after the lock is released.
    if (degraded[0]) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(degraded, sizeof degraded, format, ap);
    va_end(ap);
}

const char* autocompile_degraded_reason() {
    std::lock_guard<std::mutex> hold(degraded_lock);
    return degraded[0] ? degraded : nullptr;
}

const AutocompileConfig& autocompile_config() { return config; }

void autocompile_config_reset() {
    config = AutocompileConfig{};
    std::lock_guard<std::mutex> hold(degraded_lock);
    degraded[0] = 0;
    gcc_cached.store(-1);
}
