#include <gtest/gtest.h>

#include "mod_plan_testlib.h"
#include "mods/mod_patch_assembly.h"
#include "mods/mod_plan_text.h"
#include "mods/mod_plugin_registry.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// A package "p" with feature "f" on and an integer option "n" of the full 64-bit range.
ModPackage encoded_package() {
    ModPackage p;
    p.id = "p";
    p.version = "1.0.0";
    add_feature(p, "f", true);
    ModOption& n = add_int_option(p, "f", "n", 7);
    n.min = INT64_MIN;
    n.max = INT64_MAX;
    return p;
}

ModSelection value_n(const std::string& text) {
    ModSelection s;
    s.features["f"].values["n"] = text;
    return s;
}

struct Built {
    std::vector<ModPlanPatch> patches;
    std::vector<std::string> errors;
};

Built build(const ModPackage& p, const ModSelection& s) {
    Built b;
    mod_plan_declarative_patches(p, s, b.patches, b.errors);
    return b;
}

ModPlanPatch whole(uint32_t target, uint64_t address, const std::string& expected, const std::string& replacement,
                   const std::string& package, const std::string& feature = "f") {
    ModPlanPatch w;
    w.target = target;
    w.address = address;
    w.expected = hx(expected);
    w.replacement = hx(replacement);
    w.package_id = package;
    w.feature_id = feature;
    return w;
}

ModPlanPatch sparse(uint32_t target, uint64_t address, const std::string& expected,
                    const std::vector<std::pair<uint64_t, std::string>>& runs, const std::string& package,
                    const std::string& feature = "f") {
    ModPlanPatch w = whole(target, address, expected, "", package, feature);
    for (const auto& [offset, bytes] : runs) w.sparse.push_back({offset, hx(bytes)});
    return w;
}

std::string runs_text(const ModPlanPatch& w) {
    std::string text;
    for (const ModPlanSparseWrite& r : w.sparse) text += plan_hex_number(r.offset) + "=" + hex_encode(r.bytes) + ",";
    return text;
}

}  // namespace

TEST(ModPatchAssembly, EncodedPatches) {
    struct Case {
        const char* name;
        uint32_t encoding;
        std::string guard;
        std::string value;
        int64_t addend;
        int64_t offset;
        bool omit_when_default;
        bool fails;
        std::string replacement;   // empty: no write
    };
    const Case cases[] = {
        {"u8 256", MOD_ENCODING_U8, "00", "256", 0, 0, false, true, ""},
        {"not canonical", MOD_ENCODING_U8, "00", "010", 0, 0, false, true, ""},
        {"empty text", MOD_ENCODING_U8, "00", "", 0, 0, false, true, ""},
        {"INT64_MAX + 1", MOD_ENCODING_U32LE, "00000000", "9223372036854775807", 1, 0, false, true, ""},
        {"negative", MOD_ENCODING_U32LE, "00000000", "-1", 0, 0, false, true, ""},
        {"u32 above range", MOD_ENCODING_U32LE, "00000000", "4294967296", 0, 0, false, true, ""},
        {"lui/ori above range", MOD_ENCODING_MIPS_LUI_ORI_U32, "0000023c00004234", "4294967296", 0, 0, false, true, ""},
        {"u8 with addend", MOD_ENCODING_U8, "00", "250", 5, 0, false, false, "ff"},
        {"u16le at an offset", MOD_ENCODING_U16LE, "aaaaaaaa", "4660", 0, 1, false, false, "aa3412aa"},
        {"u32le full", MOD_ENCODING_U32LE, "00000000", "4294967295", 0, 0, false, false, "ffffffff"},
        {"lui/ori halves", MOD_ENCODING_MIPS_LUI_ORI_U32, "0000023c00004234", "305419896", 0, 3, false, false,
         "3412023c78564234"},
        {"equal to the guard: nothing", MOD_ENCODING_U8, "07", "7", 0, 0, false, false, ""},
        {"omit_when_default, the default: nothing", MOD_ENCODING_U8, "00", "7", 0, 0, true, false, ""},
        {"omit_when_default, not the default but equal to the guard: kept", MOD_ENCODING_U8, "08", "8", 0, 0, true,
         false, "08"},
    };
    for (const Case& c : cases) {
        ModPackage p = encoded_package();
        ModPatch& patch = add_literal_patch(p, "f", MOD_TARGET_MAIN_EXE, 0x80, c.guard, "");
        patch.replace_from = "n";
        patch.encoding = c.encoding;
        patch.addend = c.addend;
        patch.replace_from_offset = c.offset;
        patch.omit_when_default = c.omit_when_default;
        Built b = build(p, value_n(c.value));
        EXPECT_EQ(b.errors, c.fails ? std::vector<std::string>{"p/f: could not encode replace_from option n"}
                                    : std::vector<std::string>{})
            << c.name;
        ASSERT_EQ(b.patches.size(), c.replacement.empty() ? 0u : 1u) << c.name;
        if (!b.patches.empty()) {
            EXPECT_EQ(hex_encode(b.patches[0].replacement), c.replacement) << c.name;
            EXPECT_EQ(hex_encode(b.patches[0].expected), c.guard) << c.name;
            EXPECT_EQ(b.patches[0].address, 0x80u) << c.name;
            EXPECT_EQ(b.patches[0].package_id + "/" + b.patches[0].feature_id, "p/f") << c.name;
        }
    }
}

TEST(ModPatchAssembly, SparsePatches) {
    auto field = [](int64_t offset, const std::string& option, uint32_t encoding, const std::string& literal = "") {
        ModPatchField f;
        f.offset = offset;
        f.option = option;
        f.encoding = encoding;
        f.replace = hx(literal);
        return f;
    };
    struct Case {
        const char* name;
        std::string guard;
        std::vector<ModPatchField> fields;
        std::string value;
        std::string error;   // failing option, empty: none
        std::string runs;    // runs_text of the write; empty: no write
    };
    const Case cases[] = {
        // The LUI already holds 0x1234: only the ORI's immediate is written.
        {"lui/ori over a half-matching guard", "3412023c00004234",
         {field(0, "n", MOD_ENCODING_MIPS_LUI_ORI_U32)}, "305419896", "", "4=7856,"},
        {"every field equals the guard", "0500aa", {field(0, "n", MOD_ENCODING_U16LE), field(2, "", 0, "aa")}, "5", "", ""},
        {"runs sorted by offset", "00000000",
         {field(3, "", 0, "ee"), field(0, "n", MOD_ENCODING_U8)}, "9", "", "0=09,3=ee,"},
        {"a failing field drops the whole patch", "0000",
         {field(0, "", 0, "ff"), field(1, "n", MOD_ENCODING_U8)}, "300", "n", ""},
        {"a non-integer value", "0000", {field(1, "n", MOD_ENCODING_U8)}, "x", "n", ""},
    };
    for (const Case& c : cases) {
        ModPackage p = encoded_package();
        add_literal_patch(p, "f", MOD_TARGET_DISC_USER, 0x10, c.guard, "").fields = c.fields;
        Built b = build(p, value_n(c.value));
        EXPECT_EQ(b.errors, c.error.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{"p/f: could not encode sparse field option " + c.error})
            << c.name;
        ASSERT_EQ(b.patches.size(), c.runs.empty() ? 0u : 1u) << c.name;
        if (!b.patches.empty()) {
            EXPECT_EQ(runs_text(b.patches[0]), c.runs) << c.name;
            EXPECT_TRUE(b.patches[0].replacement.empty()) << c.name;
        }
    }
}

TEST(ModPatchAssembly, SelectionConditionsAndOrder) {
    ModPackage p = encoded_package();
    add_feature(p, "off");
    add_literal_patch(p, "f", 0, 0x10, "00", "0a").order = 5;     // a
    add_literal_patch(p, "f", 0, 0x20, "00", "0b").order = -1;    // b
    add_literal_patch(p, "f", 0, 0x30, "00", "0c").order = 5;     // c
    add_literal_patch(p, "off", 0, 0x40, "00", "0d");             // feature off
    add_literal_patch(p, "nothere", 0, 0x50, "00", "0e");         // no such feature
    add_literal_patch(p, "f", 0, 0x60, "00", "0f").conditions = {{"n", "8"}};
    add_literal_patch(p, "f", 0, 0x70, "00", "10").conditions = {{"n", "7"}};
    struct IntCase { uint32_t op; int64_t w; bool kept; };
    const IntCase ops[] = {{MOD_OP_EQ, 7, true}, {MOD_OP_NE, 7, false}, {MOD_OP_LT, 8, true}, {MOD_OP_LE, 6, false},
                           {MOD_OP_GT, 6, true}, {MOD_OP_GE, 8, false}, {99, 7, false}};
    uint64_t address = 0x100;
    std::vector<uint64_t> want_int;
    for (const IntCase& c : ops) {
        ModPatch& patch = add_literal_patch(p, "f", 0, int64_t(address), "00", "11");
        patch.when_integer_set = true;
        patch.when_integer_option = "n";
        patch.when_integer_op = c.op;
        patch.when_integer_value = c.w;
        if (c.kept) want_int.push_back(address);
        address += 0x10;
    }

    Built b = build(p, ModSelection{});   // n = 7, its default
    EXPECT_TRUE(b.errors.empty());
    std::vector<uint64_t> got;
    for (const ModPlanPatch& w : b.patches) got.push_back(w.address);
    // order -1 first, then the order-0 patches, then 5, 5 in manifest order
    std::vector<uint64_t> want = {0x20, 0x70};
    want.insert(want.end(), want_int.begin(), want_int.end());
    want.insert(want.end(), {0x10, 0x30});
    EXPECT_EQ(got, want);

    // A when_integer option whose text is not an integer skips the patch without a message.
    b = build(p, value_n("seven"));
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(b.patches.size(), 3u);
}

TEST(ModPatchAssembly, MergeKeepsAgreeingWritesAndReportsClashes) {
    struct Case {
        const char* name;
        std::vector<ModPlanPatch> writes;
        size_t kept;
        std::string error;   // empty: none
        std::string key;
    };
    const Case cases[] = {
        {"identical literal writes of two packages", {whole(0, 0x100, "0011", "2233", "a"), whole(0, 0x100, "0011", "2233", "b")},
         1, "", ""},
        {"guards that disagree in one byte, disjoint writes",
         {sparse(1, 0x1e, "0011", {{0, "ff"}}, "a"), sparse(1, 0x1f, "2233", {{1, "ee"}}, "b", "g")}, 1,
         "b/g has an incompatible guard at disc_raw:0x1f-0x20 with a/f", "disc_raw:0x1f-0x20"},
        {"same guard, different bytes written", {whole(2, 0x40, "000000", "010203", "a"), whole(2, 0x41, "0000", "0909", "b")}, 1,
         "b/f collides at disc_user:0x41-0x42 with a/f", "disc_user:0x41-0x42"},
        {"whole write and a sparse write that agree",
         {whole(0, 0xa0, "0001020304050607", "1011121314151617", "a"), sparse(0, 0xa4, "04050607", {{0, "1415"}}, "b")}, 2,
         "", ""},
        {"other targets never clash", {whole(0, 0x10, "00", "01", "a"), whole(1, 0x10, "ff", "02", "b")}, 2, "", ""},
        {"guards touch without overlapping", {whole(0, 0x10, "00", "01", "a"), whole(0, 0x11, "ff", "02", "b")}, 2, "", ""},
        {"two sparse writes with disjoint runs over one guard",
         {sparse(0, 0x10, "000000", {{0, "01"}}, "a"), sparse(0, 0x10, "000000", {{2, "02"}}, "b")}, 2, "", ""},
    };
    for (const Case& c : cases) {
        ModResolution r;
        r.patches = c.writes;
        mod_plan_merge_patches(r);
        EXPECT_EQ(r.patches.size(), c.kept) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(r.errors.empty() && r.issues.empty()) << c.name << ": " << joined_errors(r);
            continue;
        }
        EXPECT_EQ(r.errors, std::vector<std::string>{c.error}) << c.name;
        ASSERT_EQ(r.issues.size(), 1u) << c.name;
        EXPECT_EQ(r.issues[0].message, c.error) << c.name;
        EXPECT_EQ(r.issues[0].key, c.key) << c.name;
        EXPECT_EQ(r.issues[0].other_package_id, "a") << c.name;
        EXPECT_EQ(r.patches[0].package_id, "a") << c.name;   // the earlier write stays
    }
}

TEST(ModPatchAssembly, MergeRefusesInvalidWrites) {
    const ModPlanPatch invalid[] = {
        whole(0, 0, "", "", "p"),
        whole(0, 0, "00", "", "p"),
        whole(0, 0, "00", "0102", "p"),
        sparse(0, 0, "", {{0, "01"}}, "p"),
        sparse(0, 0, "0000", {{0, ""}}, "p"),
        sparse(0, 0, "0000", {{1, "0101"}}, "p"),
        sparse(0, 0, "000000", {{0, "0101"}, {1, "01"}}, "p"),
        sparse(0, 0, "000000", {{2, "01"}, {0, "01"}}, "p"),
        sparse(0, 0, "0000", {{UINT64_MAX, "01"}}, "p"),
        whole(0, UINT64_MAX, "0000", "0101", "p"),
    };
    for (size_t i = 0; i < std::size(invalid); ++i) {
        ModResolution r;
        r.patches = {invalid[i]};
        ModPlanPatch with_replacement = sparse(0, 0, "0000", {{0, "01"}}, "p");
        with_replacement.replacement = hx("0000");
        r.patches.push_back(with_replacement);
        mod_plan_merge_patches(r);
        EXPECT_TRUE(r.patches.empty()) << "row " << i;
        EXPECT_EQ(r.errors, std::vector<std::string>(2, "p/f: resolver emitted invalid write")) << "row " << i;
        EXPECT_TRUE(r.issues.empty()) << "row " << i;
    }
}

TEST(ModPatchAssembly, BuiltinResolvers) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        mod_resolver_register("test.assembly.valid", [](const ModPackage& p, const ModSelection&, const ModResolveContext& ctx,
                                                        std::vector<ModPlanPatch>& patches, std::vector<std::string>&) {
            // The context carries the enabled packages and the effective selection.
            if (!ctx.enabled_packages.count(p.id) || !ctx.selection.count(p.id)) return false;
            patches.push_back(whole(0, 0x200, "00", "01", p.id, "f"));
            return true;
        });
        mod_resolver_register("test.assembly.invalid", [](const ModPackage& p, auto&&, auto&&, auto& patches, auto&&) {
            patches.push_back(whole(0, 0x300, "0000", "01", p.id, "f"));
            return true;
        });
        mod_resolver_register("test.assembly.false", [](auto&&...) { return false; });
        mod_resolver_register("test.assembly.false_said", [](const ModPackage& p, auto&&, auto&&, auto&&, auto& errors) {
            errors.push_back(p.id + ": no table for this disc");
            return false;
        });
    }
    struct Case {
        const char* resolver;
        bool earlier_error;
        std::vector<std::string> errors;
        size_t patches;
    };
    const Case cases[] = {
        {"builtin:test.assembly.valid", false, {}, 1},
        {"builtin:test.assembly.invalid", false, {"r/f: resolver emitted invalid write"}, 0},
        {"builtin:test.assembly.false", false, {"r: built-in resolver failed"}, 0},
        {"builtin:test.assembly.false_said", false, {"r: no table for this disc"}, 0},
        // Another package's error came first: no extra message.
        {"builtin:test.assembly.false", true, {"a/f: trusted plugin is unavailable: test.assembly.none"}, 0},
    };
    for (const Case& c : cases) {
        ModPackageManager m;
        ModPackage& r = plan_package(m, "r");
        r.resolver = c.resolver;
        add_literal_patch(r, "f", 0, 0x10, "00", "01");   // not used: the resolver makes the writes
        m.selections["r"] = {};
        m.selections["r"].features["f"] = {true, true, {}, {}};
        if (c.earlier_error) add_plugin_record(plan_package(m, "a"), "f", "test.assembly.none");
        ModResolution res = resolve_for(m);
        EXPECT_EQ(res.errors, c.errors) << c.resolver;
        ASSERT_EQ(res.patches.size(), c.patches) << c.resolver;
        if (c.patches) {
            EXPECT_EQ(res.patches[0].address, 0x200u);
        }
    }
}

TEST(ModPatchAssembly, LocationText) {
    EXPECT_EQ(plan_location_text(1, 0x1f), "disc_raw:0x1f-0x20");
    EXPECT_EQ(plan_location_text(0, 0), "main_exe:0x0-0x1");
    EXPECT_EQ(plan_location_text(7, 0xABCDEF), "disc_user:0xabcdef-0xabcdf0");
}

// A when_integer condition compares the option's value (left) with the manifest's value
// (right); each operator is tried below, at and above the boundary.
TEST(ModPatchAssembly, WhenIntegerComparesTheOptionWithTheValue) {
    struct Case {
        uint32_t op;
        const char* option;
        bool applies;
    };
    static const Case cases[] = {
        {MOD_OP_EQ, "4", false}, {MOD_OP_EQ, "5", true},  {MOD_OP_EQ, "6", false},
        {MOD_OP_NE, "4", true},  {MOD_OP_NE, "5", false}, {MOD_OP_NE, "6", true},
        {MOD_OP_LT, "4", true},  {MOD_OP_LT, "5", false}, {MOD_OP_LT, "6", false},
        {MOD_OP_LE, "4", true},  {MOD_OP_LE, "5", true},  {MOD_OP_LE, "6", false},
        {MOD_OP_GT, "4", false}, {MOD_OP_GT, "5", false}, {MOD_OP_GT, "6", true},
        {MOD_OP_GE, "4", false}, {MOD_OP_GE, "5", true},  {MOD_OP_GE, "6", true},
        {MOD_OP_LE, "-9", true}, {MOD_OP_GE, "-9", false},
    };
    for (const Case& c : cases) {
        ModPackage p = encoded_package();
        ModPatch& patch = add_literal_patch(p, "f", MOD_TARGET_MAIN_EXE, 0x80010000, "00", "01");
        patch.when_integer_set = true;
        patch.when_integer_option = "n";
        patch.when_integer_op = c.op;
        patch.when_integer_value = 5;
        const Built b = build(p, value_n(c.option));
        EXPECT_TRUE(b.errors.empty()) << "op " << c.op << " n " << c.option;
        EXPECT_EQ(b.patches.size(), c.applies ? 1u : 0u) << "op " << c.op << " n " << c.option;
    }
}

// The plan text's overlay line names the payload's digest first, then the digest of the disc
// bytes it expects under it.
TEST(ModPatchAssembly, OverlayLineGivesThePayloadDigestBeforeTheExpectedOne) {
    ModResolution r;
    ModPlanOverlay o;
    o.target = MOD_TARGET_DISC_USER;
    o.offset = 0x930;
    o.sha256 = "payload";
    o.expected_sha256 = "underneath";
    o.package_id = "p";
    o.feature_id = "f";
    r.overlays.push_back(o);
    o.target = MOD_TARGET_DISC_RAW;
    o.expected_sha256.clear();
    r.overlays.push_back(o);
    EXPECT_EQ(mod_plan_text(r, "disc", {}),
              "source_disc=disc\ndisc_user_overlay@930:payload:underneath:p:f\ndisc_raw_overlay@930:payload::p:f\n");
}
