// Program entry and the ordered start-up: the one road from process start to the guest run
// loop, and the host shutdown after it returns.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/savestate/netplay_config.h"

struct GameConfig;

// One record owned by program_main for the whole run.
struct StartupContext {
    int argc = 0;
    char** argv = nullptr;
    // Owns every path value consume_path_argument hands out; elements never move, so the
    // pointers stay valid until program_main returns.
    std::deque<std::string> path_args;

    // Command line.
    const char* bios_arg = "bios/OpenBIOS.BIN";
    bool bios_arg_given = false;
    bool bios_on_command_line = false;
    const char* game_arg = nullptr;
    const char* disc_arg = nullptr;
    const char* memcard_dir_arg = nullptr;
    const char* window_title_arg = nullptr;
    int renderer_arg = -1;          // 0 software, 1 opengl, 2 vulkan
    NetplayConfig netplay{};        // enabled flag inside
    bool debug_port_given = false;  // --debug-port: start the debug command server
    int debug_port = 0;             // its port (<= 0: the server's default)

    // Left by the configuration steps for later ones.
    std::string game_config_path;   // empty: no game configuration in force
    std::shared_ptr<const GameConfig> game_config;   // the loaded game.toml, null without one
    std::string window_title;       // default: the supported game's name
    std::string language = "en";
    std::vector<std::string> disc_list;
    std::string default_disc_path;  // the first disc of the title, else settings.toml's
    int selected_disc = 0;          // 1-based
    std::string memcard_dir;
    std::string card_path[2];       // empty: the default file in memcard_dir
    bool card_enabled[2] = {true, true};
    std::string game_name;
    std::string game_id;
    std::string project_root;
    std::string exe_path;           // the title's executable, UTF-8
    uint32_t entry_pc = 0;
    int active_ports = 1;           // players clamped to 1..2
    std::string player_name;
    // Controllers of players 1 and 2.
    std::string pad_device[2] = {"keyboard", "none"};
    int pad_mode[2] = {1, 1};       // 1 analog, 2 digital
    int title_pad_mode[2] = {1, 1};
    bool lock_mode = false;
    int pad_deadzone[2] = {-1, -1}; // -1: the fallback deadzone
    int global_deadzone = -1;       // -1 unset
    int fallback_deadzone = 3277;
    int anti_deadzone = -1;         // -1 unset
    // Boot choices (game.toml, then settings.toml).
    bool fast_boot = false, bios_hle = false, bios_hle_keep_intro = false, openbios = false;
    // [runtime] values for the device bring-up.
    std::string disc_speed;         // empty: not set
    uint32_t instant_max_per_frame = 0;   // warm CD routes: game_config->defaults

    // The disc and BIOS chosen.
    std::string disc_path;
    std::string disc_mount_path;    // what the drive mounts: disc_path, or the mods' private disc
    std::string bios_path;

    std::string base_dir;           // base_dir_resolve, as text
    int exit_status = 0;            // 1 after any start-up failure
};

// Process-wide flags other subsystems read.
extern bool headless;          // no window, audio device or controllers
extern bool headless_opengl;   // headless with a hidden OpenGL validation context
extern bool hidden_window;     // window created hidden and windowed

// Statics set up before program_main runs (main_static_init).
extern std::string game_title;                 // dialog title text: "Tanvelisk" or [game] name
extern std::string build_bios_path;            // "bios/openbios.bin": the BIOS the build carries
extern std::string post_shader_path;
extern std::string bezel_path;
extern std::string base_dir_utf8;
extern std::string netplay_disc_fingerprint;
extern std::unordered_map<std::string, std::string> disc_game_ids;            // per disc stem
extern std::unordered_map<std::string, std::string> disc_netplay_fingerprints; // per disc stem

// Puts the statics above, the process flags and the port ini back to their initial values, and
// joins the renderer and the mod runtime (render_mod_wiring_install).
void main_static_init();

// The name of the supported game, compiled into the build (default window title).
extern const char* const supported_game_name;

// Runs start-up, the guest and the shutdown. 0 after a normal end of the guest run and after
// the identity probes; 1 after any start-up failure or a failed plug-in audit.
int program_main(int argc, char** argv);
