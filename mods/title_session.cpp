// The title profile's session side: the shared settings identity and the session check that
// installs the title's own small plan in place of the player's mods.
#include <cstdio>
#include <cstring>

#include "mods/mod_commit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods/netplay_plan.h"
#include "mods/title_profile.h"
#include "runtime/cdrom/hash.h"
#include "runtime/savestate/netplay_offer.h"

using namespace TanveliskV4;

namespace {

// Returns false so that a caller can report and leave in one statement; a null error_out drops the
// text.
bool fail(std::string* error_out, const std::string& text) {
    if (error_out) *error_out = text;
    return false;
}

const char* or_empty(const char* text) { return text ? text : ""; }

// An offer that lists no mods counts as no offer at all.
bool offer_present(const NetplaySessionOffer* offer) {
    return offer != nullptr && offer->offer_present != 0 && offer->mod_count != 0;
}

}  // namespace

// Builds the settings on a copy of the package manager, reads them back into plan and hashes them
// as text. The values are the player's own without an offer, or the declared defaults overlaid
// with the offer's values when there is one. On failure plan and fingerprint are not to be used.
bool title_settings_identity(const TitleNetplayProfile& profile, const NetplaySessionOffer* offer,
                             ModResolution& plan, std::string& fingerprint, std::string* error_out) {
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready) return fail(error_out, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    // A profile without settings succeeds with an empty fingerprint and an untouched plan, and the
    // offer is not examined; title_profile_verify_session deals with that case itself.
    if (!profile.settings_package) return true;
    const std::string package_id = profile.settings_package, feature_id = or_empty(profile.settings_feature);
    const ModPackage* p = mod_catalog_find_package(rt.manager, package_id);
    bool declared = false;
    if (p)
        for (const ModFeature& f : p->features) declared = declared || f.id == feature_id;
    if (!declared) return fail(error_out, "Title netplay settings feature is not installed");

    // Edits go to the copy, while rt.manager still supplies the player's values in the loop below.
    ModPackageManager copy = rt.manager;
    std::string message;
    if (!mod_feature_enable(copy, package_id, feature_id, true, &message)) return fail(error_out, message);
    // The pointer is looked up again so that the version and options below come from the edited
    // copy.
    p = mod_catalog_find_package(copy, package_id);
    if (!p) return fail(error_out, "Title netplay settings feature is not installed");

    const bool use_offer = offer_present(offer);
    std::string features;
    if (use_offer) {
        if (!netplay_offer_well_formed(*offer)) return fail(error_out, "Netplay mod plan offer is malformed.");
        const NetplayOfferedMod& m = offer->mods[0];
        // The offer must hold exactly one mod, with the id and version of the installed package:
        // version "1.1" against "1.0" is refused.
        if (offer->mod_count != 1 || netplay_offer_text(m.package_id, sizeof m.package_id) != p->id ||
            netplay_offer_text(m.version, sizeof m.version) != p->version)
            return fail(error_out, "Title netplay profile accepts only its declared settings package");
        features = netplay_offer_text(m.feature_list, sizeof m.feature_list);
        std::string key, options;
        split_key_value(features, key, options);
        // The key must be the declared feature, and a comma anywhere in the text is refused.
        if (key != feature_id || features.find(',') != std::string::npos)
            return fail(error_out, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& o : p->options) {
        if (o.feature != feature_id) continue;
        // With an offer, each option first goes back to its declared default. An option the offer
        // leaves out then has the same value for everyone instead of this player's setting.
        const std::string value =
            use_offer ? o.default_value : mod_feature_option_text(rt.manager, package_id, feature_id, o.id);
        if (!mod_feature_option_set(copy, package_id, feature_id, o.id, value, &message))
            return fail(error_out, message);
    }
    // This has to follow the loop above, which would otherwise overwrite the offered values with
    // defaults.
    if (use_offer && !netplay_feature_options_apply(copy, package_id, feature_id, features, error_out)) return false;

    ModSelection& selection = plan.selection[package_id];
    selection.version = p->version;
    ModFeatureSelection& chosen = selection.features[feature_id];
    chosen.enabled = chosen.enabled_set = true;
    // Values are read back from the copy, so the plan and the hash use what the manager holds
    // after the edits.
    for (const ModOption& o : p->options)
        if (o.feature == feature_id) chosen.values[o.id] = mod_feature_option_text(copy, package_id, feature_id, o.id);

    // The layout is fixed, one item per line after the tag: package "p", version "1", feature "f"
    // and option a with value 2 give "p", "1", "f", "a=2". A change to this order or to the
    // separators changes the fingerprint.
    std::string identity = std::string(kTitleSettingsTag) + package_id + "\n" + p->version + "\n" + feature_id + "\n";
    for (const auto& [id, value] : chosen.values) identity += id + "=" + value + "\n";   // ascending option id
    uint8_t digest[32];
    sha256(identity.data(), identity.size(), digest);
    fingerprint = sha256_hex(digest);
    return true;
}

// Computes the fingerprint of an offer without installing anything: the plan goes into a scratch
// object that is dropped on return.
bool title_settings_offer_check(const NetplaySessionOffer& offer, std::string& fingerprint, std::string* error_out) {
    fingerprint.clear();
    const TitleNetplayProfile* p = title_profile_get();
    if (!p || !p->settings_package || offer.offer_present == 0 || offer.mod_count != 1)
        return fail(error_out, "Title netplay settings offer is missing");
    ModResolution scratch;
    return title_settings_identity(*p, &offer, scratch, fingerprint, error_out);
}

// Clears the mods, works out the shared settings, compares them with the host's offer, and then
// installs a plan that holds the title's own plug-ins. The profile must be registered and its mode
// selected beforehand, since both decide what is checked.
bool title_profile_verify_session(const std::string& disc_path, std::string* error_out) {
    // This runs before the checks, so the mods are cleared without a profile too, and a later
    // failure here does not bring them back.
    mods_clear_for_netplay(error_out);
    const TitleNetplayProfile* p = title_profile_get();
    if (!p) return true;
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready || !mod_plugin_registry_find(p->id))
        return fail(error_out, "Title netplay simulation plugin is not registered");
    const NetplaySessionOffer* offer = netplay_session_offer();
    ModResolution plan;
    std::string settings;
    if (!title_settings_identity(*p, offer, plan, settings, error_out)) return false;
    const bool offered = offer_present(offer);
    // The settings were rebuilt from the offer's values, so a difference means this side's package
    // or text does not lead to the host's fingerprint.
    if (p->settings_package && offered &&
        settings != netplay_offer_text(offer->mod_plan_fingerprint, sizeof offer->mod_plan_fingerprint))
        return fail(error_out, "Title netplay settings fingerprint does not match the host offer");
    // A non-zero display mode needs the renderer plug-in. In mode 0 it is used only when the
    // shared renderer option has the profile's chosen value.
    bool renderer = title_profile_mode() != 0;
    if (!renderer && p->renderer_option)
        renderer = mod_feature_option_get(rt.manager, plan, p->settings_package, p->settings_feature,
                                          p->renderer_option) == p->renderer_option_value;
    if (renderer && p->renderer_plugin && !mod_plugin_registry_find(p->renderer_plugin))
        return fail(error_out, "Title netplay renderer plugin is not registered");
    // title_settings_identity returns early without a settings package and ignores the offer, so
    // an offer with mods has to be refused here.
    if (!p->settings_package && offered) return fail(error_out, "Title netplay profile does not accept package mod plans");
    // The key must be stored before title_profile_fingerprint is called below, because that hash
    // includes it.
    if (!title_session_key_set(settings.c_str())) return fail(error_out, "Title netplay settings identity is invalid");

    plan.ok = true;
    // Without settings the plain profile name serves as the plan's fingerprint; with settings it
    // is the 64-digit title fingerprint.
    if (settings.empty()) {
        plan.fingerprint = p->name;
    } else {
        char title[65];
        // The result needs no check: an empty text and a non-null buffer are accepted.
        title_profile_fingerprint("", title);
        plan.fingerprint = title;
    }
    // The simulation plug-in goes in first, and the renderer follows it when one is needed.
    plan.plugins.push_back({p->id, or_empty(p->settings_package), or_empty(p->settings_feature), 0, 0, 0});
    if (renderer && p->renderer_plugin) plan.plugins.push_back({p->renderer_plugin, "", "", 0, 0, 0});
    rt.stock_disc_path = disc_path;
    // The plan is installed after the last check that can fail, so a refused session does not
    // leave a half-built plan active.
    rt.active_plan = std::move(plan);
    netplay_mod_plan_fingerprint_set("");
    title_session_set(true);
    std::printf("tanvelisk: title netplay profile %s (%s)\n", p->name, p->id);
    // Success ends with an empty message, even if the clearing step at the top left text there.
    if (error_out) error_out->clear();
    return true;
}

