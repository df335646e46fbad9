// Start-up's texture-pack step: the session named by the environment.
#include <cstdio>
#include <string>

#include "platform/env.h"
#include "render/textures/texpack_session.h"

namespace {
EnvSwitch replacements_switch{"PS1_VELMORA_HD_REPLACEMENTS", EnvRule::FirstChar1};
EnvSwitch dump_switch{"PS1_VELMORA_HD_DUMP", EnvRule::FirstChar1};
}  // namespace

int texpack_startup_from_env() {
    const std::string root = env_string("PS1_VELMORA_HD_TEXTURE_ROOT");
    if (root.empty()) return 1;
    // The environment's pack comes last and so wins over a pack a mod opened at launch; say so,
    // since the player may not know the variable is still set.
    const std::string before = g_texpack_session ? g_texpack_session->path : std::string();
    char err[512] = "";
    if (texpack_open_session(root.c_str(), env_switch(replacements_switch), env_switch(dump_switch), err, sizeof err)) {
        if (!before.empty() && before != root)
            std::fprintf(stderr, "tanvelisk: PS1_VELMORA_HD_TEXTURE_ROOT=%s replaces the texture pack %s\n", root.c_str(),
                         before.c_str());
        return 1;
    }
    std::fprintf(stderr, "VELMORA_TEXTURES failed: %s\n", err);
    return 0;
}
