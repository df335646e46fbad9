// The trusted plug-in, preparer and resolver registries and the plug-in audit, in process and
// through the real program (which also shows the built-in registrations survive linking). The
// built-in plug-ins stay registered for the whole test program: these tests add entries under
// ids of their own and never clear the plug-in registry.
#include "mods/mod_plugin_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_policy.h"
#include "mods_testlib.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "runtime/gte/pgxp.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

int calls = 0;
void count_call() { ++calls; }
// Adds 100 where count_call adds 1, so the total tells which of the two ran: a refused callback
// that got through could not pass for the expected single call.
void other_call() { calls += 100; }
void before_hook(CpuContext*, uint32_t) {}
int replace_hook(CpuContext*, uint32_t) { return 1; }
void word_hook(CpuContext*, uint32_t) {}

// Kept in sorted order, because the audit's declared list is compared with it as a whole and the
// program's undeclared lines are matched against it by position.
const std::vector<std::string> kBuiltins = {"psx.8mb-ram",      "psx.bezel",       "psx.cd-speed",
                                            "psx.fast-loading", "psx.hd-textures", "psx.pgxp"};

// Registrations stay for the whole program and tests may be repeated in one process: each run
// registers under ids of its own and, as dispatch hooks are unique over the registry, at its own
// dispatch address (0x8F000100 on the first run).
int runs = 0;
// Run 0 gives "t0.", run 1 gives "t1.". The prefix ends in a dot, so a name must follow it to make
// a valid id.
std::string run_prefix(int run) { return "t" + std::to_string(run) + "."; }

bool listed(const std::string& id) {
    for (const std::string& x : mod_plugin_ids())
        if (x == id) return true;
    return false;
}

TEST(ModPluginRegistry, RegistrationRules) {
    const int run = runs++;
    const std::string P = run_prefix(run);
    // The step of 0x100 keeps runs apart: run 1 uses 0x8F000200. Adding 0x20000000, as a later row
    // does, changes only the segment: 0xAF000100 and 0x8F000100 both mask to 0x0F000100, hence the
    // refusal.
    const uint32_t D = 0x8F000100 + 0x100 * run;
    struct Case {
        const char* what;
        // Deferred so that the registration happens in the loop, in row order, and not while the
        // table is being built.
        std::function<bool()> call;
        bool expect;
    };
    // Fills up to the length limit whatever the size of the prefix: "t0." has 3 characters and
    // gets 93 more, making 96. The second id is one character too long.
    const std::string id96 = P + std::string(96 - P.size(), 'a'), id97 = id96 + "a";
    // The rows depend on each other, since a duplicate is refused only after an earlier row has
    // registered the first. Entry hooks clash within one plug-in, compared without the segment:
    // 0x80010000 and 0xA0010000 are the same place, yet another plug-in may hook it too. Dispatch
    // hooks clash across plug-ins. Word hooks must lie below 8 MiB once reduced to a physical
    // address, so 0x807FFFFC fits and 0x80800000 does not.
    const Case cases[] = {
        {"second activate under psx.pgxp", [&] { return mod_plugin_register_activate("psx.pgxp", other_call); }, false},
        {"upper-case id", [&] { return mod_plugin_set_activate(P + "Upper", count_call); }, false},
        {"id ending with a dot", [&] { return mod_plugin_set_activate(P + "reg.", count_call); }, false},
        {"id starting with a dot", [&] { return mod_plugin_set_activate(".t.reg", count_call); }, false},
        {"empty id", [&] { return mod_plugin_set_frame("", count_call); }, false},
        {"null C-string id", [&] { return mod_plugin_register_frame(nullptr, count_call); }, false},
        {"97-character id", [&] { return mod_plugin_set_activate(id97, count_call); }, false},
        {"96-character id", [&] { return mod_plugin_set_activate(id96, count_call); }, true},
        {"null callback", [&] { return mod_plugin_set_activate(P + "null", nullptr); }, false},
        {"frame slot", [&] { return mod_plugin_register_frame((P + "slots").c_str(), count_call); }, true},
        {"frame slot again", [&] { return mod_plugin_register_frame((P + "slots").c_str(), other_call); }, false},
        {"entry hook", [&] { return mod_plugin_add_entry_hook(P + "entry", 0x80010000, before_hook); }, true},
        {"replace hook, same address in another segment",
         [&] { return mod_plugin_add_replace_hook(P + "entry", 0xA0010000, replace_hook); }, false},
        {"same address, another plug-in", [&] { return mod_plugin_add_replace_hook(P + "entry2", 0x00010000, replace_hook); },
         true},
        {"entry hook at pc 0", [&] { return mod_plugin_add_entry_hook(P + "entry", 0, before_hook); }, false},
        {"dispatch hook 0x8F000100", [&] { return mod_plugin_add_dispatch_hook(P + "disp", D, before_hook); }, true},
        {"same dispatch address, another plug-in",
         [&] { return mod_plugin_add_dispatch_hook(P + "disp2", D + 0x20000000, before_hook); }, false},
        {"dispatch hook not word aligned", [&] { return mod_plugin_add_dispatch_hook(P + "disp2", 0x0F000102, before_hook); },
         false},
        {"dispatch hook past the window", [&] { return mod_plugin_add_dispatch_hook(P + "disp2", 0x10000000, before_hook); },
         false},
        {"dispatch hook in the kernel segment",
         [&] { return mod_plugin_add_dispatch_hook(P + "disp2", 0xC0000000, before_hook); }, false},
        {"word hook at the last word of 8 MiB",
         [&] { return mod_plugin_add_word_hook(P + "word", 0x807FFFFC, 0x1234, word_hook); }, true},
        {"word hook at the same physical word", [&] { return mod_plugin_add_word_hook(P + "word", 0x007FFFFC, 0, word_hook); },
         false},
        {"word hook at 8 MiB", [&] { return mod_plugin_add_word_hook(P + "word", 0x80800000, 0, word_hook); }, false},
        {"word hook not word aligned", [&] { return mod_plugin_add_word_hook(P + "word", 0x80000002, 0, word_hook); }, false},
        {"after-restore only", [&] { return mod_plugin_register_after_restore((P + "restore").c_str(), count_call); }, true},
    };
    // Each row is called exactly once; a second call would turn an accepted registration into a
    // refused duplicate.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expect) << c.what;

    // The first psx.pgxp callback stays: it latches the precision options, the refused one would count.
    calls = 0;
    mod_policy_power_on();
    // Cleared first, so the 1 read back below comes from this activation and not from options an
    // earlier test left latched.
    pgxp_clear_mod_options();
    mod_plugin_activate("psx.pgxp");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(pgxp_peek_mod_options(nullptr, nullptr), 1);
    mod_plugin_frame(P + "slots");
    // Exactly 1 means count_call kept the frame slot; the refused other_call would have brought
    // the total to 100 or more.
    EXPECT_EQ(calls, 1);

    // Stored forms: a dispatch hook masked to 29 bits, an entry hook as given, a word hook physical.
    std::vector<ModEntryHook> dispatch = mod_plugin_dispatch_hooks(P + "disp");
    // Stops the test here if the list is empty, as the next lines index its first element.
    ASSERT_EQ(dispatch.size(), 1u);
    EXPECT_EQ(dispatch[0].pc, D & 0x1FFFFFFF);   // 0x0F000100 on the first run
    EXPECT_TRUE(dispatch[0].before && !dispatch[0].replace);
    std::vector<ModEntryHook> entry = mod_plugin_entry_hooks(P + "entry");
    ASSERT_EQ(entry.size(), 1u);
    // The segment bits survive in the stored address although duplicates are matched without them.
    EXPECT_EQ(entry[0].pc, 0x80010000u);
    std::vector<ModWordHook> words = mod_plugin_word_hooks(P + "word");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].address, 0x007FFFFCu);
    // Still the value of the first registration: the refused one at the same physical word passed
    // 0 and must not overwrite it.
    EXPECT_EQ(words[0].expected, 0x1234u);

    // Found but not listed: only word hooks, or only an after-restore callback.
    EXPECT_TRUE(mod_plugin_registry_find(P + "word"));
    EXPECT_FALSE(listed(P + "word"));
    EXPECT_TRUE(mod_plugin_registry_find(P + "restore"));
    EXPECT_FALSE(listed(P + "restore"));
    for (const char* id : {"entry", "entry2", "disp", "slots"}) EXPECT_TRUE(listed(P + id)) << id;
    // Refused registrations leave nothing behind; unknown ids answer empty.
    EXPECT_FALSE(mod_plugin_registry_find(P + "disp2"));
    EXPECT_FALSE(mod_plugin_registry_find(P + "null"));
    EXPECT_TRUE(mod_plugin_entry_hooks(P + "none").empty());
    // Has no expectation of its own; the point is that activating an unknown id returns normally.
    mod_plugin_activate(P + "none");

    std::vector<std::string> ids = mod_plugin_ids();
    // Sorted output lets the lists built from these ids be compared by position.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (const std::string& id : kBuiltins) EXPECT_TRUE(listed(id)) << id;
}

TEST(ModPluginRegistry, PreparerAndResolverIdsAreUnique) {
    const std::string P = run_prefix(runs++);
    auto prep = [](const MediaPrepareRequest&, MediaPrepareOutputs&, std::string&) { return true; };
    auto res = [](const ModPackage&, const ModSelection&, const ModResolveContext&, std::vector<ModPlanPatch>&,
                  std::vector<std::string>&) { return true; };
    EXPECT_TRUE(mod_preparer_register(P + "prep.unique", prep, nullptr));
    // Passes a second callback that the first registration lacked, so a refused call that still
    // wrote its entry would be noticed below.
    EXPECT_FALSE(mod_preparer_register(P + "prep.unique", prep, prep));
    // The first callback is required, while the second may be null, as the accepted registration
    // shows.
    EXPECT_FALSE(mod_preparer_register(P + "prep.nofirst", nullptr, prep));
    EXPECT_FALSE(mod_preparer_register("T.prep", prep, nullptr));
    ASSERT_NE(mod_preparer_find(P + "prep.unique"), nullptr);
    EXPECT_FALSE(mod_preparer_find(P + "prep.unique")->second);   // the refused second registration changed nothing
    EXPECT_EQ(mod_preparer_find(P + "prep.nofirst"), nullptr);

    // Unlike the plug-in registry, this one is emptied by the test, before use and again at the
    // end, so the same ids could be registered afresh.
    mod_resolver_registry_clear();
    EXPECT_TRUE(mod_resolver_register(P + "res", res));
    EXPECT_FALSE(mod_resolver_register(P + "res", res));
    EXPECT_FALSE(mod_resolver_register(P + "res2", nullptr));
    // The rule against a trailing dot holds for resolver ids as well.
    EXPECT_FALSE(mod_resolver_register(P + "res.", res));
    EXPECT_NE(mod_resolver_find(P + "res"), nullptr);
    mod_resolver_registry_clear();
    EXPECT_EQ(mod_resolver_find(P + "res"), nullptr);
}

// Six packages, one built-in plug-in each, in nested folders of root.
void write_builtin_manifests(const fs::path& root) {
    // Dropping the four characters of "psx." turns psx.bezel into package pkg.bezel, while the
    // folder keeps the full id. The manifests lie two folders below the root, so the scan has to
    // descend to find them.
    for (const std::string& id : kBuiltins)
        write_text(root / "nested" / id / "manifest.toml",
                   manifest_text("id = \"pkg." + id.substr(4) + "\"", std::string(kTarget) + feature("f") +
                                                                          "[[plugin]]\nfeature = \"f\"\nid = \"" + id +
                                                                          "\"\n"));
}

TEST(ModPluginAudit, ScansManifestsAndReportsUndeclaredPlugins) {
    ScopedTempDir dir;
    const fs::path root = dir.path() / "mods";
    write_builtin_manifests(root);
    write_text(root / "notes" / "readme.txt", "not a manifest");
    ModPluginAudit ok = mod_plugin_audit({root});
    // Six, not seven: the readme written beside the manifests is passed over without being counted
    // or reported.
    EXPECT_EQ(ok.manifests, 6u);
    EXPECT_EQ(ok.declared, kBuiltins);
    EXPECT_TRUE(ok.errors.empty());
    // The registry of this program also holds the test's own plug-ins, which no manifest declares.
    for (const std::string& id : ok.undeclared) EXPECT_EQ(id.rfind("psx.", 0), std::string::npos) << id;

    // A key without a value cannot be parsed, which gives the scan one manifest it must report and
    // carry on from.
    write_text(root / "broken" / "manifest.toml", "format_version = ");
    const fs::path file = dir.path() / "file.txt";
    write_text(file, "x");
    // The plain file comes first to show that a bad root does not stop the scan of the next one.
    // Errors follow the order of the roots.
    ModPluginAudit bad = mod_plugin_audit({file, root});
    ASSERT_EQ(bad.errors.size(), 2u);
    EXPECT_EQ(bad.errors[0], file.string() + ": not a directory");
    // Only the path prefix is compared, which leaves the wording of the parse error free to
    // change.
    EXPECT_EQ(bad.errors[1].rfind((root / "broken" / "manifest.toml").string() + ": ", 0), 0u) << bad.errors[1];
    // The unreadable manifest is reported as an error but left out of the count.
    EXPECT_EQ(bad.manifests, 6u);

    ModPluginAudit none = mod_plugin_audit({});
    EXPECT_EQ(none.manifests, 0u);
    // With no roots nothing is declared, so each built-in must turn up. They are searched for one
    // by one because this process also holds ids added by other tests.
    for (const std::string& id : kBuiltins)
        EXPECT_NE(std::find(none.undeclared.begin(), none.undeclared.end(), id), none.undeclared.end()) << id;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    // A newline at the end of the text adds no empty last element, so the sizes checked below are
    // true line counts; blank lines in between are kept.
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

SpawnResult run_game(const std::vector<std::string>& args) {
    // Found relative to the test executable, in the neighbouring app folder, so the result does
    // not depend on the working directory.
    const fs::path exe = fs::path(fs_executable_dir()) / ".." / "app" / "tanvelisk-game";
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    // Bounds the wait, so a program that hangs cannot block the whole test run.
    options.timeout_seconds = 120;
    return platform_spawn(argv, options);
}

// The program's own registry: the six built-in plug-ins and the demo title's six plug-ins, which
// the packages the build puts beside the program declare.
TEST(ModPluginAudit, TheProgramAuditsItsBuiltInPlugins) {
    ScopedTempDir dir;
    const fs::path root = dir.path() / "mods";
    write_builtin_manifests(root);
    const fs::path shipped = fs::path(fs_executable_dir()) / ".." / "app" / "mods" / "bundled";
    // Runs as a separate process, so the ids registered by the tests above do not enter its
    // counts: six built-in and six demo plug-ins make the 12.
    SpawnResult pass = run_game({"--audit-mod-plugins", root.string(), shipped.string(), "--headless"});
    ASSERT_TRUE(pass.started) << "build the program first";
    EXPECT_EQ(pass.status, 0) << pass.output;
    std::vector<std::string> out = lines_of(pass.output);
    // Three leading lines, whose text is not checked, then the summary and the verdict. The size
    // is asserted because fixed positions are read next.
    ASSERT_EQ(out.size(), 5u) << pass.output;
    EXPECT_EQ(out[3], "mod plugin audit: 12 manifest(s), 12 declared id(s), 12 registered id(s)");
    EXPECT_EQ(out[4], "mod plugin audit: PASS");

    // Without any root the audit still runs, and fails because all 12 registered ids are
    // undeclared.
    SpawnResult fail = run_game({"--audit-mod-plugins", "--headless"});
    EXPECT_EQ(fail.status, 1);
    out = lines_of(fail.output);
    const std::vector<std::string> demo = {"demo.disc-file",     "demo.hud-tint", "demo.score-bonus",
                                           "demo.smooth-motion", "demo.turbo",    "demo.widescreen"};
    // 5 + 6 + 6 = 17 lines: the five of a passing run plus one for each undeclared id, placed
    // between summary and verdict.
    ASSERT_EQ(out.size(), 5 + demo.size() + kBuiltins.size()) << fail.output;
    EXPECT_EQ(out[3], "mod plugin audit: 0 manifest(s), 0 declared id(s), 12 registered id(s)");
    for (size_t i = 0; i < demo.size(); ++i) EXPECT_EQ(out[4 + i], "  UNDECLARED (can never run): " + demo[i]);
    for (size_t i = 0; i < kBuiltins.size(); ++i)
        EXPECT_EQ(out[4 + demo.size() + i], "  UNDECLARED (can never run): " + kBuiltins[i]);
    EXPECT_EQ(out.back(), "mod plugin audit: FAIL");

    const fs::path file = dir.path() / "file.txt";
    write_text(file, "x");
    SpawnResult not_dir = run_game({"--audit-mod-plugins", file.string(), root.string()});
    EXPECT_EQ(not_dir.status, 1);
    // Searched for in the whole output, since this case fixes neither the number of lines nor
    // their positions.
    EXPECT_NE(not_dir.output.find("  manifest error: " + file.string() + ": not a directory\n"), std::string::npos)
        << not_dir.output;
    EXPECT_NE(not_dir.output.find("mod plugin audit: FAIL\n"), std::string::npos);
}

}  // namespace
