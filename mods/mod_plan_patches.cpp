/*
 * Writes the plan's main-executable patches into guest RAM at the boot PC and again after a
 * savestate restore. The guards of all these patches are tested before the first write, so a
 * failed guard leaves RAM untouched; a restore skips the test when the patches were already
 * applied. The flags boot_patches_done and boot_rejected in the shared ModRuntime carry the
 * outcome from one path to the other.
 */
#include "mods/mod_plan_patches.h"

#include <cstdio>
#include <map>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime.h"
#include "runtime/core/bus.h"
#include "runtime/core/ram_tracking.h"

using namespace TanveliskV4;

namespace {

// The plan also holds patches for disc targets, whose addresses must not be written to guest RAM,
// so the loops over plan.patches filter with this test.
bool main_exe(const ModPlanPatch& p) { return p.target == MOD_TARGET_MAIN_EXE; }

// Address of the first main-executable byte that differs from what the plan expects, when one
// does. A byte also passes when `patched` holds its address with that byte (RAM already
// patched); every guard compares with RAM as it is, before any write.
bool guard_fails(const ModResolution& plan, const std::map<uint32_t, uint8_t>* patched, uint32_t* failed_at) {
    for (const ModPlanPatch& p : plan.patches) {
        if (!main_exe(p)) continue;
        for (size_t i = 0; i < p.expected.size(); ++i) {
            const uint32_t address = uint32_t(p.address) + uint32_t(i);
            const uint8_t byte = bus_read8(address);
            if (byte == p.expected[i]) continue;
            // The boot step passes null and accepts only expected bytes. After a restore, with 10
            // expected and 24 in the map, RAM holding 10 or 24 passes and 30 fails.
            if (patched) {
                auto it = patched->find(address);
                if (it != patched->end() && it->second == byte) continue;
            }
            *failed_at = address;
            return true;
        }
    }
    return false;
}

// Every byte the main-executable patches would write; a later patch wins an address.
std::map<uint32_t, uint8_t> patched_bytes(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> out;
    // Patches are walked in the same order as in write_all, so the map holds the byte that RAM
    // ends up with when two patches write one address.
    for (const ModPlanPatch& p : plan.patches) {
        if (!main_exe(p)) continue;
        const uint32_t base = uint32_t(p.address);
        if (p.sparse.empty()) {
            for (size_t i = 0; i < p.replacement.size(); ++i) out[base + uint32_t(i)] = p.replacement[i];
        } else {
            for (const ModPlanSparseWrite& f : p.sparse)
                for (size_t j = 0; j < f.bytes.size(); ++j) out[base + uint32_t(f.offset) + uint32_t(j)] = f.bytes[j];
        }
    }
    return out;
}

// True when at least one main-executable patch was applied; a plan with disc patches only gives
// false.
bool write_all(const ModResolution& plan) {
    bool wrote = false;
    for (const ModPlanPatch& p : plan.patches) {
        if (!main_exe(p)) continue;
        mod_plan_patch_apply(p);
        wrote = true;
    }
    return wrote;
}

}  // namespace

void mod_plan_patch_apply(const ModPlanPatch& patch) {
    const uint32_t base = uint32_t(patch.address);
    if (patch.sparse.empty()) {
        for (size_t i = 0; i < patch.replacement.size(); ++i) host_write8(base + uint32_t(i), patch.replacement[i]);
        // The notification gets the address without its segment bits, 0x80012340 as 0x00012340,
        // and comes after the bytes are in place.
        ram_write_notify(base & 0x1FFFFFFF, uint32_t(patch.replacement.size()));
        return;
    }
    for (const ModPlanSparseWrite& f : patch.sparse) {
        // Only the runs are written; guard bytes between them stay as they are. Base 0x80010000
        // with offset 8 starts at 0x80010008.
        const uint32_t start = base + uint32_t(f.offset);
        for (size_t j = 0; j < f.bytes.size(); ++j) host_write8(start + uint32_t(j), f.bytes[j]);
        ram_write_notify(start & 0x1FFFFFFF, uint32_t(f.bytes.size()));
    }
}

void mod_plan_apply_at_boot(uint32_t pc) {
    ModRuntime& rt = mod_runtime();
    // The PC is compared without its segment bits, so rt.boot_pc has to be stored in that form
    // too.
    if (!rt.plan_ready || rt.boot_patches_done || (pc & 0x1FFFFFFF) != rt.boot_pc) return;
    const ModResolution& plan = rt.active_plan;
    uint32_t failed_at = 0;
    if (guard_fails(plan, nullptr, &failed_at)) {
        std::fprintf(stderr, "tanvelisk: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failed_at);
        // Marked done although nothing was written, so the guards are not tested at the boot PC
        // again; boot_rejected makes a later restore test them.
        rt.boot_patches_done = true;
        rt.boot_rejected = true;
        return;
    }
    write_all(plan);
    rt.boot_patches_done = true;
    if (!plan.patches.empty()) std::printf("tanvelisk: applied mod plan %s\n", plan.fingerprint.c_str());
}

void mod_plan_reapply_after_load() {
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready || !rt.active_plan.ok || rt.own_view_only) return;
    const ModResolution& plan = rt.active_plan;
    // Without an earlier successful write the restored RAM may hold original or patched bytes, so
    // the guards accept either.
    if (!rt.boot_patches_done || rt.boot_rejected) {
        const std::map<uint32_t, uint8_t> patched = patched_bytes(plan);
        uint32_t failed_at = 0;
        if (guard_fails(plan, &patched, &failed_at)) {
            std::fprintf(stderr,
                         "tanvelisk: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         plan.fingerprint.c_str(), failed_at);
            // Leaves before any write, flag change or plug-in callback, so the next restore tests
            // the guards again.
            return;
        }
    }
    const bool wrote = write_all(plan);
    // Also set when the restore came before the boot PC was reached; otherwise the boot step would
    // test original bytes against RAM patched here.
    rt.boot_patches_done = true;
    rt.boot_rejected = false;
    for (const ModPlanPlugin& plugin : plan.plugins) {
        rt.current_plugin = &plugin;
        mod_plugin_after_restore(plugin.plugin_id);
        rt.current_plugin = nullptr;
    }
    if (wrote) std::printf("tanvelisk: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}
