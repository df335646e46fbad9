#include "app/startup/command_line.h"

#include "platform/env.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Any kind of entry counts (links followed); "not found" and errors do not.
bool names_existing_entry(const std::string& text) {
    if (text.empty()) return false;
    std::error_code ec;
    fs::file_status st = fs::status(fs::path(text), ec);
    return !ec && fs::exists(st);
}

// The C library's decimal conversion: text that is no number gives 0.
int32_t decimal_int(const char* s) {
    errno = 0;
    long v = std::strtol(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t decimal_uint(const char* s) {
    unsigned long v = std::strtoul(s, nullptr, 10);
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Copies at most 63 characters and terminates.
void copy_cut(char (&dst)[64], const char* src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

bool begins_with_two_dashes(const char* s) { return s[0] == '-' && s[1] == '-'; }

bool one_of(const char* arg, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(arg, n) == 0) return true;
    return false;
}

// The loop ignores what it does not know; the player is told, so that a mistyped switch (whose
// value would otherwise be read as the BIOS) does not pass without a word. The probe switches
// are handled before the loop and stay quiet here.
void tell_ignored_switch(const char* arg) {
    if (one_of(arg, {"--velmora-runtime-info", "--velmora-settings-info", "--audit-mod-plugins"})) return;
    if (one_of(arg, {"--bios", "--game", "--disc", "--debug-port", "--memcard-dir", "--renderer", "--window-title",
                     "--netplay-query", "--net-slot", "--net-input-player", "--net-bind", "--net-peer", "--net-delay",
                     "--net-session-id"}))
        std::fprintf(stderr, "tanvelisk: ignoring %s: it needs a value\n", arg);
    else
        std::fprintf(stderr, "tanvelisk: ignoring unknown command-line switch: %s\n", arg);
}

}  // namespace

const char* consume_path_argument(StartupContext& ctx, int* i) {
    std::string joined = ctx.argv[*i + 1];
    std::string answer;
    int answer_index = *i + 1;
    if (names_existing_entry(joined)) answer = joined;
    // Keep joining: the longest joined text that exists wins.
    for (int j = *i + 2; j < ctx.argc; ++j) {
        if (begins_with_two_dashes(ctx.argv[j])) break;
        if (!joined.empty()) joined += ' ';
        joined += ctx.argv[j];
        if (names_existing_entry(joined)) {
            answer = joined;
            answer_index = j;
        }
    }
    if (answer.empty()) {
        answer = ctx.argv[*i + 1];
        answer_index = *i + 1;
    }
    *i = answer_index;
    // A deque never moves its elements, so every answer handed out stays valid.
    ctx.path_args.push_back(std::move(answer));
    return ctx.path_args.back().c_str();
}

void parse_command_line(StartupContext& ctx) {
    NetplayConfig& net = ctx.netplay;
    for (int i = 1; i < ctx.argc; ++i) {
        const char* arg = ctx.argv[i];
        const bool has_value = i + 1 < ctx.argc;
        auto is = [&](const char* name) { return std::strcmp(arg, name) == 0; };

        if (is("--bios") && has_value) {
            ctx.bios_arg = consume_path_argument(ctx, &i);
            ctx.bios_arg_given = true;
            ctx.bios_on_command_line = true;
        } else if (is("--game") && has_value) {
            ctx.game_arg = consume_path_argument(ctx, &i);
        } else if (is("--disc") && has_value) {
            ctx.disc_arg = consume_path_argument(ctx, &i);
        } else if (is("--debug-port") && has_value) {
            // Start-up starts the debug command server with this port after the device bring-up.
            ctx.debug_port_given = true;
            ctx.debug_port = int(std::strtol(ctx.argv[++i], nullptr, 10));
        } else if (is("--memcard-dir") && has_value) {
            ctx.memcard_dir_arg = consume_path_argument(ctx, &i);
        } else if (is("--renderer") && has_value) {
            const char* name = ctx.argv[++i];
            if (std::strcmp(name, "software") == 0) ctx.renderer_arg = 0;
            else if (std::strcmp(name, "opengl") == 0) ctx.renderer_arg = 1;
            else if (std::strcmp(name, "vulkan") == 0) ctx.renderer_arg = 2;
            else std::fprintf(stderr, "tanvelisk: ignoring --renderer %s: expected software, opengl or vulkan\n", name);
        } else if (is("--window-title") && has_value) {
            ctx.window_title_arg = ctx.argv[++i];
        } else if (is("--netplay-query") && has_value) {
            ++i;
        } else if (is("--launcher") || is("--no-launcher")) {
        } else if (is("--headless-opengl")) {
            headless = true;
            headless_opengl = true;
        } else if (is("--headless")) {
            headless = true;
        } else if (is("--hidden-window")) {
            hidden_window = true;
        } else if (is("--netplay")) {
            net.enabled = true;
        } else if (is("--net-slot") && has_value) {
            net.enabled = true;
            net.slot = decimal_int(ctx.argv[++i]);
        } else if (is("--net-input-player") && has_value) {
            net.enabled = true;
            net.input_player = decimal_int(ctx.argv[++i]);
        } else if (is("--net-bind") && has_value) {
            net.enabled = true;
            copy_cut(net.bind, ctx.argv[++i]);
        } else if (is("--net-peer") && has_value) {
            net.enabled = true;
            copy_cut(net.peer, ctx.argv[++i]);
        } else if (is("--net-delay") && has_value) {
            net.enabled = true;
            net.delay = decimal_int(ctx.argv[++i]);
        } else if (is("--net-session-id") && has_value) {
            net.enabled = true;
            net.session_id = decimal_uint(ctx.argv[++i]);
        } else if (arg[0] == '-') {
            // Unknown switches, the probe switches and switches missing their value.
            tell_ignored_switch(arg);
        } else if (ctx.bios_on_command_line) {
            std::fprintf(stderr, "tanvelisk: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
        } else {
            ctx.bios_arg = arg;
            ctx.bios_arg_given = true;
            ctx.bios_on_command_line = true;
        }
    }
    const char* h = std::getenv("PSX_HEADLESS");
    if (h && env_truth(h, EnvRule::NonZero)) headless = true;
}
