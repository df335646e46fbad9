// The six trusted plug-ins built into the program. Each turns its package's options and
// resources into the runtime's enhancement settings when the plan's plug-ins are activated;
// they are registered under their ids before main (builtin_plugins.cpp is linked as objects,
// never through an archive, so the registrations cannot be dropped by the linker).
#pragma once

void fast_loading_activate();   // "psx.fast-loading": load acceleration
void cd_speed_activate();       // "psx.cd-speed": disc read speed
void pgxp_activate();           // "psx.pgxp": precision geometry options
void bezel_activate();          // "psx.bezel": bezel artwork
void ram_8mb_activate();        // "psx.8mb-ram": 8 MiB guest RAM
void hd_textures_activate();    // "psx.hd-textures": texture replacement
