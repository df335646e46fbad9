// The title netplay profile: registration rules, modes, the tag hash, the session key, the trusted
// title fingerprint and settings identity against models computed here, and the session check
// with every message it gives and the small plan it installs.
#include "mods/title_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/savestate/netplay_offer.h"

using namespace TanveliskV4;

namespace {

// Drives a netplay profile from registration to an installed session plan, and rebuilds the
// expected hashes byte by byte instead of storing digests. Registration keeps the profile's
// address, so the tests change fields of a registered profile in place and reset the registration
// before reusing it. For a session, the host's offer is turned into a settings fingerprint,
// compared with the one offered, and then becomes the session key that feeds the title
// fingerprint. Profile, offer, catalog and plug-in registry are shared by the whole process, so
// the Reset guard and settings_catalog restore them between tests.
uint32_t sim_hook(int a, int b) { return uint32_t(a * 100 + b); }
// Stands in for both plug-ins' activation. The session check needs the ids to be registered; these
// tests never look at what an activation does.
void noop_activate() {}

// The value initialization leaves the fields not set here null or zero, so this profile has no
// settings package, no renderer and no modes. The registration cases start from it and make one
// edit.
TitleNetplayProfile plain_profile() {
    TitleNetplayProfile p{};
    p.id = "title.sim";
    p.name = "Velmora Duel";
    p.allows_rollback = 1;
    p.allows_savestates = 0;
    p.mode_mask = 0;
    return p;
}

// Mask 3 has bits 0 and 1 set, so modes 0 and 1 can be selected. The renderer plug-in is needed in
// mode 1, and also in mode 0 when the option hd has the value "true".
TitleNetplayProfile settings_profile() {
    TitleNetplayProfile p = plain_profile();
    p.mode_mask = 3;
    p.renderer_plugin = "title.render";
    p.gl_textures = 1;
    p.settings_package = "title.settings";
    p.settings_feature = "rules";
    p.renderer_option = "hd";
    p.renderer_option_value = "true";
    return p;
}

// Hashes by size and not up to a terminator, so the zero bytes inside the fingerprint models
// count.
std::string sha_hex(const std::string& bytes) {
    uint8_t d[32];
    sha256(bytes.data(), bytes.size(), d);
    return sha256_hex(d);
}

// Ends a field with a zero byte, which keeps neighbours apart: "ab" then "c" differs from "a" then
// "bc". Null and "" both give the single zero byte.
std::string with_nul(const char* text) { return std::string(text ? text : "") + '\0'; }

// The catalog of the settings package, in memory, and the plan ready as apply leaves it.
void settings_catalog() {
    // SessionCheckMessages calls this again before each case, because some cases clear the plug-in
    // registry or plan_ready.
    plugin_plan_reset();
    ModRuntime& rt = mod_runtime();
    ModPackage& p = catalog_add(rt.manager, "title.settings", "1.2.0");
    add_feature(p, "rules");
    // Installed but not declared by the profile, so an offer naming it is refused for being the
    // wrong feature and not for being unknown.
    add_feature(p, "other");
    add_int_option(p, "rules", "rounds", 3);
    add_bool_option(p, "rules", "hd", "false");
    add_int_option(p, "other", "x", 1);
    rt.plan_ready = true;
    mod_plugin_register_activate("title.sim", noop_activate);
    mod_plugin_register_activate("title.render", noop_activate);
}

// The field is zeroed first so that no bytes of an earlier, longer text remain. A text has to be
// shorter than the field to keep a terminator; longer ones are cut at size.
void put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

// Fills the first mod entry whatever count says, so a count of 2 or 13 tests the check on the
// number itself.
void offer_one(const std::string& fingerprint, const std::string& package, const std::string& version,
               const std::string& features, int32_t count = 1) {
    netplay_session_offer_reset();
    NetplaySessionOffer& o = *netplay_session_offer();
    o.offer_present = 1;
    o.mod_count = count;
    put(o.mod_plan_fingerprint, sizeof o.mod_plan_fingerprint, fingerprint);
    put(o.mods[0].package_id, sizeof o.mods[0].package_id, package);
    put(o.mods[0].version, sizeof o.mods[0].version, version);
    put(o.mods[0].feature_list, sizeof o.mods[0].feature_list, features);
}

// Clears profile and offer on entry and again on exit. As a destructor it also runs when a failed
// ASSERT returns early from the test, which a reset written at the end would miss.
struct Reset {
    Reset() {
        title_profile_reset();
        netplay_session_offer_reset();
    }
    ~Reset() {
        title_profile_reset();
        netplay_session_offer_reset();
        plugin_plan_reset();
    }
};

}  // namespace

TEST(TitleProfile, Registration) {
    Reset reset;
    const std::string n63(63, 'n'), n64(64, 'n');
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so an edit cannot reach
        // the test's local variables.
        void (*edit)(TitleNetplayProfile&);
        bool ok;
    };
    // Static so that the captureless lambdas can name them, and so that the pointers from c_str()
    // stay valid while a profile uses them.
    static std::string name63, name64;
    name63 = n63;
    name64 = n64;
    const Case cases[] = {
        {"plain", [](TitleNetplayProfile&) {}, true},
        {"63-character name", [](TitleNetplayProfile& p) { p.name = name63.c_str(); }, true},
        {"64-character name", [](TitleNetplayProfile& p) { p.name = name64.c_str(); }, false},
        {"empty name", [](TitleNetplayProfile& p) { p.name = ""; }, false},
        {"no id", [](TitleNetplayProfile& p) { p.id = nullptr; }, false},
        {"empty id", [](TitleNetplayProfile& p) { p.id = ""; }, false},
        {"mode mask 8", [](TitleNetplayProfile& p) { p.mode_mask = 8; }, false},
        {"empty renderer", [](TitleNetplayProfile& p) { p.renderer_plugin = ""; }, false},
        {"package without feature", [](TitleNetplayProfile& p) { p.settings_package = "s"; }, false},
        {"empty feature", [](TitleNetplayProfile& p) { p.settings_package = "s", p.settings_feature = ""; }, false},
        {"option without value", [](TitleNetplayProfile& p) { p.renderer_option = "o"; }, false},
        {"option without renderer",
         [](TitleNetplayProfile& p) {
             // Everything but renderer_plugin is filled in, so the missing renderer is the one
             // reason left to refuse.
             p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "o", p.renderer_option_value = "v";
         },
         false},
        {"full settings profile", [](TitleNetplayProfile& p) { p = settings_profile(); }, true},
    };
    for (const Case& c : cases) {
        title_profile_reset();
        TitleNetplayProfile p = plain_profile();
        c.edit(p);
        EXPECT_EQ(title_profile_register(&p), c.ok) << c.what;
        // A refused profile must leave nothing registered, and an accepted one is handed back by
        // address, not as a copy.
        EXPECT_EQ(title_profile_get() == &p, c.ok) << c.what;
    }
    title_profile_reset();
    EXPECT_FALSE(title_profile_register(nullptr));
    TitleNetplayProfile first = plain_profile(), second = plain_profile();
    EXPECT_TRUE(title_profile_register(&first));
    // Registering the same address again succeeds, while second, with equal contents at another
    // address, is refused and first stays in place.
    EXPECT_TRUE(title_profile_register(&first));
    EXPECT_FALSE(title_profile_register(&second));
    EXPECT_EQ(title_profile_get(), &first);
    EXPECT_STREQ(title_profile_name_or("x"), "Velmora Duel");
    title_profile_reset();
    EXPECT_STREQ(title_profile_name_or("x"), "x");
}

TEST(TitleProfile, ModesMixAndQueries) {
    Reset reset;
    struct Case {
        uint32_t mask, mode;
    };
    // The starting mode is the lowest bit set in the mask: 6 is binary 110 and gives mode 1, 4
    // gives mode 2, 7 gives mode 0. An empty mask also reads as mode 0.
    for (const Case c : {Case{6, 1}, Case{4, 2}, Case{0, 0}, Case{7, 0}, Case{2, 1}}) {
        title_profile_reset();
        TitleNetplayProfile p = plain_profile();
        p.mode_mask = c.mask;
        ASSERT_TRUE(title_profile_register(&p));
        EXPECT_EQ(title_profile_mode(), c.mode) << c.mask;
        // The tag hash: FNV-1a 32 of the name, mixed with the mode when modes exist.
        uint32_t h = 0x811C9DC5u;
        for (const char* s = p.name; *s; ++s) h = (h ^ uint8_t(*s)) * 0x01000193u;
        // With modes, the mode goes through one more FNV round after the name. Mask 7 in mode 0
        // takes that round too, so it is modelled differently from mask 0, which has no modes.
        const uint32_t want = c.mask == 0 ? 0x12345678u ^ h : 0x12345678u ^ ((h ^ c.mode) * 0x01000193u);
        EXPECT_EQ(title_profile_mix(0x12345678u), want) << c.mask;
        title_profile_reset();   // p leaves scope
    }
    title_profile_reset();
    EXPECT_EQ(title_profile_mix(5), 5u);
    EXPECT_FALSE(title_profile_select_mode(0));   // no profile
    TitleNetplayProfile p = plain_profile();
    ASSERT_TRUE(title_profile_register(&p));
    EXPECT_FALSE(title_profile_select_mode(0));   // mask 0 supports no mode
    // Changed on the registered profile and seen at once, since the registration refers to this
    // object. Mask 5 has bits 0 and 2, so mode 2 is accepted, 1 and 3 are refused, and a refusal
    // keeps the mode already selected.
    p.mode_mask = 5;
    EXPECT_TRUE(title_profile_select_mode(2));
    EXPECT_EQ(title_profile_mode(), 2u);
    EXPECT_FALSE(title_profile_select_mode(1));
    EXPECT_FALSE(title_profile_select_mode(3));
    EXPECT_EQ(title_profile_mode(), 2u);

    // Save states and the simulation hook matter only during a title session.
    p.sim_hook = sim_hook;
    // The profile forbids save states and has a hook, yet outside a session states are allowed,
    // the hook counts as absent and calling it gives 0.
    EXPECT_TRUE(title_profile_allows_savestates());
    EXPECT_FALSE(title_profile_sim_hook_present());
    EXPECT_EQ(title_profile_sim_hook_call(), 0u);
    title_session_set(true);
    EXPECT_TRUE(title_session_active());
    EXPECT_FALSE(title_profile_allows_savestates());
    // 101 is what sim_hook returns for the arguments 1 and 1: 1 * 100 + 1.
    EXPECT_EQ(title_profile_sim_hook_call(), 101u);
    title_session_end();
    EXPECT_FALSE(title_session_active());
    // Unlike save states, the rollback permission is read from the profile with no session active,
    // so clearing the field below takes effect immediately.
    EXPECT_TRUE(title_profile_allows_rollback());
    p.allows_rollback = 0;
    EXPECT_FALSE(title_profile_allows_rollback());
    EXPECT_FALSE(title_profile_flag_textures());
    EXPECT_TRUE(title_profile_texture_mode_allowed(0));
    // With the flag set, texture mode 1 is the one accepted out of 0, 1 and 2. Without it, or
    // without a profile, mode 0 is allowed.
    p.gl_textures = 1;
    EXPECT_TRUE(title_profile_flag_textures());
    EXPECT_FALSE(title_profile_texture_mode_allowed(0));
    EXPECT_TRUE(title_profile_texture_mode_allowed(1));
    EXPECT_FALSE(title_profile_texture_mode_allowed(2));
    title_profile_reset();
    title_session_set(true);   // no profile: no session
    EXPECT_FALSE(title_session_active());
    EXPECT_TRUE(title_profile_texture_mode_allowed(0));
}

TEST(TitleProfile, SessionKeyAndTitleFingerprint) {
    Reset reset;
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    std::string lower = upper;
    for (char& c : lower) c = char(std::tolower(c));
    // Room for 64 hex digits and the terminator.
    char out[65];

    // Without a profile the text comes back folded.
    EXPECT_TRUE(title_profile_fingerprint("", out));
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(title_profile_fingerprint(nullptr, out));
    EXPECT_TRUE(title_profile_fingerprint(upper.c_str(), out));
    EXPECT_EQ(std::string(out), lower);
    // Dropping the first character leaves 63 digits, which is refused. The next line restores the
    // length to 64 with a "g", so there the bad digit is what fails.
    EXPECT_FALSE(title_profile_fingerprint(upper.substr(1).c_str(), out));
    EXPECT_FALSE(title_profile_fingerprint((upper.substr(1) + "g").c_str(), out));
    EXPECT_FALSE(title_profile_fingerprint("", nullptr));

    TitleNetplayProfile plain = plain_profile();
    ASSERT_TRUE(title_profile_register(&plain));
    // Null is refused, but an empty text is accepted even without a settings package, where a real
    // key is not.
    EXPECT_FALSE(title_session_key_set(nullptr));
    EXPECT_FALSE(title_session_key_set(lower.c_str()));   // no settings package
    EXPECT_TRUE(title_session_key_set(""));
    title_profile_reset();

    TitleNetplayProfile p = settings_profile();
    ASSERT_TRUE(title_profile_register(&p));
    EXPECT_TRUE(title_session_key_set(upper.c_str()));
    EXPECT_EQ(title_session_key(), lower);
    EXPECT_FALSE(title_session_key_set(upper.substr(1).c_str()));
    EXPECT_FALSE(title_session_key_set((upper.substr(1) + "x").c_str()));
    EXPECT_EQ(title_session_key(), lower);   // refused texts leave the key

    ASSERT_TRUE(title_profile_select_mode(1));
    // The session key set above stays in force for both rounds, so the model contains it as well
    // as the folded argument.
    for (const std::string& hex : {std::string(), upper}) {
        ASSERT_TRUE(title_profile_fingerprint(hex.c_str(), out));
        std::string folded = hex;
        for (char& c : folded) c = char(std::tolower(c));
        // The count 31 takes the tag's 30 characters and its terminating zero, which is part of
        // the hashed bytes.
        std::string model = std::string(kTitleFingerprintTag, 31);
        model += with_nul(folded.c_str()) + with_nul(p.id) + with_nul(p.name);
        // Built from a list because a string literal read as text would end at the first zero
        // byte. The second byte is the selected mode, 1 here and 0 in the later model.
        model += std::string{char(3), char(1), char(1), char(0), char(0), char(1)};
        // The renderer id appears twice in the model. This field follows the mode and is empty in
        // mode 0, while the one among the settings fields below is there in both modes.
        model += with_nul("title.render");
        for (const char* t : {"title.settings", "rules", lower.c_str(), "title.render", "hd", "true"})
            model += with_nul(t);
        EXPECT_EQ(std::string(out), sha_hex(model)) << hex;
    }
    // Mode 0: no renderer in the mode field.
    ASSERT_TRUE(title_profile_select_mode(0));
    title_session_end();   // clears the key
    ASSERT_TRUE(title_profile_fingerprint("", out));
    std::string model = std::string(kTitleFingerprintTag, 31) + with_nul("") + with_nul(p.id) + with_nul(p.name);
    model += std::string{char(3), char(0), char(1), char(0), char(0), char(1)};
    model += with_nul("");
    for (const char* t : {"title.settings", "rules", "", "title.render", "hd", "true"}) model += with_nul(t);
    EXPECT_EQ(std::string(out), sha_hex(model));
    EXPECT_EQ(std::strlen(kTitleFingerprintTag), 30u);
    EXPECT_EQ(std::strlen(kTitleSettingsTag), 24u);
    // The tag ends its own line, so the package id starts the next line of the settings text.
    EXPECT_EQ(kTitleSettingsTag[23], '\n');
}

TEST(TitleProfile, SettingsIdentity) {
    Reset reset;
    settings_catalog();
    ModRuntime& rt = mod_runtime();
    TitleNetplayProfile p = settings_profile();
    ASSERT_TRUE(title_profile_register(&p));
    // Moved away from the default 3 so the two sources can be told apart: without an offer the
    // identity must show 5, with an offer 3.
    ASSERT_TRUE(mod_feature_option_set(rt.manager, "title.settings", "rules", "rounds", "5", nullptr));

    // Without an offer: the player's own values.
    ModResolution plan;
    std::string fingerprint, error;
    ASSERT_TRUE(title_settings_identity(p, nullptr, plan, fingerprint, &error)) << error;
    // One item per line: package, version, feature, then name=value for the options, with a
    // newline after the last. The hd line comes before rounds although the catalog adds rounds
    // first.
    const std::string text =
        std::string(kTitleSettingsTag) + "title.settings\n1.2.0\nrules\nhd=false\nrounds=5\n";
    EXPECT_EQ(fingerprint, sha_hex(text));
    const ModFeatureSelection& chosen = plan.selection["title.settings"].features["rules"];
    EXPECT_TRUE(chosen.enabled && chosen.enabled_set);
    EXPECT_EQ(plan.selection["title.settings"].version, "1.2.0");
    EXPECT_EQ(chosen.values.at("rounds"), "5");

    // With the host's offer: defaults, then the offered options.
    offer_one("x", "title.settings", "1.2.0", "rules=hd~true");
    ModResolution offered;
    ASSERT_TRUE(title_settings_identity(p, netplay_session_offer(), offered, fingerprint, &error)) << error;
    EXPECT_EQ(fingerprint, sha_hex(std::string(kTitleSettingsTag) + "title.settings\n1.2.0\nrules\nhd=true\nrounds=3\n"));
    std::string checked;
    EXPECT_TRUE(title_settings_offer_check(*netplay_session_offer(), checked, &error));
    EXPECT_EQ(checked, fingerprint);
    EXPECT_EQ(mod_feature_option_text(rt.manager, "title.settings", "rules", "rounds"), "5");   // untouched

    struct Case {
        const char* package;
        const char* version;
        const char* features;
        int32_t count;
        const char* error;
    };
    // An older version gets the same message as a wrong package. A count of 2 is refused by the
    // profile's own rule, whereas 13 is refused as a malformed offer, and "rules=rounds" fails
    // because it has no ~value.
    const Case cases[] = {
        {"title.other", "1.2.0", "rules", 1, "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "1.0.0", "rules", 1, "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "1.2.0", "rules", 2, "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "1.2.0", "other", 1, "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "1.2.0", "rules,other", 1, "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "1.2.0", "rules=rounds", 1, "title.settings/rules: malformed option in netplay mod plan"},
        {"title.settings", "1.2.0", "rules", 13, "Netplay mod plan offer is malformed."},
    };
    for (const Case& c : cases) {
        offer_one("x", c.package, c.version, c.features, c.count);
        ModResolution r;
        EXPECT_FALSE(title_settings_identity(p, netplay_session_offer(), r, fingerprint, &error)) << c.features;
        EXPECT_EQ(error, c.error) << c.features;
    }
    netplay_session_offer_reset();
    EXPECT_FALSE(title_settings_offer_check(*netplay_session_offer(), checked, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");

    // This profile is never registered; the identity works on the profile passed to it, not on the
    // registered one.
    TitleNetplayProfile missing = settings_profile();
    missing.settings_feature = "nothere";
    EXPECT_FALSE(title_settings_identity(missing, nullptr, plan, fingerprint, &error));
    EXPECT_EQ(error, "Title netplay settings feature is not installed");
    rt.plan_ready = false;
    EXPECT_FALSE(title_settings_identity(p, nullptr, plan, fingerprint, &error));
    EXPECT_EQ(error, "Title netplay settings catalog is not initialized");
}

TEST(TitleProfile, SessionCheckMessages) {
    Reset reset;
    TitleNetplayProfile p = settings_profile();
    ASSERT_TRUE(title_profile_register(&p));
    settings_catalog();
    ModRuntime& rt = mod_runtime();
    std::string settings, error;
    {
        // Computes the true fingerprint of the offered defaults once. Cases that must get past the
        // fingerprint comparison put this value in their offer.
        ModResolution scratch;
        offer_one("", "title.settings", "1.2.0", "rules");
        ASSERT_TRUE(title_settings_identity(p, netplay_session_offer(), scratch, settings, &error));
    }
    struct Case {
        const char* what;
        // The fingerprint is passed in because a captureless lambda cannot read the local
        // variable.
        void (*setup)(const std::string& settings);
        const char* error;
    };
    const Case cases[] = {
        {"no plan", [](const std::string&) { mod_runtime().plan_ready = false; },
         "Title netplay simulation plugin is not registered"},
        {"no simulation plug-in", [](const std::string&) { mod_plugin_registry_clear(); },
         "Title netplay simulation plugin is not registered"},
        {"fingerprint differs",
         [](const std::string&) { offer_one(std::string(64, 'a'), "title.settings", "1.2.0", "rules"); },
         "Title netplay settings fingerprint does not match the host offer"},
        {"renderer missing (mode 1)",
         [](const std::string& s) {
             offer_one(s, "title.settings", "1.2.0", "rules");
             title_profile_select_mode(1);
             // Clears both plug-ins and puts the simulation one back, so its check passes and the
             // renderer is what is found missing. The matching fingerprint above keeps that
             // comparison from failing first.
             mod_plugin_registry_clear();
             mod_plugin_register_activate("title.sim", noop_activate);
         },
         "Title netplay renderer plugin is not registered"},
        {"wrong package", [](const std::string& s) { offer_one(s, "other", "1.2.0", "rules"); },
         "Title netplay profile accepts only its declared settings package"},
    };
    for (const Case& c : cases) {
        settings_catalog();
        title_profile_select_mode(0);
        netplay_session_offer_reset();
        c.setup(settings);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(title_profile_verify_session("disc.cue", &error)) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error) << c.what;
        // A refusal must leave no trace: neither an active session nor a usable plan.
        EXPECT_FALSE(title_session_active()) << c.what;
        EXPECT_FALSE(rt.active_plan.ok) << c.what;
    }

    // The renderer option of the settings asks for the renderer plug-in too.
    settings_catalog();
    title_profile_select_mode(0);
    // In mode 0 the renderer is not needed for the mode itself, so hd~true is what brings in the
    // second plug-in expected below. The offer starts with an empty fingerprint because its real
    // one is computed from it next.
    offer_one("", "title.settings", "1.2.0", "rules=hd~true");
    {
        ModResolution scratch;
        ASSERT_TRUE(title_settings_identity(p, netplay_session_offer(), scratch, settings, &error));
    }
    put(netplay_session_offer()->mod_plan_fingerprint, 72, settings);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(title_profile_verify_session("disc.cue", &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: mods cleared for netplay (vanilla session)\n"
              "tanvelisk: title netplay profile Velmora Duel (title.sim)\n");
    EXPECT_TRUE(title_session_active());
    EXPECT_EQ(title_session_key(), settings);
    char title[65];
    // Has to come after the session check, which sets the session key. The key is part of the
    // hashed bytes, so an earlier call would give another result.
    title_profile_fingerprint("", title);
    EXPECT_EQ(rt.active_plan.fingerprint, title);
    ASSERT_EQ(rt.active_plan.plugins.size(), 2u);
    EXPECT_EQ(rt.active_plan.plugins[0].plugin_id, "title.sim");
    EXPECT_EQ(rt.active_plan.plugins[0].package_id, "title.settings");
    EXPECT_EQ(rt.active_plan.plugins[0].feature_id, "rules");
    EXPECT_EQ(rt.active_plan.plugins[1].plugin_id, "title.render");
    // The renderer comes without a package, while the simulation plug-in carries the settings
    // package and feature.
    EXPECT_EQ(rt.active_plan.plugins[1].package_id, "");
    EXPECT_EQ(rt.stock_disc_path, "disc.cue");
    EXPECT_EQ(rt.netplay_plan_fingerprint, "");
}

TEST(TitleProfile, AProfileWithoutSettingsInstallsItsPluginPlan) {
    Reset reset;
    TitleNetplayProfile p = plain_profile();
    ASSERT_TRUE(title_profile_register(&p));
    settings_catalog();
    ModRuntime& rt = mod_runtime();
    std::string error;
    // The package is installed and the offer well formed, yet a profile without settings refuses
    // it before any fingerprint matters.
    offer_one("f", "title.settings", "1.2.0", "rules");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(title_profile_verify_session("d", &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");

    netplay_session_offer_reset();   // no offer: nothing to compare, the plan is still installed
    // Planted so that the empty value checked at the end proves the successful check clears it.
    rt.netplay_plan_fingerprint = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(title_profile_verify_session("d", &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: mods cleared for netplay (vanilla session)\n"
              "tanvelisk: title netplay profile Velmora Duel (title.sim)\n");
    EXPECT_TRUE(rt.active_plan.ok);
    // Without settings the plan's fingerprint is the profile's name as plain text, not a hash, and
    // the session key stays empty.
    EXPECT_EQ(rt.active_plan.fingerprint, "Velmora Duel");
    ASSERT_EQ(rt.active_plan.plugins.size(), 1u);
    EXPECT_EQ(rt.active_plan.plugins[0].plugin_id, "title.sim");
    EXPECT_EQ(rt.active_plan.plugins[0].package_id, "");
    EXPECT_EQ(rt.netplay_plan_fingerprint, "");
    EXPECT_TRUE(title_session_active());
    EXPECT_FALSE(title_profile_allows_savestates());
    EXPECT_EQ(title_session_key(), "");
}
