/*
 * Turns the choices collected in StartupContext into a powered-on console. devices_step drives the
 * helpers: it fills the controller slots, powers the machine on with the disc, connects the pads,
 * and stops there if the disc did not mount. After that check come the disc list, region, pacing,
 * speed and memory cards, and last the exit handlers and the watchdog. register_disc_list also
 * writes selected_disc back to the context. A false answer leaves the machine powered on with the
 * later steps undone.
 */
#include "app/startup/device_bringup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/frontend/pad_mapping.h"
#include "app/startup/disc_choice.h"
#include "app/frontend/controller_source.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_keymap.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/startup_notice.h"
#include "app/startup/text_image_guard.h"
#include "diagnostics/freeze_watchdog.h"
#include "mods/derived_disc.h"
#include "mods/mod_policy.h"
#include "platform/process.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/disc_inspect.h"
#include "runtime/cdrom/disc_mount.h"
#include "runtime/cdrom/disc_roster.h"
#include "runtime/config/game_config.h"
#include "runtime/config/game_options_persist.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/machine/machine.h"

namespace {

// Only the first port has a deadzone of its own, and a negative value there means unset. With
// pad_deadzone[0] at -1 and a fallback of 12 both ports get 12; with 0 the first port gets 0,
// because zero is a real setting.
void setup_controller_slots(const StartupContext& ctx) {
    for (int p = 0; p < 2; ++p) {
        const int deadzone = p == 0 ? (ctx.pad_deadzone[0] >= 0 ? ctx.pad_deadzone[0] : ctx.fallback_deadzone)
                                    : ctx.fallback_deadzone;
        pad_slots[p] = pad_slot_from_device(ctx.pad_device[p], ctx.pad_mode[p], deadzone);
    }
}

// Reads pad_slots, so setup_controller_slots must have run. Netplay resets the pads and leaves the
// local slots unapplied.
void setup_emulated_pads(const StartupContext& ctx) {
    if (ctx.netplay.enabled) {
        pad_reset_all();
        return;
    }
    for (int p = 0; p < 2; ++p) {
        // The first port also counts as plugged in without a device when dev_input_enabled answers
        // true.
        const bool connected = pad_slots[p].kind != 0 || (p == 0 && dev_input_enabled());
        pad_set_connected(p, connected ? 1 : 0);
        // Mode 1 starts in analog, with the four stick axes centred at 0x80. Only mode 2 turns the
        // DualShock off, so mode 0 is a DualShock with analog off.
        pad_set_analog(p, pad_slots[p].mode == 1 ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
        pad_set_dualshock(p, pad_slots[p].mode != 2 ? 1 : 0);
    }
}

// An empty path means no disc was chosen, which is a valid boot. Must run after machine_power_on,
// which receives the path to mount.
bool disc_mounted_or_notice(const StartupContext& ctx) {
    if (ctx.disc_mount_path.empty() || cdrom_disc_present()) return true;
    // Resolved here only to word the notice: it supplies the image file picked for the path and a
    // message, when there is one.
    const DiscMountChoice m = disc_mount_resolve(ctx.disc_mount_path);
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" + ctx.disc_mount_path;
    if (!m.mount_path.empty()) text += "\nMounted as:\n" + m.mount_path;
    if (!m.message.empty()) text += "\n\n" + m.message;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    startup_notice(StartupNoticeKind::error, "Disc Could Not Be Mounted", text);
    return false;
}

// A single disc needs no list. The position is matched by disc key, so the chosen disc is found
// even when the list holds its .cue and the context its .bin. selected_disc counts from 1: a match
// at index 1 stores 2, and no match leaves the earlier number.
void register_disc_list(StartupContext& ctx) {
    if (ctx.disc_list.size() < 2) return;
    std::vector<std::string> paths;
    for (const std::string& d : ctx.disc_list) paths.push_back(choose_mount_path(d));
    const int at = disc_list_index(paths, ctx.disc_path);
    if (at >= 0) ctx.selected_disc = at + 1;
    // These pointers look into paths, so they are collected only once it is complete; a later
    // push_back could reallocate it and leave them dangling.
    std::vector<const char*> texts;
    for (const std::string& p : paths) texts.push_back(p.c_str());
    cdrom_set_disc_list(texts.data(), int32_t(texts.size()), ctx.selected_disc);
}

void arm_warm_routes(const StartupContext& ctx) {
    if (!ctx.game_config) return;
    for (const WarmCdRoute& r : ctx.game_config->defaults.warm_cd_routes) {
        cdrom_warm_route_add(r.arm_lba, r.lbas, r.count, r.rate);
        std::printf("tanvelisk: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(r.arm_lba),
                    size_t(r.count), int(r.rate));
    }
}

// The region the disc boots decides the region string and the video standard.
bool apply_disc_region(const StartupContext& ctx) {
    if (ctx.disc_path.empty()) return false;
    const NetplayDiscRequirements req = disc_netplay_requirements(ctx.disc_path);
    const DiscInspection insp = disc_inspect(ctx.disc_path, expected_disc_game_id(ctx.disc_path, ctx.game_id), 0,
                                             false, false, &req);
    // Stays false for both NTSC regions and for an unknown one, which also leaves the region
    // string as it was.
    bool pal = false;
    if (insp.region == "PAL") {
        cdrom_set_region_string("SCEE");
        pal = true;
    } else if (insp.region == "NTSC-J") {
        cdrom_set_region_string("SCEI");
    } else if (insp.region == "NTSC-U") {
        cdrom_set_region_string("SCEA");
    }
    if (!insp.region.empty())
        std::printf("tanvelisk: disc region %s (serial %s)\n", insp.region.c_str(), insp.serial.c_str());
    return pal;
}

void apply_disc_speed(const StartupContext& ctx) {
    int divisor = disc_speed_divisor(ctx.disc_speed.c_str());
    // Tested with >= 0 because 0 is the instant divisor: a mod answering 0 turns a configured 2x
    // into instant, while a negative answer keeps the setting.
    if (mod_disc_speed_divisor() >= 0) divisor = mod_disc_speed_divisor();
    cdrom_set_speed_divisor(divisor);
    // The mod's rate wins over the configured one; with neither above zero no rate is set here.
    if (mod_instant_rate() > 0) cdrom_set_instant_rate(mod_instant_rate());
    else if (ctx.instant_max_per_frame > 0) cdrom_set_instant_rate(int32_t(ctx.instant_max_per_frame));
    if (divisor != 1)
        std::printf("tanvelisk: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    int(cdrom_instant_rate()));
}

void open_memory_cards(const StartupContext& ctx) {
    MemcardPaths cards;
    cards.card1 = ctx.card_path[0];
    cards.enable1 = ctx.card_enabled[0] ? 1 : 0;
    cards.card2 = ctx.card_path[1];
    cards.enable2 = ctx.card_enabled[1] ? 1 : 0;
    memcard_open_images(ctx.memcard_dir.empty() ? nullptr : ctx.memcard_dir.c_str(), &cards);
}

}  // namespace

// Matches are exact and case-sensitive: "4x" gives 4, but "4X" falls through to 1. text must not
// be null.
int disc_speed_divisor(const char* text) {
    if (std::strcmp(text, "instant") == 0) return 0;
    if (std::strcmp(text, "4x") == 0) return 4;
    if (std::strcmp(text, "2x") == 0) return 2;
    return 1;
}

bool devices_step(StartupContext& ctx) {
    setup_controller_slots(ctx);

    // The console: the ROM start-up loaded stays, the renderer it chose stays bound.
    MachineChoices machine;
    machine.reset_core = false;
    machine.software_gpu = false;
    machine.disc_path = ctx.disc_mount_path.empty() ? nullptr : ctx.disc_mount_path.c_str();
    // Both ports start empty; setup_emulated_pads connects them after power-on from the slots
    // filled above.
    machine.pad_connected[0] = machine.pad_connected[1] = false;
    machine_power_on(machine);
    setup_emulated_pads(ctx);
    if (!disc_mounted_or_notice(ctx)) return false;

    register_disc_list(ctx);
    arm_warm_routes(ctx);
    const bool pal = apply_disc_region(ctx);
    gpu_set_pal_default(pal ? 1 : 0);
    apply_video_standard_pacing();
    if (!ctx.game_config_path.empty() && ctx.game_config)
        arm_text_image_guard(ctx.exe_path, ctx.game_config->load_address, ctx.disc_path);
    derived_disc_service_enable();
    apply_disc_speed(ctx);

    open_memory_cards(ctx);
    // Registered only after the cards are open, so a start that stopped at the mount notice arms
    // neither the card flush nor the options write.
    std::atexit(memcard_flush_all);
    platform_at_exit(game_options_persist_write);   // once per process, however often start-up arms it
    start_freeze_watchdog("psx-runtime");
    // Zero means there is no entry address to set.
    if (ctx.entry_pc != 0) game_entry_pc_set(ctx.entry_pc);
    return true;
}
