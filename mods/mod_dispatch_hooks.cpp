/*
 * Keeps hooks in lists sorted by physical guest address and runs the callbacks that match the
 * address the guest has reached. Plug-in registrations go to the registry first and reach these
 * lists only when a plan is installed, while static function hooks are stored here at once. A
 * change to a function list needs a recount, which also rebuilds the entry filter, and a change to
 * the word list needs the decoded blocks flushed. Plan callbacks run inside a hook record of the
 * mod runtime, static ones are called directly. While the own-view gate holds, plan callbacks are
 * skipped, except entry callbacks of host-output plug-ins, which get a copied context.
 */
#include "mods/mod_dispatch_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_guard.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_render_services.h"
#include "mods/mod_runtime.h"
#include "platform/env.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/savestate/netplay.h"
#include "runtime/trace/fatal.h"

using namespace TanveliskV4;

namespace {

// Drops the top three address bits so that the mirrors of one location compare equal: 0x80012340
// and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
// Tested before masking, because the mask would fold 0xC0001000 onto 0x00001000 and match a hook
// that belongs to RAM.
constexpr uint32_t kLastSegmentAddress = 0xBFFFFFFF;

struct HookLists {
    std::vector<ModFunctionHook> static_function_hooks;
    std::vector<ModFunctionHook> plan_function_hooks;
    std::vector<ModDispatchHook> dispatch_hooks;
    // The leading :: is needed: the using directive also makes the registry's type of the same
    // name visible, so the bare name would be ambiguous.
    std::vector<::ModWordHook> word_hooks;
    uint32_t function_hook_total = 0;
    uint32_t dispatch_hook_count = 0;
    uint32_t word_hook_count = 0;
};

// Beside the mod runtime record, built on first use with it.
HookLists& lists() {
    static HookLists l;
    return l;
}

EnvSwitch offline_probe_switch{"PSX_GAME_FILTER_OFFLINE_PROBE", EnvRule::Exactly1};

// Hooks must not change the real guest while this player's view runs on its own (outside a
// render pass, which checks and restores its own state).
bool own_view_gate(const ModRuntime& rt) { return rt.own_view_only && !mod_render.render_pass_active(); }

// Needs a list sorted by pc and gives the first entry not below p. With hooks at 0x100, 0x200 and
// 0x200, both 0x180 and 0x200 give index 1, so callers must still compare the pc.
template <typename List>
auto first_at(List& list, uint32_t p) {
    return std::lower_bound(list.begin(), list.end(), p, [](const auto& h, uint32_t v) { return h.pc < v; });
}

size_t first_word_hook(const std::vector<::ModWordHook>& list, uint32_t p) {
    return size_t(std::lower_bound(list.begin(), list.end(), p,
                                   [](const ::ModWordHook& h, uint32_t v) { return h.addr < v; }) -
                  list.begin());
}

// The sort is stable, so hooks at one address keep the order they were added in, and that order
// decides which replace callback gets the first chance.
void sort_function_hooks(std::vector<ModFunctionHook>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const ModFunctionHook& a, const ModFunctionHook& b) { return a.pc < b.pc; });
}

// Takes the count from before the change, so that removing the last hook flushes too: 2 before and
// 0 now still leaves stale marks in decoded blocks, while 0 and 0 has nothing to drop.
void word_hooks_changed(uint32_t before) {
    HookLists& l = lists();
    l.word_hook_count = uint32_t(l.word_hooks.size());
    mod_word_hooks_registered = l.word_hook_count != 0;
    // Decoded blocks mark hooked words for the step when they are built: blocks decoded under
    // other hooks must go.
    if (before != 0 || l.word_hook_count != 0) interp_blocks_flush();
}

// The sandbox's bus: reads without device side effects, writes dropped.
void sandbox_write32(uint32_t, uint32_t) {}
void sandbox_write16(uint32_t, uint16_t) {}
void sandbox_write8(uint32_t, uint8_t) {}

// The entry callbacks of host-output plug-ins at p, each on its own copy of the context.
void run_sandbox_hooks(ModRuntime& rt, const CpuContext* ctx, uint32_t pc, uint32_t p) {
    const std::vector<ModFunctionHook>& hooks = lists().plan_function_hooks;
    for (size_t i = size_t(first_at(hooks, p) - hooks.begin()); i < hooks.size() && hooks[i].pc == p; ++i) {
        const ModFunctionHook h = hooks[i];
        if (!h.plugin || !h.plugin->netplay_host_output || !h.entry) continue;
        // A fresh copy for each callback: what one writes to the context's own fields reaches
        // neither the next callback nor the guest. Replace callbacks are not called here at all.
        CpuContext copy = *ctx;
        copy.read32 = mod_sandbox_read32;
        copy.read16 = mod_sandbox_read16;
        copy.read8 = mod_sandbox_read8;
        copy.write32 = sandbox_write32;
        copy.write16 = sandbox_write16;
        copy.write8 = sandbox_write8;
        const ModHookSaved saved = mod_hook_enter(h.plugin, &copy);
        ++rt.sandbox_depth;
        try {
            h.entry(&copy, pc);
        } catch (...) {
            // Depth and hook record are put back before the exception travels on; otherwise later
            // hooks would still count as sandboxed.
            --rt.sandbox_depth;
            mod_hook_leave(saved);
            throw;
        }
        --rt.sandbox_depth;
        mod_hook_leave(saved);
    }
}

}  // namespace

// Plan hooks go first, in list order, and the first replacement ends the walk, so later hooks at
// this address and the static ones do not run. Static hooks get their turn only when no plan hook
// replaced the function.
bool mod_function_hooks_run(CpuContext* ctx, uint32_t pc) {
    ModRuntime& rt = mod_runtime();
    HookLists& l = lists();
    if (!ctx || l.function_hook_total == 0) return false;
    const uint32_t p = pc & kPhysMask;
    // No plan hook can replace the function on this path, since the sandbox reports nothing back;
    // static hooks still get the real context.
    if (own_view_gate(rt)) {
        run_sandbox_hooks(rt, ctx, pc, p);
        return game_filter_dispatch(ctx, pc) != 0;
    }
    const std::vector<ModFunctionHook>& hooks = l.plan_function_hooks;
    for (size_t i = size_t(first_at(hooks, p) - hooks.begin()); i < hooks.size() && hooks[i].pc == p; ++i) {
        // Copying the record and walking by index keeps the loop valid if a callback grows or
        // empties the list, where a reference or iterator would dangle.
        const ModFunctionHook h = hooks[i];
        const ModHookSaved saved = mod_hook_enter(h.plugin, ctx);
        ++rt.hook_depth;
        bool replaced = false;
        try {
            if (h.entry) {
                h.entry(ctx, pc);
                // Set by mod_host_replace_current during the entry callback. Such a request
                // already stands for the function, so this record's replace callback is then
                // skipped.
                replaced = rt.hook_replace != 0;
            }
            if (!replaced && h.replace) replaced = h.replace(ctx, pc) != 0;
        } catch (...) {
            --rt.hook_depth;
            mod_hook_leave(saved);
            throw;
        }
        --rt.hook_depth;
        mod_hook_leave(saved);
        if (replaced) {
            // Register 31 holds the return address, so the guest goes on as if the function had
            // returned. After a jal at 0x80010000 that is 0x80010008, past the delay slot.
            ctx->pc = ctx->gpr[31];
            return true;
        }
    }
    return game_filter_dispatch(ctx, pc) != 0;
}

// Runs without a hook record, and only a non-zero result of a replace callback counts as a
// replacement; an entry callback here just runs first.
int game_filter_dispatch(CpuContext* ctx, uint32_t pc) {
    const std::vector<ModFunctionHook>& hooks = lists().static_function_hooks;
    if (hooks.empty() || !ctx) return 0;
    if (!netplay_active() && !env_switch(offline_probe_switch)) return 0;
    const uint32_t p = pc & kPhysMask;
    for (size_t i = size_t(first_at(hooks, p) - hooks.begin()); i < hooks.size() && hooks[i].pc == p; ++i) {
        const ModFunctionHook h = hooks[i];
        if (h.entry) h.entry(ctx, pc);
        if (h.replace && h.replace(ctx, pc) != 0) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return 0;
}

int mod_dispatch_hook_run(CpuContext* ctx, uint32_t pc) {
    ModRuntime& rt = mod_runtime();
    const std::vector<ModDispatchHook>& hooks = lists().dispatch_hooks;
    if (pc > kLastSegmentAddress || !ctx || lists().dispatch_hook_count == 0 || own_view_gate(rt)) return 0;
    const uint32_t p = pc & kPhysMask;
    const auto it = first_at(hooks, p);
    if (it == hooks.end() || it->pc != p) return 0;
    // Only the first hook at the address runs. Its callback has no result to give, so the call
    // counts as served whatever it did.
    const ModDispatchHook h = *it;
    mod_hook_run(h.plugin, ctx, [&] { h.callback(ctx, pc); });
    ctx->pc = ctx->gpr[31];
    return 1;
}

void mod_word_hooks_run(CpuContext* ctx, uint32_t addr, uint32_t word) {
    ModRuntime& rt = mod_runtime();
    const std::vector<::ModWordHook>& hooks = lists().word_hooks;
    if (addr > kLastSegmentAddress || !ctx || lists().word_hook_count == 0 || own_view_gate(rt)) return;
    const uint32_t p = addr & kPhysMask;
    for (size_t i = first_word_hook(hooks, p); i < hooks.size() && hooks[i].addr == p; ++i) {
        const ::ModWordHook h = hooks[i];
        // The code in memory must still be the word the hook was written for.
        if (word != h.word || mod_guest_read32(addr) != word) continue;
        const uint32_t pc_before = ctx->pc;
        mod_hook_run(h.plugin, nullptr, [&] { h.callback(ctx, addr); });
        if (ctx->pc != pc_before) {
            // A word hook must not redirect execution: the plug-in is broken.
            char message[256];
            std::snprintf(message, sizeof message, "mod word hook of plugin %s changed pc at 0x%08X",
                          h.plugin ? h.plugin->plugin_id.c_str() : "(static)", addr);
            fatal_halt(message);
        }
        // Register 0 always reads as zero on this CPU, so a value a callback left there must not
        // reach the next instruction.
        ctx->gpr[0] = 0;
    }
}

// Looks at the address alone; whether the expected word is still there is settled when the hooks
// run.
bool mod_word_hook_installed(uint32_t pc) {
    const std::vector<::ModWordHook>& hooks = lists().word_hooks;
    const uint32_t p = pc & kPhysMask;
    const size_t i = first_word_hook(hooks, p);
    return i < hooks.size() && hooks[i].addr == p;
}

void mod_function_hook_total_update() {
    HookLists& l = lists();
    l.function_hook_total = uint32_t(l.static_function_hooks.size() + l.plan_function_hooks.size());
    mod_function_hooks_registered = l.function_hook_total != 0;
    // Rebuilt from nothing, because hooks at the same address share a bit and removing one could
    // not simply clear it. Key 130 sets bit 2 of element 2 (130 >> 6 is 2, 130 & 63 is 2).
    std::memset(mod_function_hook_filter, 0, sizeof mod_function_hook_filter);
    for (const auto* list : {&l.static_function_hooks, &l.plan_function_hooks})
        for (const ModFunctionHook& h : *list) {
            const uint32_t k = mod_function_hook_filter_key(h.pc);
            mod_function_hook_filter[k >> 6] |= uint64_t(1) << (k & 63);
        }
}

// Appends to what the lists already hold, so a second install without mod_plan_hooks_clear between
// them would enter the hooks twice. The stored plugin pointers refer to elements of the vector
// passed in.
void mod_plan_hooks_install(const std::vector<ModPlanPlugin>& plugins) {
    HookLists& l = lists();
    const uint32_t words_before = l.word_hook_count;
    for (const ModPlanPlugin& plugin : plugins)
        for (const ModEntryHook& h : mod_plugin_entry_hooks(plugin.plugin_id))
            l.plan_function_hooks.push_back({h.pc & kPhysMask, h.before, h.replace, &plugin});
    sort_function_hooks(l.plan_function_hooks);
    mod_function_hook_total_update();

    for (const ModPlanPlugin& plugin : plugins)
        for (const ModEntryHook& h : mod_plugin_dispatch_hooks(plugin.plugin_id))
            l.dispatch_hooks.push_back({h.pc & kPhysMask, h.before, &plugin});
    std::stable_sort(l.dispatch_hooks.begin(), l.dispatch_hooks.end(),
                     [](const ModDispatchHook& a, const ModDispatchHook& b) { return a.pc < b.pc; });
    l.dispatch_hook_count = uint32_t(l.dispatch_hooks.size());
    dispatch_hooks_enabled = l.dispatch_hook_count != 0;

    for (const ModPlanPlugin& plugin : plugins)
        for (const TanveliskV4::ModWordHook& h : mod_plugin_word_hooks(plugin.plugin_id))
            l.word_hooks.push_back({h.address & kPhysMask, h.expected, h.callback, &plugin});
    std::stable_sort(l.word_hooks.begin(), l.word_hooks.end(),
                     [](const ::ModWordHook& a, const ::ModWordHook& b) { return a.addr < b.addr; });
    word_hooks_changed(words_before);
}

void mod_plan_hooks_clear() {
    HookLists& l = lists();
    // Read before the lists are emptied; taken afterwards it would be 0 and the block flush would
    // be skipped.
    const uint32_t words_before = l.word_hook_count;
    l.plan_function_hooks.clear();
    l.dispatch_hooks.clear();
    l.word_hooks.clear();
    mod_function_hook_total_update();
    l.dispatch_hook_count = 0;
    dispatch_hooks_enabled = false;
    word_hooks_changed(words_before);
}

uint32_t mod_function_hook_total() { return lists().function_hook_total; }
uint32_t mod_dispatch_hook_count() { return lists().dispatch_hook_count; }
uint32_t mod_word_hook_count() { return lists().word_hook_count; }

bool game_filter_add_hook(uint32_t pc, ModHookBefore entry, ModHookReplace replace) {
    mod_runtime();
    if (pc == 0 || (!entry && !replace)) return false;
    HookLists& l = lists();
    const uint32_t p = pc & kPhysMask;
    // Compared on the physical address, so the same callbacks at 0x80010000 and 0xA0010000 are one
    // hook. Different callbacks at one address are all kept.
    for (const ModFunctionHook& h : l.static_function_hooks)
        if (h.pc == p && h.entry == entry && h.replace == replace) return true;
    l.static_function_hooks.push_back({p, entry, replace, nullptr});
    sort_function_hooks(l.static_function_hooks);
    mod_function_hook_total_update();
    return true;
}

bool game_filter_add_entry_hook(uint32_t pc, ModHookBefore callback) {
    return callback && game_filter_add_hook(pc, callback, nullptr);
}

bool game_filter_add_replace_hook(uint32_t pc, ModHookReplace callback) {
    return callback && game_filter_add_hook(pc, nullptr, callback);
}

// Only records the hook in the registry; it starts to run once mod_plan_hooks_install has copied
// it into the plan list.
bool mod_host_add_entry_hook(const char* plugin_id, uint32_t pc, ModHookBefore callback) {
    mod_runtime();
    if (!plugin_id || !callback || pc == 0) return false;
    return mod_plugin_add_entry_hook(plugin_id, pc, callback);
}

bool mod_host_add_replace_hook(const char* plugin_id, uint32_t pc, ModHookReplace callback) {
    mod_runtime();
    if (!plugin_id || !callback || pc == 0) return false;
    return mod_plugin_add_replace_hook(plugin_id, pc, callback);
}

bool mod_host_add_dispatch_hook(const char* plugin_id, uint32_t pc, ModHookBefore callback) {
    mod_runtime();
    return plugin_id && mod_plugin_add_dispatch_hook(plugin_id, pc, callback);
}

bool mod_host_add_word_hook(const char* plugin_id, uint32_t addr, uint32_t word, ModWordCallback callback) {
    mod_runtime();
    return plugin_id && mod_plugin_add_word_hook(plugin_id, addr, word, callback);
}

// Only raises a flag; mod_function_hooks_run acts on it after the callback returns. The sandbox
// never reads that flag, so a request from there is refused rather than reported as done.
bool mod_host_replace_current(CpuContext* ctx) {
    ModRuntime& rt = mod_runtime();
    if (rt.sandbox_depth > 0 && rt.own_view_only) return false;
    if (!ctx || ctx != rt.hook_cpu || !rt.current_plugin) return false;
    rt.hook_replace = 1;
    return true;
}

void mod_dispatch_hooks_reset() {
    mod_plan_hooks_clear();
    lists().static_function_hooks.clear();
    // The recount inside mod_plan_hooks_clear still included the static hooks, so totals and
    // filter are computed again.
    mod_function_hook_total_update();
    env_switch_forget(offline_probe_switch);
}
