/*
 * Brings this machine's mod selection in line with a netplay session and puts the player's own one
 * back afterwards. netplay_mod_plan_resolve() turns the offer into a list for match_offer(), which
 * picks versions, switches features in repeated passes and then applies options; without an offer,
 * mod_lan_fingerprint() takes over. Both paths copy the manager before the commit and, when it
 * fails, move the copy back along with the previous fingerprint. After a success the copy goes to
 * saved_manager, where mod_session_refresh() finds it. All of them work on the one mod_runtime()
 * object, so the fingerprint must be in place before the commit that checks it.
 */
#include "mods/netplay_plan.h"

#include <memory>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods/title_profile.h"
#include "runtime/savestate/netplay_offer.h"

using namespace TanveliskV4;

namespace {

// How many passes the selection rewrite makes at most: a feature switched on may pull in or push
// out others, and the rewrite repeats while something still changed.
constexpr int kMatchPasses = 8;

// One offered mod as plain text; features stays an unparsed feature list until
// option_list_has_feature() and the option code split it.
struct OfferedMod {
    std::string package_id, version, features;
};

// The result is false in every case, so a caller can report and leave in one return statement; a
// null error_out drops the text.
bool fail(std::string* error_out, const std::string& text) {
    if (error_out) *error_out = text;
    return false;
}

// Empty pieces are kept and the result has at least one item: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty item. Callers for which an empty list has its own meaning must test
// for it before splitting.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The pointer leads into the caller's vector, so it holds only while that vector is unchanged;
// null means the package was not offered and has to be off.
const OfferedMod* find_offered(const std::vector<OfferedMod>& mods, const std::string& id) {
    for (const OfferedMod& m : mods)
        if (m.package_id == id) return &m;
    return nullptr;
}

// One pass of step b: every package of the catalog brought to the offered state. Sets changed
// when something switched; false with the manager's text when an enable fails.
bool match_pass(ModPackageManager& m, const std::vector<OfferedMod>& offered, bool& changed, std::string& error) {
    // The ids are copied first because the enable calls below work on the manager itself; each
    // package is then looked up afresh by id.
    std::vector<std::string> ids;
    for (const auto& entry : m.packages) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        const ModPackage* p = mod_catalog_find_package(m, id);
        if (!p) continue;
        const OfferedMod* o = find_offered(offered, id);
        if (mod_package_is_package_style(*p)) {
            const bool want = o != nullptr;
            // Reading features[0] relies on the package-style test above, which guarantees exactly
            // one feature. A package already in the wanted state is skipped, so it does not set
            // changed and cause another pass.
            if (mod_feature_is_enabled(m, id, p->features[0].id) == want) continue;
            std::string message;
            // Only a failed enable ends the pass. A refused disable is passed over and leaves
            // changed alone, so it cannot keep the passes going by itself.
            if (mod_package_enable(m, id, want, &message)) changed = true;
            else if (want) return error = message, false;
            continue;
        }
        // Feature ids are copied for the same reason as the package ids: p should not be read
        // while features are being switched.
        std::vector<std::string> features;
        for (const ModFeature& f : p->features) features.push_back(f.id);
        for (const std::string& f : features) {
            // A package missing from the offer wants each feature off, while an offered one with
            // an empty list wants them all on.
            const bool want = o != nullptr && option_list_has_feature(o->features, f);
            if (mod_feature_is_enabled(m, id, f) == want) continue;
            std::string message;
            if (mod_feature_enable(m, id, f, want, &message)) changed = true;
            else if (want) return error = message, false;
        }
    }
    return true;
}

// Step c for one offered mod: the package on, its listed features on and the others off, and the
// listed features' options applied.
bool apply_offered(ModPackageManager& m, const OfferedMod& o, std::string& error) {
    // Stricter than match_pass(), which walks the installed packages and so never notices an
    // offered one that is absent; here that is an error.
    const ModPackage* p = mod_catalog_find_package(m, o.package_id);
    if (!p) return error = o.package_id + " is not installed", false;
    std::string message;
    if (mod_package_is_package_style(*p)) {
        if (!mod_package_enable(m, o.package_id, true, &message)) return error = message, false;
        return true;
    }
    std::vector<std::string> features;
    for (const ModFeature& f : p->features) features.push_back(f.id);
    // The keys are checked before anything is switched, so "hud=colour~red,foo" fails on "foo" if
    // the package has no such feature. An empty list must skip this check, because split() would
    // return one empty key that names no feature.
    if (!o.features.empty()) {
        for (const std::string& item : split(o.features, ',')) {
            std::string key, value;
            split_key_value(item, key, value);
            bool known = false;
            for (const std::string& f : features) known = known || f == key;
            if (!known) return error = o.package_id + ": unknown netplay feature " + key, false;
        }
    }
    // As in match_pass(), a failure counts only for a listed feature; an unlisted one that refuses
    // to go off does not reject the offer.
    for (const std::string& f : features) {
        const bool listed = option_list_has_feature(o.features, f);
        if (!mod_feature_enable(m, o.package_id, f, listed, &message) && listed) return error = message, false;
    }
    // Options wait for a second loop, so they are set only once the switching of this package's
    // features is over.
    for (const std::string& f : features) {
        if (!option_list_has_feature(o.features, f)) continue;
        if (!netplay_feature_options_apply(m, o.package_id, f, o.features, &error)) return false;
    }
    return true;
}

// Steps a to c: the manager's selection rewritten to the offer.
bool match_offer(ModPackageManager& m, const std::vector<OfferedMod>& offered, std::string& error) {
    // Versions come first, since the later steps look up packages and their features in the
    // manager. An entry without a version keeps the version already selected, and one without a
    // package id is ignored here and below.
    for (const OfferedMod& o : offered) {
        if (o.package_id.empty() || o.version.empty()) continue;
        std::string message;
        if (!mod_package_select_version(m, o.package_id, o.version, &message))
            return error = message.empty() ? o.package_id + " " + o.version + " is not installed" : message, false;
    }
    // Ends at the first pass that switches nothing. Using up the passes is not an error:
    // apply_offered() still has to enable what was offered, and the fingerprint check at commit
    // judges the result.
    for (int pass = 0; pass < kMatchPasses; ++pass) {
        bool changed = false;
        if (!match_pass(m, offered, changed, error)) return false;
        if (!changed) break;
    }
    for (const OfferedMod& o : offered) {
        if (o.package_id.empty()) continue;
        if (!apply_offered(m, o, error)) return false;
    }
    return true;
}

}  // namespace

bool mod_package_is_package_style(const ModPackage& package) {
    // The size is tested first, so features[0] is not read for a package without features.
    return package.features.size() == 1 && package.features[0].legacy_feature;
}

void split_key_value(const std::string& item, std::string& key, std::string& value) {
    const size_t at = item.find('=');
    // Without '=' the position is npos, and substr(0, npos) is the whole item. Later '=' signs
    // stay in the value: "a=b=c" gives "a" and "b=c".
    key = item.substr(0, at);
    value = at == std::string::npos ? std::string() : item.substr(at + 1);
}

bool option_list_has_feature(const std::string& feature_list, const std::string& feature_id) {
    if (feature_list.empty()) return true;
    for (const std::string& item : split(feature_list, ',')) {
        std::string key, value;
        split_key_value(item, key, value);
        // Whole keys are compared, so an item "hud2=size~1" does not switch on a feature "hud".
        if (key == feature_id) return true;
    }
    return false;
}

// Settings are applied from left to right, and those before a bad one stay in the manager; undoing
// them is left to the caller, as netplay_mod_plan_resolve() does by restoring its copy. An item
// for this feature without a value is passed over and the search goes on.
bool netplay_feature_options_apply(ModPackageManager& manager, const std::string& package_id,
                                   const std::string& feature_id, const std::string& feature_list,
                                   std::string* error_out) {
    if (feature_list.empty()) return true;
    const std::string where = package_id + "/" + feature_id;
    for (const std::string& item : split(feature_list, ',')) {
        std::string key, value;
        split_key_value(item, key, value);
        if (key != feature_id || value.empty()) continue;
        // One trailing '+' is dropped, as it would otherwise yield an empty setting:
        // "colour~red+size~2+" sets colour to "red" and size to "2". A second trailing '+' still
        // counts as malformed.
        if (value.back() == '+') value.pop_back();
        for (const std::string& setting : split(value, '+')) {
            const size_t tilde = setting.find('~');
            // The name before '~' must not be empty, but the value may be: "colour~" passes an
            // empty text to the option setter, which decides on it.
            if (tilde == std::string::npos || tilde == 0)
                return fail(error_out, where + ": malformed option in netplay mod plan");
            const std::string name = setting.substr(0, tilde);
            std::string message;
            if (!mod_feature_option_set(manager, package_id, feature_id, name, setting.substr(tilde + 1), &message))
                return fail(error_out, message.empty() ? where + ": unsupported netplay option " + name : message);
        }
        return true;
    }
    return true;
}

// Returns a reference to the runtime's own text, so it follows later changes; copy it to keep an
// old value, as the functions below do before replacing it.
const std::string& netplay_mod_plan_fingerprint() { return mod_runtime().netplay_plan_fingerprint; }

ModPackageManager& mod_runtime_manager() { return mod_runtime().manager; }

bool netplay_mod_plan_resolve(const std::string& disc_path, std::string* error_out) {
    if (title_profile_get()) return title_profile_verify_session(disc_path, error_out);
    ModRuntime& rt = mod_runtime();
    const NetplaySessionOffer* offer = netplay_session_offer();
    if (!offer || offer->offer_present == 0) return mod_lan_fingerprint(disc_path, error_out);
    // The offer comes from a peer: its count and texts are checked before any of them is used.
    if (!netplay_offer_well_formed(*offer)) return fail(error_out, "Netplay mod plan offer is malformed.");
    // An offer without mods means playing with none: the fingerprint is emptied, so the commit
    // check has nothing to compare, and the mods are cleared. The result is true whatever the
    // clearing reports.
    if (offer->mod_count < 1) {
        netplay_mod_plan_fingerprint_set("");
        return mods_clear_for_netplay(error_out), true;
    }
    const std::string fingerprint =
        netplay_offer_text(offer->mod_plan_fingerprint, sizeof offer->mod_plan_fingerprint);
    if (fingerprint.empty()) return fail(error_out, "Netplay mod plan is missing its fingerprint.");
    std::vector<OfferedMod> offered;
    for (int32_t i = 0; i < offer->mod_count; ++i) {
        const NetplayOfferedMod& m = offer->mods[i];
        offered.push_back({netplay_offer_text(m.package_id, sizeof m.package_id),
                           netplay_offer_text(m.version, sizeof m.version),
                           netplay_offer_text(m.feature_list, sizeof m.feature_list)});
    }

    // A full copy taken before the first change; it serves either as the way back after a failure
    // or as the player's own manager to keep.
    ModPackageManager before = rt.manager;
    const std::string previous = rt.netplay_plan_fingerprint;
    // Has to precede the commit, whose netplay check compares this machine's plan with the
    // fingerprint in force.
    netplay_mod_plan_fingerprint_set(fingerprint);
    std::string error;
    // Without a ready plan there is no selection to rewrite, yet the commit still runs and decides
    // the outcome.
    bool ok = !rt.plan_ready || match_offer(rt.manager, offered, error);
    if (ok) ok = mod_launch_commit(disc_path, &error, false);
    if (ok) {
        // Kept only when nothing is kept yet. On a second join before mod_session_refresh(), the
        // copy already holds the first offer's selection and would overwrite the player's own.
        if (!rt.saved_manager) rt.saved_manager = std::make_unique<ModPackageManager>(std::move(before));
        if (error_out) error_out->clear();
        return true;
    }
    rt.manager = std::move(before);
    netplay_mod_plan_fingerprint_set(previous);
    return fail(error_out, error);
}

bool mod_lan_fingerprint(const std::string& disc_path, std::string* error_out) {
    if (title_profile_get()) return title_profile_verify_session(disc_path, error_out);
    ModRuntime& rt = mod_runtime();
    // No plan counts as success with an empty fingerprint, which netplay_mod_plan_check() accepts.
    if (!rt.plan_ready) {
        netplay_mod_plan_fingerprint_set("");
        return true;
    }
    ModPackageManager before = rt.manager;
    const std::string previous = rt.netplay_plan_fingerprint;
    netplay_mod_plan_fingerprint_set("");   // the commit's netplay check has nothing to compare yet
    std::string error;
    if (!mod_launch_commit(disc_path, &error, false)) {
        rt.manager = std::move(before);
        netplay_mod_plan_fingerprint_set(previous);
        return fail(error_out, error);
    }
    const std::string content = mod_plan_content_fingerprint();
    // An empty text from mod_plan_content_fingerprint() fails this length test too, so an
    // unresolved plan takes the failure path below.
    if (content.size() == 64) {
        netplay_mod_plan_fingerprint_set(content);
        if (!rt.saved_manager) rt.saved_manager = std::make_unique<ModPackageManager>(std::move(before));
        return true;
    }
    rt.manager = std::move(before);
    netplay_mod_plan_fingerprint_set(previous);
    return fail(error_out, "LAN mods did not produce a verified content fingerprint.");
}

std::string mod_plan_content_fingerprint() {
    const ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready) return {};
    // Without the disc identity, so that players with different copies of the disc file agree.
    const ModResolution plan = rt.manager.resolve(rt.game_id, rt.exe_fingerprint, std::string(), false);
    if (!plan.ok) return {};
    // Loaded media must carry a full SHA-256 digest of 64 hex digits; without it, equal
    // fingerprints would not show that two players load the same bytes.
    for (const ModPlanResource& r : plan.resources)
        if (r.media && r.sha256.size() != 64) return {};
    return plan.fingerprint;
}

bool netplay_mod_plan_check(std::string* error_out) {
    const std::string& host = mod_runtime().netplay_plan_fingerprint;
    if (host.empty()) return true;
    const std::string here = mod_plan_content_fingerprint();
    // An empty local fingerprint never matches a host's; the message then leaves out the two
    // shortened fingerprints.
    if (!here.empty() && here == host) return true;
    std::string text = "this machine resolves the session's mods differently from the host";
    if (!here.empty()) text += " (host " + host.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    return fail(error_out, text);
}

void mod_session_refresh() {
    if (title_session_active()) mods_clear_for_netplay(nullptr);
    ModRuntime& rt = mod_runtime();
    // An empty saved_manager means no session replaced the selection, so calling this again
    // changes nothing more here.
    if (!rt.saved_manager) return;
    mods_clear_for_netplay(nullptr);
    rt.manager = std::move(*rt.saved_manager);
    // Emptied so that the next session can keep its own copy; the plan is resolved last because it
    // must read the manager just moved back.
    rt.saved_manager.reset();
    netplay_mod_plan_fingerprint_set("");
    rt.resolved_plan = rt.manager.resolve(rt.game_id, rt.exe_fingerprint, rt.disc_fingerprint, true);
}
