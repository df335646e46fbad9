#include "mods/title_profile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods/netplay_plan.h"
#include "runtime/cdrom/hash.h"
#include "runtime/savestate/netplay_offer.h"

using namespace TanveliskV4;

const char kTitleFingerprintTag[] = "tanvelisk-title-netplay-fp-v1:";
const char kTitleSettingsTag[] = "tanvelisk-title-set-v1:\n";
static_assert(sizeof kTitleFingerprintTag == 31, "the title tag is 30 characters and its NUL");
static_assert(sizeof kTitleSettingsTag == 25, "the settings tag is 23 characters, a line feed and the NUL");

namespace {

struct TitleRegistry {
    const TitleNetplayProfile* profile = nullptr;
    uint32_t mode = 0;
    bool session = false;
    std::string key;   // empty or 64 lower-case hex digits
};
TitleRegistry g_title;

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

bool fail(std::string* error_out, const std::string& text) {
    if (error_out) *error_out = text;
    return false;
}

bool absent_or_empty(const char* text) { return text == nullptr || text[0] == 0; }
const char* or_empty(const char* text) { return text ? text : ""; }

// Lower-case fold of hex when it has `length` hex digits; false otherwise.
bool fold_hex(const char* text, size_t length, std::string& out) {
    if (std::strlen(text) != length) return false;
    out.assign(text, length);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void hash_text(Sha256Context& ctx, const char* text) { sha256_update(&ctx, text, std::strlen(text) + 1); }

bool offer_present(const NetplaySessionOffer* offer) {
    return offer != nullptr && offer->offer_present != 0 && offer->mod_count != 0;
}

}  // namespace

bool title_profile_register(const TitleNetplayProfile* p) {
    if (p == nullptr || absent_or_empty(p->id)) return false;
    if (absent_or_empty(p->name) || std::strlen(p->name) >= 64) return false;
    if (p->mode_mask > 7) return false;
    if (p->renderer_plugin != nullptr && p->renderer_plugin[0] == 0) return false;
    if ((p->settings_package == nullptr) != (p->settings_feature == nullptr)) return false;
    if (p->settings_package && (p->settings_package[0] == 0 || p->settings_feature[0] == 0)) return false;
    if ((p->renderer_option == nullptr) != (p->renderer_option_value == nullptr)) return false;
    if (p->renderer_option &&
        (p->renderer_option[0] == 0 || p->renderer_option_value[0] == 0 || !p->renderer_plugin || !p->settings_package))
        return false;
    if (g_title.profile) return g_title.profile == p;
    g_title.profile = p;
    const uint32_t m = p->mode_mask;
    g_title.mode = (m == 0 || (m & 1)) ? 0 : (m & 2) ? 1 : 2;
    return true;
}

const TitleNetplayProfile* title_profile_get() { return g_title.profile; }

const char* title_profile_name_or(const char* fallback) {
    return g_title.profile ? g_title.profile->name : fallback;
}

bool title_profile_allows_rollback() { return !g_title.profile || g_title.profile->allows_rollback != 0; }

bool title_profile_allows_savestates() {
    return !(g_title.session && g_title.profile && g_title.profile->allows_savestates == 0);
}

void title_session_set(bool active) { g_title.session = active && g_title.profile != nullptr; }
bool title_session_active() { return g_title.session; }

void title_session_end() {
    g_title.session = false;
    g_title.key.clear();
}

uint32_t title_profile_mix(uint32_t value) {
    const TitleNetplayProfile* p = g_title.profile;
    if (!p) return value;
    uint32_t h = kFnvBasis;
    for (const char* c = p->name; *c; ++c) h = (h ^ uint8_t(*c)) * kFnvPrime;
    if (p->mode_mask == 0) return value ^ h;
    return value ^ ((h ^ g_title.mode) * kFnvPrime);
}

bool title_session_key_set(const char* text) {
    if (text == nullptr) return false;
    if (text[0] == 0) {
        g_title.key.clear();
        return true;
    }
    if (!g_title.profile || !g_title.profile->settings_package) return false;
    std::string folded;
    if (!fold_hex(text, 64, folded)) return false;
    g_title.key = folded;
    return true;
}

const std::string& title_session_key() { return g_title.key; }

bool title_profile_fingerprint(const char* hex, char out[65]) {
    const char* text = hex ? hex : "";
    std::string folded;
    if (!fold_hex(text, 0, folded) && !fold_hex(text, 64, folded)) return false;
    if (out == nullptr) return false;
    const TitleNetplayProfile* p = g_title.profile;
    if (!p) {
        std::memcpy(out, folded.c_str(), folded.size() + 1);
        return true;
    }
    Sha256Context ctx;
    sha256_init(&ctx);
    hash_text(ctx, kTitleFingerprintTag);
    hash_text(ctx, folded.c_str());
    hash_text(ctx, p->id);
    hash_text(ctx, p->name);
    const uint8_t low = uint8_t(p->mode_mask & 0xFF);
    const uint8_t flags[6] = {low,
                              uint8_t(low != 0 ? g_title.mode : 0),
                              uint8_t(p->allows_rollback != 0),
                              uint8_t(p->allows_savestates != 0),
                              uint8_t(p->boot_override != 0),
                              uint8_t(p->gl_textures != 0)};
    sha256_update(&ctx, flags, sizeof flags);
    hash_text(ctx, g_title.mode != 0 ? or_empty(p->renderer_plugin) : "");
    if (p->settings_package) {
        for (const char* t : {p->settings_package, p->settings_feature, g_title.key.c_str(), p->renderer_plugin,
                              p->renderer_option, p->renderer_option_value})
            hash_text(ctx, or_empty(t));
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    const std::string digits = sha256_hex(digest);
    std::memcpy(out, digits.c_str(), 65);
    return true;
}

bool title_profile_select_mode(uint32_t mode) {
    if (mode >= 3 || !g_title.profile || !(g_title.profile->mode_mask & (1u << mode))) return false;
    g_title.mode = mode;
    return true;
}

uint32_t title_profile_mode() { return g_title.mode; }

bool title_profile_sim_hook_present() {
    return g_title.session && g_title.profile && g_title.profile->sim_hook != nullptr;
}

uint32_t title_profile_sim_hook_call() { return title_profile_sim_hook_present() ? g_title.profile->sim_hook(1, 1) : 0; }

bool title_profile_flag_textures() { return g_title.profile && g_title.profile->gl_textures != 0; }

bool title_profile_texture_mode_allowed(uint32_t renderer) {
    return !g_title.profile || renderer == 1 || g_title.profile->gl_textures == 0;
}

bool title_settings_identity(const TitleNetplayProfile& profile, const NetplaySessionOffer* offer,
                             ModResolution& plan, std::string& fingerprint, std::string* error_out) {
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready) return fail(error_out, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!profile.settings_package) return true;
    const std::string package_id = profile.settings_package, feature_id = or_empty(profile.settings_feature);
    const ModPackage* p = mod_catalog_find_package(rt.manager, package_id);
    bool declared = false;
    if (p)
        for (const ModFeature& f : p->features) declared = declared || f.id == feature_id;
    if (!declared) return fail(error_out, "Title netplay settings feature is not installed");

    ModPackageManager copy = rt.manager;
    std::string message;
    if (!mod_feature_enable(copy, package_id, feature_id, true, &message)) return fail(error_out, message);
    p = mod_catalog_find_package(copy, package_id);
    if (!p) return fail(error_out, "Title netplay settings feature is not installed");

    const bool use_offer = offer_present(offer);
    std::string features;
    if (use_offer) {
        if (!netplay_offer_well_formed(*offer)) return fail(error_out, "Netplay mod plan offer is malformed.");
        const NetplayOfferedMod& m = offer->mods[0];
        if (offer->mod_count != 1 || netplay_offer_text(m.package_id, sizeof m.package_id) != p->id ||
            netplay_offer_text(m.version, sizeof m.version) != p->version)
            return fail(error_out, "Title netplay profile accepts only its declared settings package");
        features = netplay_offer_text(m.feature_list, sizeof m.feature_list);
        std::string key, options;
        split_key_value(features, key, options);
        if (key != feature_id || features.find(',') != std::string::npos)
            return fail(error_out, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& o : p->options) {
        if (o.feature != feature_id) continue;
        const std::string value =
            use_offer ? o.default_value : mod_feature_option_text(rt.manager, package_id, feature_id, o.id);
        if (!mod_feature_option_set(copy, package_id, feature_id, o.id, value, &message))
            return fail(error_out, message);
    }
    if (use_offer && !netplay_feature_options_apply(copy, package_id, feature_id, features, error_out)) return false;

    ModSelection& selection = plan.selection[package_id];
    selection.version = p->version;
    ModFeatureSelection& chosen = selection.features[feature_id];
    chosen.enabled = chosen.enabled_set = true;
    for (const ModOption& o : p->options)
        if (o.feature == feature_id) chosen.values[o.id] = mod_feature_option_text(copy, package_id, feature_id, o.id);

    std::string identity = std::string(kTitleSettingsTag) + package_id + "\n" + p->version + "\n" + feature_id + "\n";
    for (const auto& [id, value] : chosen.values) identity += id + "=" + value + "\n";   // ascending option id
    uint8_t digest[32];
    sha256(identity.data(), identity.size(), digest);
    fingerprint = sha256_hex(digest);
    return true;
}

bool title_settings_offer_check(const NetplaySessionOffer& offer, std::string& fingerprint, std::string* error_out) {
    fingerprint.clear();
    const TitleNetplayProfile* p = g_title.profile;
    if (!p || !p->settings_package || offer.offer_present == 0 || offer.mod_count != 1)
        return fail(error_out, "Title netplay settings offer is missing");
    ModResolution scratch;
    return title_settings_identity(*p, &offer, scratch, fingerprint, error_out);
}

bool title_profile_verify_session(const std::string& disc_path, std::string* error_out) {
    mods_clear_for_netplay(error_out);
    const TitleNetplayProfile* p = g_title.profile;
    if (!p) return true;
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready || !mod_plugin_registry_find(p->id))
        return fail(error_out, "Title netplay simulation plugin is not registered");
    const NetplaySessionOffer* offer = netplay_session_offer();
    ModResolution plan;
    std::string settings;
    if (!title_settings_identity(*p, offer, plan, settings, error_out)) return false;
    const bool offered = offer_present(offer);
    if (p->settings_package && offered &&
        settings != netplay_offer_text(offer->mod_plan_fingerprint, sizeof offer->mod_plan_fingerprint))
        return fail(error_out, "Title netplay settings fingerprint does not match the host offer");
    bool renderer = g_title.mode != 0;
    if (!renderer && p->renderer_option)
        renderer = mod_feature_option_get(rt.manager, plan, p->settings_package, p->settings_feature,
                                          p->renderer_option) == p->renderer_option_value;
    if (renderer && p->renderer_plugin && !mod_plugin_registry_find(p->renderer_plugin))
        return fail(error_out, "Title netplay renderer plugin is not registered");
    if (!p->settings_package && offered) return fail(error_out, "Title netplay profile does not accept package mod plans");
    if (!title_session_key_set(settings.c_str())) return fail(error_out, "Title netplay settings identity is invalid");

    plan.ok = true;
    if (settings.empty()) {
        plan.fingerprint = p->name;
    } else {
        char title[65];
        title_profile_fingerprint("", title);
        plan.fingerprint = title;
    }
    plan.plugins.push_back({p->id, or_empty(p->settings_package), or_empty(p->settings_feature), 0, 0, 0});
    if (renderer && p->renderer_plugin) plan.plugins.push_back({p->renderer_plugin, "", "", 0, 0, 0});
    rt.stock_disc_path = disc_path;
    rt.active_plan = std::move(plan);
    netplay_mod_plan_fingerprint_set("");
    title_session_set(true);
    std::printf("tanvelisk: title netplay profile %s (%s)\n", p->name, p->id);
    if (error_out) error_out->clear();
    return true;
}

void title_profile_reset() { g_title = TitleRegistry{}; }
