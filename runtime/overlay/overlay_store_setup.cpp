/*
 * Sets up the overlay capture store and, if a compile command can be found, the automatic compile
 * job. init_overlay_capture_store works in a fixed order: it picks the capture path, configures
 * history, starts the overlay runtime, resolves the compiler tier and then settles on a command.
 * That command comes from the configuration or the bundled tool chain, and an environment variable
 * can replace it. Automatic capture is switched off early and on only at the very end, so an early
 * return leaves the store set up without the job.
 */
#include "runtime/overlay/overlay_store_setup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/env.h"
#include "platform/fs.h"
#include "runtime/config/config_value.h"
#include "runtime/overlay/capture_writer.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// The executable's folder counts as the first level, so at most seven parents are visited.
constexpr int kEnvFileLevels = 8;

// An empty path stays empty, which callers read as not set, and an absolute one passes through;
// "caps" under the root /games/a gives /games/a/caps.
std::string resolve(const std::string& root, const std::string& path) {
    if (path.empty() || path[0] == '/' || root.empty()) return path;
    return (fs::path(root) / path).string();
}

// The error_code form does not throw: a path that cannot be examined counts as absent.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    // For "  a b " the first non-blank is at 2 and the last at 4, so 3 characters are kept. An
    // all-blank string returns early, as npos would make substr throw.
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// A game id becomes one folder name of the capture and cache paths.
bool plain_name(const std::string& id) {
    // Separators and ".." would let the id lead out of its folder. The search covers the whole
    // string, so even "a..b" is refused.
    return id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
           id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

// The environment files: the project root's two, then the executable's folder and its parents
// up to the nearest one holding a project-root marker (none: the executable's folder only).
std::vector<fs::path> env_file_candidates(const std::string& project_root, const std::string& base) {
    std::vector<fs::path> files;
    if (!project_root.empty()) {
        files.push_back(fs::path(project_root) / ".tanvelisk.env");
        files.push_back(fs::path(project_root) / ".env");
    }
    std::vector<fs::path> upward;
    fs::path dir = base;
    bool marked = false;
    for (int level = 0; level < kEnvFileLevels && !dir.empty(); ++level) {
        upward.push_back(dir);
        std::error_code ec;
        if (has_project_root_marker(dir)) {
            marked = true;
            break;
        }
        const fs::path parent = dir.parent_path();
        // The root folder is its own parent, so without this test the same folder would be listed
        // until the levels run out.
        if (parent == dir) break;
        dir = parent;
    }
    // With no marker the parents collected on the way are dropped. For /opt/app/bin with a marker
    // in /opt/app both folders stay; without one only /opt/app/bin does.
    if (!marked && upward.size() > 1) upward.resize(1);
    for (const fs::path& d : upward) files.push_back(d / ".tanvelisk.env");
    return files;
}

// Files are read in order and the first one that yields either value ends the search, so values
// are not mixed from two files. Inside a file a later line replaces an earlier one. Relative
// values resolve against the file's own folder, not the project root.
void read_env_files(const std::string& project_root, const std::string& base, std::string* captures,
                    std::string* capture_root) {
    for (const fs::path& file : env_file_candidates(project_root, base)) {
        std::ifstream in(file);
        if (!in) continue;
        const std::string dir = file.parent_path().string();
        std::string line;
        while (std::getline(in, line)) {
            line = trim(line);
            if (line.empty() || line[0] == '#') continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = trim(line.substr(0, eq));
            std::string value = trim(line.substr(eq + 1));
            // Only a matching pair is removed, and the length test keeps a lone quote from being
            // taken as both ends.
            if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            if (key == "PSX_OVERLAY_CAPTURES") *captures = resolve(dir, value);
            else if (key == "PSX_OVERLAY_CAPTURE_ROOT") *capture_root = resolve(dir, value);
        }
        if (!captures->empty() || !capture_root->empty()) return;
    }
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// The process environment comes first, the files only when it sets neither variable, then the
// default beside the executable. A full capture path beats a capture root, and only the root gets
// a folder per game: /data/ov with id game1 gives /data/ov/game1/overlay_captures.json.
std::string choose_capture_path(const OverlayCacheSetup& s, const std::string& base) {
    std::string captures = resolve(s.project_root, env_string("PSX_OVERLAY_CAPTURES"));
    std::string capture_root = resolve(s.project_root, env_string("PSX_OVERLAY_CAPTURE_ROOT"));
    if (captures.empty() && capture_root.empty()) read_env_files(s.project_root, base, &captures, &capture_root);
    const std::string fallback = (fs::path(base) / "overlay_captures.json").string();
    std::string path = fallback;
    if (!captures.empty()) path = captures;
    else if (!capture_root.empty()) path = (fs::path(capture_root) / s.game_id / "overlay_captures.json").string();

    const fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "tanvelisk: cannot create overlay capture store %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        path = fallback;
    }
    // overlay_capture_path_set can refuse a path, so the one returned is the one it accepted. If
    // the fallback is refused too, no place is left and setup stops with an exception.
    if (!overlay_capture_path_set(path.c_str())) {
        path = fallback;
        if (!overlay_capture_path_set(path.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    return path;
}

void configure_history(const OverlayCacheSetup& s) {
    std::string history;
    if (s.overlay_capture_history && !s.overlay_capture_persist_dir.empty()) {
        history = resolve(s.project_root, s.overlay_capture_persist_dir);
        std::error_code ec;
        fs::create_directories(history, ec);
        if (ec) {
            std::fprintf(stderr, "tanvelisk: cannot create overlay capture history %s: %s\n", history.c_str(),
                         ec.message().c_str());
            history.clear();
        }
    }
    // Called even with history off. The folder is null when history is off, no folder is
    // configured or it could not be created.
    overlay_capture_history_configure(s.overlay_capture_history, history.empty() ? nullptr : history.c_str(),
                                      s.game_id.c_str());
}

}  // namespace

// Builds the command twice in step: argv holds the plain arguments, text the same command with
// paths in double quotes. path adds a space only after earlier text while word does so regardless,
// so a path must come first.
AutocompileCommand build_overlay_autocompile_command(const OverlayCommandContext& c, const char* compiler) {
    const fs::path tc = c.toolchain_dir;
    AutocompileCommand cmd;
    auto path = [&](const std::string& p) {
        cmd.argv.push_back(p);
        if (!cmd.text.empty()) cmd.text += ' ';
        cmd.text += "\"" + p + "\"";
    };
    auto word = [&](const char* w) {
        cmd.argv.push_back(w);
        cmd.text += std::string(" ") + w;
    };
    path(c.interpreter);
    path((tc / TOOLCHAIN_COMPILE_SCRIPT).string());
    word("--captures"), path(c.capture_path);
    word("--game-toml"), path(c.game_toml.empty() ? "game.toml" : c.game_toml);
    word("--recompiler"), path((tc / TOOLCHAIN_RECOMPILER).string());
    word("--runtime-include"), path((tc / TOOLCHAIN_INCLUDE).string());
    word("--project-root"), path(c.toolchain_dir);
    word("--out-dir"), path((fs::path(c.base_dir) / "cache").string());
    word("--compiler"), word(compiler);
    const std::string name = compiler;
    if (name == "gcc" && !c.gcc_path.empty()) word("--gcc"), path(c.gcc_path);
    if (name == "tcc") word("--tcc"), path((tc / TOOLCHAIN_TCC).string());
    return cmd;
}

void init_overlay_capture_store(const OverlayCacheSetup& s) {
    // Checked before anything else because the id goes into the capture path.
    if (!plain_name(s.game_id)) throw std::runtime_error("game id \"" + s.game_id + "\" is not a plain name");
    const std::string base = s.base_dir.empty() ? fs_executable_dir() : s.base_dir;
    const std::string cache_root = (fs::path(base) / "cache").string();

    const std::string capture_path = choose_capture_path(s, base);
    overlay_capture_store_ready_set(true);
    std::printf("tanvelisk: additive overlay capture store = %s (+ .d history)\n", capture_path.c_str());
    configure_history(s);

    overlay_runtime_init(cache_root.c_str(), s.game_id.c_str(), s.sites_fingerprint);
    for (uint32_t pc : s.overlay_native_block) native_block_add(pc);
    if (!s.overlay_native_block.empty())
        std::printf("tanvelisk: overlay native blocklist seeded with %zu entr%s\n", s.overlay_native_block.size(),
                    s.overlay_native_block.size() == 1 ? "y" : "ies");
    autocapture_enable_set(false);

    // The tool chain beside the executable.
    const fs::path tc = fs::path(base) / TOOLCHAIN_DIR;
    const fs::path interpreter = tc / TOOLCHAIN_PYTHON;
    const bool have_interpreter = exists_any(interpreter);
    std::string gcc_path = first_line(tc / TOOLCHAIN_COMPILER_TXT);
    // A recorded compiler that does not exist is forgotten, so the PATH search below decides.
    if (!gcc_path.empty() && !exists_any(gcc_path)) gcc_path.clear();
    const bool gcc_cmd = !s.overlay_autocompile_cmd.empty();
    // Needs both something that starts the job and a compiler. The bundled interpreter with gcc on
    // PATH gives true; a configured command with no gcc gives false.
    const bool gcc_available = (have_interpreter || gcc_cmd) && (!gcc_path.empty() || gcc_on_path());
    const int tier = overlay_backend_resolve(s.overlay_backend.c_str(), gcc_available);

    OverlayCommandContext context{interpreter.string(), tc.string(), capture_path, s.game_config_path, base, gcc_path};
    AutocompileCommand command;
    if (tier == OVERLAY_TIER_TCC) {
        if (!s.overlay_autocompile_cmd_tcc.empty()) {
            command = autocompile_command_from_text(s.overlay_autocompile_cmd_tcc);
        } else if (have_interpreter) {
            command = build_overlay_autocompile_command(context, "tcc");
            std::printf("tanvelisk: tcc tier using bundled toolchain (%s)\n", tc.string().c_str());
        } else {
            std::printf("tanvelisk: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        tc.string().c_str());
        }
    } else {
        if (gcc_cmd) {
            command = autocompile_command_from_text(s.overlay_autocompile_cmd);
        } else if (have_interpreter) {
            command = build_overlay_autocompile_command(context, "gcc");
            std::printf("tanvelisk: gcc tier using bundled toolchain (%s) with %s\n", tc.string().c_str(),
                        gcc_path.empty() ? "gcc from PATH" : gcc_path.c_str());
        }
    }
    // A command from the title's configuration runs with the player's rights: only when the
    // game.toml that names it and the program it starts could not have been put or changed
    // there by anyone else.
    const bool from_config = tier == OVERLAY_TIER_TCC ? !s.overlay_autocompile_cmd_tcc.empty() : gcc_cmd;
    if (from_config && !command.argv.empty()) {
        std::string why;
        if (!s.game_config_path.empty()) fs_file_trusted(s.game_config_path, &why);
        // why doubles as the result: it stays empty while the checks pass, and a first reason
        // skips the rest.
        if (why.empty()) {
            std::string program = command.argv[0];
            if (program.find('/') == std::string::npos && !path_search(program, &program))
                why = program + ": not found on PATH";
            else
                fs_file_trusted(program, &why);
        }
        if (!why.empty()) {
            std::printf("tanvelisk: overlay autocompile command of %s refused (%s); overlays run in the interpreter\n",
                        s.game_config_path.empty() ? "game.toml" : s.game_config_path.c_str(), why.c_str());
            // An empty command ends setup further down unless the environment supplies another.
            command = AutocompileCommand{};
        }
    }
    const std::string env_cmd = env_string("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!env_cmd.empty()) {
        command = autocompile_command_from_text(env_cmd);
        std::printf("tanvelisk: overlay autocompile command overridden by environment\n");
    }
    // Tested after the override, so switching off wins over a command from the environment.
    if (env_truth(env_string("PSX_OVERLAY_AUTOCOMPILE_OFF").c_str(), EnvRule::NonZero)) {
        std::printf("tanvelisk: overlay autocompile disabled by environment\n");
        std::fflush(stdout);
        return;
    }
    if (command.argv.empty()) {
        std::fflush(stdout);
        return;
    }
    autocompile_child_env_set(cache_root.c_str(), capture_path.c_str());
    std::string cwd = env_string("PSX_OVERLAY_AUTOCOMPILE_CWD");
    if (cwd.empty()) cwd = s.project_root;
    overlay_autocompile_configure(command, cwd);
    // Comes after overlay_autocompile_configure, so automatic capture is not enabled before the
    // command and its working folder are in place.
    autocapture_enable_set(true);
    std::printf("tanvelisk: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                cache_root.c_str(), capture_path.c_str());
    std::fflush(stdout);
}

void overlay_setup_reset() {
    overlay_capture_reset();
    capture_writer_reset();
    overlay_runtime_reset();
    autocompile_config_reset();
}
