// The mod runtime attached to the runtime's seams: every entry of every table is handed over, and
// the answers the runtime gives before that (no mod attached) are the ones the mod runtime gives
// while it holds nothing: no plan, no hooks, no disc, no hint regions, no title profile.
#include "mods/mod_attach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mod_plugin_plan_testlib.h"
#include "mods/mod_gpu_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/title_profile.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/disc_overrides.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/hook_context.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/gpu/gpu_hooks.h"
#include "runtime/savestate/session_hooks.h"

namespace {

// Compares two sets of answers given through the same global function tables: the built-in
// defaults, put back by all_defaults(), and the mod runtime's, put in by mods_runtime_attach().
// One test copies the raw pointers of the tables before and after attaching and requires that all
// of them change. The other puts the same questions through ask() in both states and compares the
// results field by field. The fixture first empties the mod runtime, since the two sides can agree
// only while it holds nothing, and attaches it again afterwards because the tables outlive the
// test.
void all_defaults() {
    interp_hook_ops_default();
    hook_context_ops_default();
    gpu_hook_ops_default();
    cdrom_derived_ops_default();
    disc_file_ops_default();
    session_hook_ops_default();
}

// Each table seen as its function-pointer slots.
struct Table {
    const char* name;
    // Points at the live table, not a copy, so its contents change when the defaults are restored
    // or the mod runtime is attached.
    const void* table;
    size_t size;
};
// A table missing from this list goes unchecked by the slot test, and one missing from
// all_defaults() would be compared with itself once attached. A new table therefore belongs in
// both.
const Table kTables[] = {
    {"interp_hook_ops", &interp_hook_ops, sizeof interp_hook_ops},
    {"hook_context_ops", &hook_context_ops, sizeof hook_context_ops},
    {"gpu_hook_ops", &gpu_hook_ops, sizeof gpu_hook_ops},
    {"cdrom_derived_ops", &cdrom_derived_ops, sizeof cdrom_derived_ops},
    {"disc_file_ops", &disc_file_ops, sizeof disc_file_ops},
    {"session_hook_ops", &session_hook_ops, sizeof session_hook_ops},
};

// Takes a snapshot by copying the table's bytes as pointers. This relies on a table holding
// nothing but function pointers, and on those being as large as a data pointer.
std::vector<const void*> slots(const Table& t) {
    std::vector<const void*> out(t.size / sizeof(void*));
    std::memcpy(out.data(), t.table, out.size() * sizeof(void*));
    return out;
}

// Everything the runtime can learn through the seams without a machine running.
struct Answers {
    // Outputs are kept beside return values, so a call that fails the same way but leaves
    // different data behind is still noticed.
    bool function_replaced, word_hook;
    int dispatch_served;
    uint8_t replace;
    ModHookState context;
    bool hook_active;
    int32_t guard;
    uint32_t tag;
    bool hint;
    int derived_sector, patched, raw_sector;
    uint32_t limit, appended, tracks, track_info[3];
    std::vector<uint8_t> patched_bytes;
    bool located, read_ok, read_empty_ok;
    int32_t lba;
    uint32_t size;
    std::string read_error, read_empty_error, plan;
    bool rollback, savestates, sim_hook;
    uint32_t sim_digest;
};

Answers ask() {
    Answers a{};
    CpuContext cpu{};
    a.function_replaced = interp_hook_ops.function_hooks_run(&cpu, 0x80010000);
    a.word_hook = interp_hook_ops.word_hook_at(0x80010000);
    a.dispatch_served = interp_hook_ops.dispatch_hook_run(&cpu, 0x8F000100);
    // The 7 and 9 are deliberate leftovers: a save that skipped a field would let them through to
    // the comparison.
    a.context = ModHookState{7, nullptr, &cpu, 9};   // overwritten by save
    a.replace = hook_context_ops.save(&a.context);
    a.hook_active = hook_context_ops.active();
    a.guard = hook_context_ops.guard_active();
    const uint32_t packet[9] = {0x34000000u, 0, 0, 0x12000000u, 0, 0, 0x34000000u, 0, 0};
    a.tag = gpu_hook_ops.packet_tag(0x80001000, packet, 9);
    float xyz[3], coords[6];
    a.hint = gpu_hook_ops.hint_read(0x80001000, xyz, coords);
    // A uniform fill makes any write visible. The derived read, the patch call and the raw read
    // share this buffer, so its bytes are kept right after the patch call, before the raw read can
    // touch them.
    std::vector<uint8_t> sector(2352, 0x5A);
    a.derived_sector = cdrom_derived_ops.read_sector(200000, 1, sector.data(), uint32_t(sector.size()));
    a.patched = cdrom_derived_ops.patch(16, 1, sector.data(), uint32_t(sector.size()));
    a.patched_bytes = sector;
    int32_t mapped = -1;
    a.raw_sector = cdrom_derived_ops.raw_sector(16, sector.data(), uint32_t(sector.size()), &mapped);
    a.limit = cdrom_derived_ops.sector_limit(1000);
    a.appended = cdrom_derived_ops.appended_start();
    a.tracks = cdrom_derived_ops.track_count();
    for (uint32_t i = 0; i < 3; ++i) a.track_info[i] = cdrom_derived_ops.track_info(i);
    // Values no successful lookup is expected to give, so the comparison shows whether a failed
    // locate leaves its outputs alone or resets them.
    a.lba = -1;
    a.size = 99;
    a.located = disc_file_ops.locate("SYSTEM.CNF;1", &a.lba, &a.size);
    // Starts with four bytes, so the checks after the read prove that a failure empties the buffer
    // and zeroes position and size. They run in both states, because ask() is called for each.
    std::vector<uint8_t> bytes(4, 1);
    int32_t lba = -1;
    uint32_t size = 99;
    a.read_ok = disc_file_ops.read("SYSTEM.CNF;1", 0, bytes, &lba, &size, &a.read_error);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(lba, 0);
    EXPECT_EQ(size, 0u);
    // An empty name may be refused with a text of its own, so its message is kept apart from that
    // of the named file.
    a.read_empty_ok = disc_file_ops.read("", 0, bytes, &lba, &size, &a.read_empty_error);
    a.plan = disc_file_ops.plan_name();
    a.rollback = session_hook_ops.allows_rollback();
    a.savestates = session_hook_ops.allows_savestates();
    a.sim_hook = session_hook_ops.sim_hook_present();
    // Called although no hook is present: both sides must give an answer then, and the same one.
    a.sim_digest = session_hook_ops.sim_hook_call();
    return a;
}

struct ModAttach : ::testing::Test {
    // Clears what could make the mod runtime answer differently: the plan, both disc paths, the
    // disc service, the hint regions and the title profile. State added to the runtime later has
    // to be reset here too if a seam can report it.
    void SetUp() override {
        plugin_plan_reset();
        ModRuntime& rt = mod_runtime();
        rt.stock_disc_path.clear();
        rt.derived_disc_path.clear();
        rt.disc_service_on = false;
        mod_gpu_hint_regions_clear();
        title_profile_reset();
    }
    // Every other test runs with the mod runtime attached, as the program does.
    void TearDown() override { mods_runtime_attach(); }
};

TEST_F(ModAttach, EveryEntryOfEveryTableIsHandedOver) {
    // The mod runtime may already be attached from an earlier test. Without this step the first
    // snapshot would hold its entries and no slot would seem to change.
    all_defaults();
    std::vector<std::vector<const void*>> before;
    for (const Table& t : kTables) before.push_back(slots(t));
    mods_runtime_attach();
    for (size_t i = 0; i < std::size(kTables); ++i) {
        const std::vector<const void*> after = slots(kTables[i]);
        for (size_t s = 0; s < after.size(); ++s) {
            // Two separate failures: a null slot would crash the first caller, while an unchanged
            // one would quietly go on answering as if no mod existed.
            EXPECT_NE(after[s], nullptr) << kTables[i].name << " slot " << s;
            EXPECT_NE(after[s], before[i][s]) << kTables[i].name << " slot " << s << " still answers as with no mod";
        }
    }
}

TEST_F(ModAttach, WithNothingHeldTheModRuntimeAnswersAsTheDefaults) {
    all_defaults();
    const Answers d = ask();
    mods_runtime_attach();
    const Answers m = ask();
    EXPECT_EQ(d.function_replaced, m.function_replaced);
    EXPECT_EQ(d.word_hook, m.word_hook);
    EXPECT_EQ(d.dispatch_served, m.dispatch_served);
    EXPECT_EQ(d.replace, m.replace);
    EXPECT_EQ(d.context.hook_depth, m.context.hook_depth);
    EXPECT_EQ(d.context.current_plugin, m.context.current_plugin);
    // Only the pointer values are compared; the CPU object that ask() used is gone by now and must
    // not be followed.
    EXPECT_EQ(d.context.hook_cpu, m.context.hook_cpu);
    EXPECT_EQ(d.context.hook_replace, m.context.hook_replace);
    EXPECT_EQ(d.hook_active, m.hook_active);
    EXPECT_EQ(d.guard, m.guard);
    EXPECT_EQ(d.tag, m.tag);
    EXPECT_EQ(d.hint, m.hint);
    EXPECT_EQ(d.derived_sector, m.derived_sector);
    EXPECT_EQ(d.patched, m.patched);
    EXPECT_EQ(d.patched_bytes, m.patched_bytes) << "a sector read with no disc patch";
    EXPECT_EQ(d.raw_sector, m.raw_sector);
    EXPECT_EQ(d.limit, m.limit);
    EXPECT_EQ(d.appended, m.appended);
    EXPECT_EQ(d.tracks, m.tracks);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.track_info[i], m.track_info[i]) << "track info " << i;
    EXPECT_EQ(d.located, m.located);
    EXPECT_EQ(d.lba, m.lba);
    EXPECT_EQ(d.size, m.size);
    EXPECT_EQ(d.read_ok, m.read_ok);
    EXPECT_EQ(d.read_error, m.read_error);
    EXPECT_EQ(d.read_empty_ok, m.read_empty_ok);
    EXPECT_EQ(d.read_empty_error, m.read_empty_error);
    EXPECT_EQ(d.plan, m.plan);
    EXPECT_EQ(d.rollback, m.rollback);
    EXPECT_EQ(d.savestates, m.savestates);
    EXPECT_EQ(d.sim_hook, m.sim_hook);
    EXPECT_EQ(d.sim_digest, m.sim_digest);
    // And those answers are the ones of a run without mods.
    EXPECT_FALSE(m.function_replaced);
    // Equality alone would also hold if both sides were wrong in the same way, so a few answers
    // are pinned to fixed values. With nothing appended, the limit is the argument handed back,
    // 1000.
    EXPECT_EQ(m.limit, 1000u);
    EXPECT_EQ(m.read_error, "SYSTEM.CNF;1: no disc mounted");
    EXPECT_TRUE(m.rollback);
}

}  // namespace
