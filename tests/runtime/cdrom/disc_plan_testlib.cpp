/*
 * Sets fields of the one shared mod runtime directly, so values outlast the test that set them.
 */
#include "runtime/cdrom/disc_plan_testlib.h"

#include "mods/mod_runtime.h"

void use_plan(const std::string& fingerprint) {
    TanveliskV4::ModResolution& plan = mod_runtime().active_plan;
    plan.ok = !fingerprint.empty();
    plan.fingerprint = fingerprint;
}

void use_disc(const std::string& path) {
    mod_runtime().stock_disc_path = path;
    mod_runtime().derived_disc_path.clear();
}
