// The byte patches of a mod plan: the writes a declarative package's [[patch]] entries make
// under the player's selection, the writes of a package's built-in resolver, and the merge
// that refuses invalid writes, drops exact duplicates and reports writes that disagree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

namespace TanveliskV4 {

// "main_exe" (0), "disc_raw" (1) or "disc_user" (any other), ":0x", the address in lowercase
// hex, "-0x" and address + 1: the one byte a clash report points at.
std::string plan_location_text(uint32_t target, uint64_t address);

// Appends the writes of the enabled, condition-passing patches of a declarative package in
// stable `order` order; an option value that cannot be encoded costs its patch one message.
void mod_plan_declarative_patches(const ModPackage& package, const ModSelection& selection,
                                  std::vector<ModPlanPatch>& patches, std::vector<std::string>& errors);
// Runs the package's built-in resolver ("builtin:<id>"); nothing when it is not registered. A
// false result adds "<package>: built-in resolver failed" only while errors is empty.
void mod_plan_builtin_patches(const ModPackage& package, const ModSelection& selection,
                              const ModResolveContext& context, std::vector<ModPlanPatch>& patches,
                              std::vector<std::string>& errors);
// Rewrites result.patches with the writes that survive, in plan order; every invalid write or
// clash adds an error (and a clash an issue).
void mod_plan_merge_patches(ModResolution& result);

// Appends one clash report to issues and errors: "<package>/<feature>" + how + key + " with
// <other package>/<other feature>", keyed by key.
void mod_plan_report_clash(ModResolution& result, const std::string& package_id, const std::string& feature_id,
                           const char* how, const std::string& key, const std::string& other_package_id,
                           const std::string& other_feature_id);

// A byte span [start, start + length) of one target with the bytes found or written there.
struct ModPlanSpan {
    uint64_t start;
    const uint8_t* bytes;
    uint64_t length;
};
// Lowest address where the two spans overlap and their bytes differ; false when none.
bool mod_plan_first_difference(const ModPlanSpan& a, const ModPlanSpan& b, uint64_t& address);
// Calls visit for each range the write writes: its whole guard, or each run of a sparse write.
template <typename Visit>
void mod_plan_for_each_written(const ModPlanPatch& w, Visit&& visit) {
    if (w.sparse.empty()) {
        visit(ModPlanSpan{w.address, w.replacement.data(), w.replacement.size()});
        return;
    }
    for (const ModPlanSparseWrite& run : w.sparse) visit(ModPlanSpan{w.address + run.offset, run.bytes.data(), run.bytes.size()});
}

}  // namespace TanveliskV4
