/*
 * Adds a configured amount to the score word in guest memory when the hooked routine is entered.
 * Activation stores the amount in bonus before it installs the hook, because the hook reads that
 * shared value when it runs.
 */
#include "mods/plugins/demo_score_bonus.h"

#include <cstdio>

#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_guard.h"
#include "mods/mod_plugin_registry.h"
#include "mods/plugins/demo_options.h"

namespace {

constexpr const char* kPluginId = "demo.score-bonus";
uint32_t bonus = 0;

void add_bonus(CpuContext*, uint32_t) {
    mod_guest_write32(kDemoHudScoreAddr, mod_guest_read32(kDemoHudScoreAddr) + bonus);
}

// The hook is at pc, registered now or by an earlier activation of this run.
bool hooked_at(uint32_t pc) {
    if (mod_host_add_entry_hook(kPluginId, pc, add_bonus)) return true;
    // A refused add can mean the hook is already there, so the plug-in's own hooks are searched
    // for it. The mask ignores the top three address bits: 0x80010000 and 0x00010000 count as the
    // same entry.
    for (const TanveliskV4::ModEntryHook& h : TanveliskV4::mod_plugin_entry_hooks(kPluginId))
        if (((h.pc ^ pc) & 0x1FFFFFFF) == 0 && h.before == add_bonus) return true;
    return false;
}

}  // namespace

void demo_score_bonus_activate() {
    bonus = demo_option_u32("bonus", 5000);
    const uint32_t routine = demo_option_u32("routine", 0);
    // A missing routine option reads as 0, and the short circuit then skips the hook attempt.
    if (routine == 0 || !hooked_at(routine)) {
        std::fprintf(stderr, "tanvelisk: %s: no hook at the HUD routine 0x%08X\n", kPluginId, routine);
        return;
    }
    std::printf("tanvelisk: %s: +%u on the HUD score (hook at 0x%08X)\n", kPluginId, bonus, routine);
}

namespace {

[[maybe_unused]] const bool registered =
    TanveliskV4::mod_plugin_register_activate(kPluginId, demo_score_bonus_activate);

}  // namespace
