#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "mod_plan_testlib.h"
#include "mods/mod_files.h"
#include "mods/mod_plan_entries.h"
#include "mods/mod_plan_text.h"
#include "mods/mod_plugin_registry.h"
#include "mods_testlib.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

void plugin_noop() {}

// An overlay of the feature whose file holds payload (hex), recorded as installed.
ModOverlay& add_overlay(ModPackage& p, const ScopedTempDir& dir, const std::string& feature, uint32_t target,
                        uint64_t offset, const std::string& payload) {
    const std::vector<uint8_t> bytes = hx(payload);
    ModOverlay o;
    o.feature = feature;
    o.target = target;
    o.offset = offset;
    o.file = dir.path() / (p.id + "-" + std::to_string(p.overlays.size()) + ".bin");
    write_text(o.file, std::string(bytes.begin(), bytes.end()));
    o.size = bytes.size();
    o.sha256 = sha256_hex(bytes);
    p.overlays.push_back(o);
    return p.overlays.back();
}

std::string overlay_owners(const ModResolution& r) {
    std::string text;
    for (const ModPlanOverlay& o : r.overlays) text += o.package_id + "@" + plan_hex_number(o.offset) + " ";
    return text;
}

ModResource& add_resource(ModPackage& p, const std::string& feature, const std::string& id, const std::string& format) {
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.format = format;
    p.resources.push_back(r);
    return p.resources.back();
}

}  // namespace

TEST(ModPlanEntries, Overlays) {
    ScopedTempDir dir("mod-plan");
    struct Case {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        std::vector<std::string> errors;
        std::string overlays;
    };
    const Case cases[] = {
        {"an identical overlay from two packages is kept once",
         [&](ModPackageManager& m) {
             add_overlay(plan_package(m, "a"), dir, "f", 1, 0x10, "aabb");
             add_overlay(plan_package(m, "b"), dir, "f", 1, 0x10, "aabb");
         },
         {}, "a@10 "},
        {"overlaps with equal bytes keep both",
         [&](ModPackageManager& m) {
             add_overlay(plan_package(m, "a"), dir, "f", 1, 0x10, "aabbcc");
             add_overlay(plan_package(m, "b"), dir, "f", 1, 0x11, "bbccdd");
         },
         {}, "a@10 b@11 "},
        {"overlaps with other bytes clash at the first differing byte",
         [&](ModPackageManager& m) {
             add_overlay(plan_package(m, "a"), dir, "f", 2, 0x10, "aabbcc");
             add_overlay(plan_package(m, "b"), dir, "f", 2, 0x11, "bb00dd");
         },
         {"b/f collides at disc_user:0x12-0x13 with a/f"}, ""},
        {"other targets do not meet",
         [&](ModPackageManager& m) {
             add_overlay(plan_package(m, "a"), dir, "f", 1, 0x10, "aa");
             add_overlay(plan_package(m, "b"), dir, "f", 2, 0x10, "bb");
         },
         {}, "a@10 b@10 "},
        {"an overlay against a patch write names the overlay first",
         [&](ModPackageManager& m) {
             add_literal_patch(plan_package(m, "a"), "f", 1, 0x20, "0000", "0102");
             add_overlay(plan_package(m, "b"), dir, "f", 1, 0x1f, "000103");
         },
         {"b/f collides at disc_raw:0x21-0x22 with a/f"}, ""},
        {"an overlay writing what a patch writes agrees",
         [&](ModPackageManager& m) {
             add_literal_patch(plan_package(m, "a"), "f", 1, 0x20, "0000", "0102");
             add_overlay(plan_package(m, "b"), dir, "f", 1, 0x1f, "ff0102ff");
         },
         {}, "b@1f "},
        {"a file replaced by one of the same size",
         [&](ModPackageManager& m) {
             ModOverlay& o = add_overlay(plan_package(m, "a"), dir, "f", 1, 0, "aabb");
             write_text(o.file, "xy");
         },
         {"a/f: overlay payload changed after installation"}, ""},
        {"a missing file",
         [&](ModPackageManager& m) { add_overlay(plan_package(m, "a"), dir, "f", 1, 0, "aa").file = dir.path() / "gone"; },
         {"a/f: cannot open " + (dir.path() / "gone").string()}, ""},
        {"when_feature of a package that is not enabled, wanting it off: kept",
         [&](ModPackageManager& m) {
             ModOverlay& o = add_overlay(plan_package(m, "a"), dir, "f", 1, 0, "aa");
             o.when_feature_set = true, o.package = "b", o.when_feature = "f", o.enabled = false;
         },
         {}, "a@0 "},
        {"when_feature of a package that is not enabled, wanting it on: skipped",
         [&](ModPackageManager& m) {
             ModOverlay& o = add_overlay(plan_package(m, "a"), dir, "f", 1, 0, "aa");
             o.when_feature_set = true, o.package = "b", o.when_feature = "f", o.enabled = true;
         },
         {}, ""},
        {"when_feature of an enabled package's feature",
         [&](ModPackageManager& m) {
             ModOverlay& o = add_overlay(plan_package(m, "a"), dir, "f", 1, 0, "aa");
             o.when_feature_set = true, o.package = "b", o.when_feature = "x", o.enabled = true;
             ModOverlay& p = add_overlay(m.packages["a"]["1.0.0"], dir, "f", 1, 8, "bb");
             p.when_feature_set = true, p.package = "b", p.when_feature = "y", p.enabled = true;
             ModPackage& b = plan_package(m, "b");
             add_feature(b, "x");
             add_feature(b, "y");
             m.selections["b"].features["x"] = {true, true, {}, {}};
         },
         {}, "a@0 "},
        {"feature off, conditions unmet, then order",
         [&](ModPackageManager& m) {
             ModPackage& a = plan_package(m, "a");
             add_feature(a, "off");
             add_bool_option(a, "f", "use");
             add_overlay(a, dir, "off", 1, 0, "aa");
             add_overlay(a, dir, "f", 1, 4, "aa").conditions = {{"use", "true"}};
             add_overlay(a, dir, "f", 1, 8, "aa").order = 2;
             add_overlay(a, dir, "f", 1, 12, "aa").order = -2;
         },
         {}, "a@c a@8 "},
    };
    for (const Case& c : cases) {
        ModPackageManager m;
        c.setup(m);
        ModResolution r = resolve_for(m);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(overlay_owners(r), c.overlays) << c.name;
        if (!c.errors.empty() && c.errors[0].find(" collides at ") != std::string::npos) {
            ASSERT_EQ(r.issues.size(), 1u) << c.name;
            EXPECT_EQ(r.issues[0].package_id, "b") << c.name;
            EXPECT_EQ(r.issues[0].other_package_id, "a") << c.name;
        }
    }
}

TEST(ModPlanEntries, Plugins) {
    mod_plugin_register_activate("test.entries.one", plugin_noop);
    mod_plugin_register_activate("test.entries.two", plugin_noop);
    ModPackageManager m;
    ModPackage& a = plan_package(m, "a");
    add_bool_option(a, "f", "use");
    add_feature(a, "g", true);
    add_plugin_record(a, "f", "test.entries.two").order = 1;
    ModPlugin& one = add_plugin_record(a, "f", "test.entries.one");
    one.netplay_input = true;
    add_plugin_record(a, "f", "test.entries.one");                                  // same feature again: kept once
    add_plugin_record(a, "f", "test.entries.none").conditions = {{"use", "true"}};   // condition unmet
    ModResolution r = resolve_for(m);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    ASSERT_EQ(r.plugins.size(), 2u);
    EXPECT_EQ(r.plugins[0].plugin_id, "test.entries.one");   // order 0 before order 1
    EXPECT_EQ(r.plugins[0].netplay_input, 1);
    EXPECT_EQ(r.plugins[1].plugin_id, "test.entries.two");
    EXPECT_NE(mod_plan_text(r, "", r.selection).find("plugin:test.entries.one:a:f\nplugin:test.entries.two:a:f\n"),
              std::string::npos);

    // Another feature of the same package listing the id is another owner.
    add_plugin_record(m.packages["a"]["1.0.0"], "g", "test.entries.one");
    m.selections["a"].features["f"].values["use"] = "true";
    r = resolve_for(m);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"a/f: trusted plugin is unavailable: test.entries.none",
                                                  "a/g collides at plugin:test.entries.one with a/f"}));
}

TEST(ModPlanEntries, DerivedDiscs) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "old", "1.0.0", true);
    p.targets.push_back({"*", "", ""});
    add_bool_option(p, "legacy", "alt");
    ModDerivedDisc d;
    d.patch = "/x/disc.vcdiff";
    d.patch_sha256 = std::string(64, 'a');
    d.output_size = 1234;
    d.output_sha256 = std::string(64, 'b');
    p.derived_discs.push_back(d);
    d.conditions = {{"alt", "true"}};
    p.derived_discs.push_back(d);

    ModResolution r = resolve_for(m);
    EXPECT_TRUE(r.ok && r.derived_discs.empty());   // the package is off
    m.selections["old"].enabled = true;
    r = resolve_for(m);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    ASSERT_EQ(r.derived_discs.size(), 1u);
    EXPECT_EQ(r.derived_discs[0].package_id, "old");
    EXPECT_NE(mod_plan_text(r, "", r.selection)
                  .find("derived_disc:vcdiff:" + std::string(64, 'a') + ":1234:" + std::string(64, 'b') + ":old\n"),
              std::string::npos);

    m.selections["old"].values["alt"] = "true";
    r = resolve_for(m);
    EXPECT_EQ(r.errors, std::vector<std::string>{"more than one derived-disc provider is active: old, old"});
    EXPECT_TRUE(r.derived_discs.empty());
}

TEST(ModPlanEntries, Resources) {
    ScopedTempDir dir("mod-plan");
    const std::string donor(5000, 'x');
    write_text(fs::path(dir / "donor.bin"), donor);
    write_text(fs::path(dir / "copy/donor.bin"), donor);
    fs::create_directories(dir.path() / "pack1");
    fs::create_directories(dir.path() / "pack2");
    const std::string digest = sha256_hex(std::vector<uint8_t>(donor.begin(), donor.end()));

    ModPackageManager m;
    ModPackage& p = plan_package(m, "p");
    add_feature(p, "off");
    add_resource(p, "f", "pack", "folder");
    ModResource& d = add_resource(p, "f", "donor", "file");
    d.size = donor.size();
    d.sha256 = digest;
    add_resource(p, "f", "input", "file").input_only = true;
    add_resource(p, "off", "other", "file").required = true;   // feature off: not asked for
    add_resource(p, "f", "optional", "file");
    auto& chosen = m.selections["p"].features["f"].resources;
    chosen = {{"pack", dir / "pack1"}, {"donor", dir / "donor.bin"}, {"input", dir / "donor.bin"}};

    ModResolution r = resolve_for(m);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    ASSERT_EQ(r.resources.size(), 2u);
    EXPECT_EQ(r.resources[0].resource_id, "pack");
    EXPECT_FALSE(r.resources[0].media);
    EXPECT_EQ(r.resources[1].resource_id, "donor");
    ASSERT_TRUE(r.resources[1].media);
    EXPECT_EQ(r.resources[1].media->size(), donor.size());
    const std::string text = mod_plan_text(r, "", r.selection);
    EXPECT_NE(text.find("resource:p:f:pack=" + dir / "pack1" + "\nresource:p:f:donor=file:5000:" + digest + "\n"),
              std::string::npos)
        << text;

    // The folder moves: another plan. The donor moves: the same plan.
    const std::string first = r.fingerprint;
    chosen["donor"] = dir / "copy/donor.bin";
    EXPECT_EQ(resolve_for(m).fingerprint, first);
    chosen["pack"] = dir / "pack2";
    EXPECT_NE(resolve_for(m).fingerprint, first);

    // Failures cost their own entry.
    p.resources.push_back(p.resources[3]);
    p.resources.back().feature = "f";
    write_text(fs::path(dir / "donor.bin"), std::string(5000, 'y'));
    chosen["donor"] = dir / "donor.bin";
    r = resolve_for(m);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"p/f: donor: donor SHA-256 does not match",
                                                  "p/f: required resource not selected: other"}));

    // A package with a media preparer leaves its resources to the preparer's launch step.
    p.prepare = "test.prepare";
    r = resolve_for(m, "", true);
    EXPECT_TRUE(r.ok) << joined_errors(r);
    EXPECT_TRUE(r.resources.empty());
}
