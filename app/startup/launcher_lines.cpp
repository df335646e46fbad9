/*
 * Prints the lines the launcher parses and answers its probes from the port-ini values, the
 * environment and the mod plug-in registry. The printing functions write to the FILE they are
 * given, and the audit also returns its verdict as an exit status.
 */
#include "app/startup/launcher_lines.h"

#include "app/startup/port_ini.h"
#include "mods/mod_plugin_registry.h"
#include "platform/env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef TANVELISK_BUILD_IDENTITY
#error "TANVELISK_BUILD_IDENTITY is set by app/CMakeLists.txt"
#endif
#ifndef TANVELISK_EXECUTION_IDENTITY
#error "TANVELISK_EXECUTION_IDENTITY is set by app/CMakeLists.txt"
#endif

const char* const build_identity = TANVELISK_BUILD_IDENTITY;
const char* const execution_identity = TANVELISK_EXECUTION_IDENTITY;

// sizeof counts the literal's terminating null, so 64 characters give 65. The check covers the
// length, not that the characters are hex digits.
static_assert(sizeof(TANVELISK_BUILD_IDENTITY) == 65, "the build identity is 64 hex digits");
static_assert(sizeof(TANVELISK_EXECUTION_IDENTITY) == 65, "the execution identity is 64 hex digits");

bool has_argument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

void print_build_line(FILE* out) { std::fprintf(out, "PS1_VELMORA_BUILD:%s\n", build_identity); }

void print_settings_probe(FILE* out) {
    for (const auto& [key, value] : g_port_ini.values) std::fprintf(out, "%s=%s\n", key.c_str(), value.c_str());
    std::fprintf(out, "effective_fill=%s\n", env_live_get("PS1_VELMORA_FILL_SCREEN").c_str());
}

int run_plugin_audit(int argc, char** argv, FILE* out) {
    std::vector<std::filesystem::path> roots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        // Only the first occurrence of the flag is used. With "--audit-mod-plugins a b --x c" the
        // roots are a and b; a single dash does not end the list.
        for (int j = i + 1; j < argc && !(argv[j][0] == '-' && argv[j][1] == '-'); ++j) roots.emplace_back(argv[j]);
        break;
    }
    TanveliskV4::ModPluginAudit audit = TanveliskV4::mod_plugin_audit(roots);
    std::vector<std::string> registered = TanveliskV4::mod_plugin_ids();
    std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                 audit.manifests, audit.declared.size(), registered.size());
    for (const std::string& e : audit.errors) std::fprintf(out, "  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared) std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
    // An audit without roots fails even when it found no errors, so a forgotten path cannot pass.
    bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::fprintf(out, "mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(out);
    return pass ? 0 : 1;
}
