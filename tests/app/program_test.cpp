// The program as the launcher runs it: a copy of the executable in a folder of its own, with
// its velmora-port.ini beside it.
#include "app_testlib.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Splits at each newline. The newline that ends the text adds no empty last element, so back() is
// the last printed line, while a blank line in the middle is kept: "a\n\nb\n" gives "a", "", "b".
// A carriage return would stay at the end of its line and make an exact comparison fail.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

// A private copy of the program in dir/game, so that what a test puts beside the executable
// (velmora-port.ini, settings.toml, bios.cfg, disc.cfg) stays out of the build folder and out of
// the other tests. An empty exe means the program is not built, so a test has to assert on exe
// before it uses the copy.
struct Installed {
    ScratchDir dir;
    fs::path exe;
    Installed() {
        fs::path built = game_executable();
        // A fatal gtest assertion cannot be used in a constructor, so a missing build is passed on
        // through the empty exe.
        if (!fs::exists(built)) return;
        fs::create_directories(dir.path / "game");
        exe = dir.path / "game" / "tanvelisk-game";
        fs::copy_file(built, exe);
        // The build's own BIOS goes with it, as the build puts it beside the program.
        fs::create_directories(dir.path / "game" / "bios");
        // This overload of copy_file throws when the source is missing, so a build without its
        // BIOS image fails here with an exception and not with the "build the program first"
        // message.
        fs::copy_file(built.parent_path() / "bios" / "openbios.bin", dir.path / "game" / "bios" / "openbios.bin");
    }
};

// Used with regex_match, which has to cover the whole line: exactly 64 lower-case hex digits and
// nothing after them.
const std::regex kBuildLine("PS1_VELMORA_BUILD:[0-9a-f]{64}");

TEST(Program, SettingsProbeListsThePortIniAndTheDerivedFill) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    // The keys stand in another order here than in the output, which lists them by name: fill,
    // aspect, aa, style, width comes back as aa, aspect, fill, style, width. The CR LF endings
    // check that no carriage return sticks to a value, since the lines below are compared exactly.
    write_file(g.exe.parent_path() / "velmora-port.ini",
               "# launcher\r\nfill=0\r\naspect=16:9\r\naa=fxaa\r\nstyle=vibrant\r\nwidth=1920\r\n");
    RunResult r = run_program(g.exe, {"--headless", "--velmora-settings-info"}, g.dir.path,
                              {"PS1_VELMORA_FILL_SCREEN=1"});   // replaced by the ini's value
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out = lines(r.out);
    // Three fixed lines, the five keys of the ini and the derived fill make nine; the ini's
    // comment line yields none. The check is fatal because the indexes below go up to out[8].
    ASSERT_EQ(out.size(), 9u) << r.out;
    EXPECT_TRUE(std::regex_match(out[0], kBuildLine)) << out[0];
    EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
    EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
    EXPECT_EQ(out[3], "aa=fxaa");
    EXPECT_EQ(out[4], "aspect=16:9");
    EXPECT_EQ(out[5], "fill=0");
    EXPECT_EQ(out[6], "style=vibrant");
    EXPECT_EQ(out[7], "width=1920");
    EXPECT_EQ(out[8], "effective_fill=0");
}

// The second run puts --velmora-settings-info before the runtime probe, and an ini lies beside the
// program, yet neither may add a line. The probe that prints only the identity wins whatever the
// order.
TEST(Program, RuntimeProbePrintsOneLineWhateverElseIsGiven) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    write_file(g.exe.parent_path() / "velmora-port.ini", "fill=0\n");
    RunResult first = run_program(g.exe, {"--velmora-runtime-info"}, g.dir.path, {}, true);
    RunResult later = run_program(g.exe, {"--headless", "--velmora-settings-info", "--velmora-runtime-info"},
                                  g.dir.path, {}, true);
    for (const RunResult& r : {first, later}) {
        EXPECT_EQ(r.status, 0);
        // The pattern includes the final newline and must match the whole output, so a second line
        // or a missing line end fails.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("PS1_VELMORA_BUILD:[0-9a-f]{64}\n"))) << r.out;
    }
    EXPECT_EQ(first.out, later.out);   // the identity is fixed per build
}

// Without arguments, ini or title the run still prints its fixed opening lines and then stops for
// want of a BIOS, with status 1. The lines between the identity and the last one are left open on
// purpose: only the first five and the last are pinned.
TEST(Program, PlainRunEndsAndSaysWhereStartUpStops) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    RunResult r = run_program(g.exe, {}, g.dir.path, {}, true);
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 6u) << r.out;
    EXPECT_TRUE(std::regex_match(out[0], kBuildLine));
    EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
    EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
    EXPECT_EQ(out[3], "tanvelisk: main() entered");
    EXPECT_TRUE(std::regex_match(out[4], std::regex("tanvelisk: execution=ENHANCED identity=[0-9a-f]{64}")));
    // The BIOS copied beside the program does not count as selected here. It is picked up on its
    // own only when a title's game.toml is in use, as the configured run shows.
    EXPECT_EQ(out.back(), "tanvelisk: no BIOS selected; exiting.") << r.out;
    EXPECT_FALSE(fs::exists(g.dir.path / "psx_cps_exit_trace.json"));
}

// A title's game.toml in a folder of its own: renderer opengl, a name and an id.
fs::path write_fixture(const fs::path& folder, const std::string& body) {
    // An existing folder is accepted too, which lets a test place a game.toml straight into the
    // scratch folder.
    fs::create_directories(folder);
    write_file(folder / "game.toml", body);
    return folder / "game.toml";
}

// The fixture names no disc; fixture_with_disc adds one. Its numbers come back in the configured
// run's output: load address 0x80010000 gives text_image_lo 0x10000, and adding text_size 0x20000
// gives the text end 0x30000, both without the top address bit. Change them here and the expected
// lines change as well.
const char kFixture[] =
    "[game]\nname = \"Fixture Title\"\nid = \"FIX-00001\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x20000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.toml\"\n[video]\nrenderer = \"opengl\"\n";

// Markers of how far a run came: kGuest shows that the guest was started, the other two are the
// last words of a run that stopped for want of a BIOS or a disc. They carry no newline, so a test
// that wants the line to end there appends one.
const char kGuest[] = "tanvelisk runtime: executing from PC=0xBFC00000";
const char kNoBios[] = "tanvelisk: no BIOS selected; exiting.";
const char kNoDisc[] = "tanvelisk: no disc image selected; exiting.";

// The image in the build folder, not the copy inside an Installed folder.
fs::path own_bios() { return game_executable().parent_path() / "bios" / "openbios.bin"; }

// The fixture title with its disc.
std::string fixture_with_disc(const std::string& disc) {
    // The disc line goes in before the first "exe =", which keeps it inside the [game] table. If
    // kFixture lost that key, find would return npos and insert would throw out_of_range. The path
    // is put between quotes as it is, so it must hold no quote or backslash.
    std::string text = kFixture;
    return text.insert(text.find("exe ="), "disc = \"" + disc + "\"\n");
}

// Follows a titled start from reading the config to the first guest instruction. The current
// folder, the title's folder and the executable's folder are three different places, so each
// printed path shows which of them it was resolved against: --memcard-dir rel ends up below the
// executable's folder, not below work.
TEST(Program, ConfiguredRunAppliesTheTitleAndRunsTheGuest) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path iso = make_boot_iso(g.dir.path, "fixture.iso");
    ASSERT_FALSE(iso.empty());
    // The title's id is not the disc's serial: a warning, and the run goes on with the disc.
    const fs::path game = write_fixture(g.dir.path / "fixture", fixture_with_disc(iso.string()));
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    // game.toml's openbios is on by default: the build's own image is used.
    RunResult r =
        run_program_to_guest(g.exe, {"--headless", "--game", game.string(), "--memcard-dir", "rel"}, work, {}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    const fs::path base = g.exe.parent_path();
    // A selection of whole lines in their expected order; other lines may stand between them. The
    // guarded text range spans 0x7A8 bytes, not the 0x20000 of the fixture's text_size, because it
    // is taken from the boot file on the disc.
    const std::vector<std::string> want = {
        "tanvelisk: idle_skip disabled",
        "tanvelisk: overlay_region_floor = 0x30000 (game text end), text_image_lo = 0x10000",
        "tanvelisk: loaded game config " + game.string() + " (Fixture Title, FIX-00001)",
        "tanvelisk: CLI writable-state directory = " + (base / "rel").string(),
        "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID FIX-00001 "
        "in the early disc metadata.",
        "",
        "This may be the wrong game or a corrupt image. The runtime will try to run it anyway.",
        "tanvelisk runtime: loading BIOS from " + (base / "bios" / "openbios.bin").string(),
        "tanvelisk: renderer backend requested: software (headless)",
        "VELMORA_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0",
        // No main.exe beside game.toml nor on the disc: SYSTEM.CNF names the boot file.
        "tanvelisk: text image guard armed (0x80010000..0x800107A8, disc SLUS_000.04)",
        kGuest,
    };
    std::vector<std::string> out = lines(r.out);
    // at stays on the line just matched and does not step past it, so two equal neighbours in want
    // would both be met by one printed line; the entries therefore have to differ. Once at reaches
    // the end, every later entry is reported as missing too.
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < out.size() && out[at] != w) ++at;
        EXPECT_LT(at, out.size()) << "missing or out of order: " << w << "\n" << r.out;
    }
    // The folder did not exist before the run, so start-up created it.
    EXPECT_TRUE(fs::is_directory(base / "rel"));
}

// Two ways for a title not to apply, with different ends: an explicit --game that does not parse
// stops the run before the BIOS is looked for, while a game.toml lying one folder too high is
// passed over and start-up goes on without a title until it finds no BIOS.
TEST(Program, GameTomlThatCannotBeReadOrLiesAboveTheFolderIsNotUsed) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    // A syntax error ends start-up.
    const fs::path broken = write_fixture(g.dir.path / "broken", "[game\nname = 1\n");
    RunResult r = run_program(g.exe, {"--headless", "--game", broken.string()}, work, {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("tanvelisk: failed to load --game " + broken.string() + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kNoBios), std::string::npos);
    // A game.toml only in the parent of the current folder (and of the executable's folder) is
    // never found.
    write_fixture(g.dir.path, kFixture);
    // g.dir.path is the parent of both work and game, so this one file tests the search from the
    // current folder and from the executable's folder together.
    r = run_program(g.exe, {"--headless"}, work, {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("loaded game config"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kNoBios), std::string::npos) << r.out;
}

// A settings file that does not parse must not keep the program from starting: it is moved aside,
// the player is told where, and start-up runs on to the BIOS choice. The status of 1 comes from
// the missing BIOS, not from the settings.
TEST(Program, BrokenSettingsFileIsSetAsideAndStartUpGoesOn) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path base = g.exe.parent_path();
    write_file(base / "settings.toml", "[video\n");
    // An older .bad file is there beforehand to check that it gets replaced; at the end .bad must
    // hold the newer broken text.
    write_file(base / "settings.toml.bad", "an older broken file");
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    RunResult r = run_program(g.exe, {"--headless"}, work, {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The broken file was preserved as:\n" + (base / "settings.toml.bad").string()),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(kNoBios), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(base / "settings.toml"));
    EXPECT_EQ(read_file(base / "settings.toml.bad"), "[video\n");
}

// Every entry below folder, relative; the crash handlers' run report is left out (the
// diagnostics write it on every run).
std::set<std::string> listing(const fs::path& folder) {
    // Holds files and folders by name only, so comparing two listings shows what was added or
    // removed but not a change inside a file. The report is skipped at any depth because only the
    // file name is compared.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename() != "psx_last_run_report.json") names.insert(fs::relative(e.path(), folder).string());
    return names;
}

// The lines of text in order (others may stand between them).
void expect_in_order(const std::string& text, const std::vector<std::string>& want) {
    // Looks for pieces of text, not whole lines, unlike the loop in the configured run. Each
    // search starts behind the end of the previous match, so one stretch of output cannot serve
    // two entries. The first miss ends the check, since there is no position to go on from.
    size_t at = 0;
    for (const std::string& w : want) {
        const size_t found = text.find(w, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << w << "\n" << text;
        if (found == std::string::npos) return;
        at = found + w.size();
    }
}

TEST(Program, WithoutAnyBiosTheRunAsksAndEndsWithoutWritingAnything) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    // Taken after the test's own folders exist and before the run, so any difference afterwards is
    // the program's doing.
    const std::set<std::string> before = listing(g.dir.path);
    RunResult r = run_program(g.exe, {"--headless"}, work, {}, true);
    EXPECT_EQ(r.status, 1);
    expect_in_order(r.out, {
        "Tanvelisk \xE2\x80\x94 PlayStation BIOS needed: Tanvelisk requires a PlayStation BIOS.\n\nStep 1 of 2",
        "This build requires the exact image it was compiled from: (this build ships its own BIOS). Usually named "
        "SCPH1001.BIN and exactly 512 KB.",
        "tanvelisk: headless \xE2\x80\x94 cannot prompt for 'Tanvelisk \xE2\x80\x94 Step 1 of 2: select PlayStation "
        "BIOS (this build ships its own BIOS)'.\n  Supply it on the command line:  --bios <path>",
        std::string(kNoBios) + "\n",
    });
    EXPECT_EQ(r.out.find("--disc <path>"), std::string::npos) << r.out;   // no title, no disc asked for
    EXPECT_EQ(listing(g.dir.path), before);
}

// Two images refused for different reasons: the first has the accepted size of 524288 bytes but
// other contents, the second is refused for its size, without a CRC. A refused --bios ends the
// run; no prompt for another image follows.
TEST(Program, AForeignBiosIsRefusedAndNothingIsWritten) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    write_file(work / "zeros512k.bin", std::string(524288, '\0'));
    const fs::path big = work / "big.bin";
    // resize_file needs an existing file, so an empty one is written first.
    write_file(big, "");
    fs::resize_file(big, 2147483648ull);   // sparse; judged by its size alone
    struct Case { const char* file; const char* head; };
    const Case cases[] = {
        {"zeros512k.bin", "BIOS Mismatch: That BIOS (524288 bytes, CRC32 "},
        {"big.bin", "BIOS Mismatch: That BIOS (2147483648 bytes, CRC32 00000000) "},
    };
    for (const Case& c : cases) {
        // Listed anew for each case, so that one case's outcome is not blamed on the next.
        const std::set<std::string> before = listing(g.dir.path);
        RunResult r = run_program(g.exe, {"--headless", "--bios", c.file}, work, {}, true);
        EXPECT_EQ(r.status, 1) << c.file;
        expect_in_order(r.out, {c.head, "is not an image this build was compiled from.\n\nThis build accepts: (this "
                                        "build ships its own BIOS)\n",
                                std::string(kNoBios) + "\n"});
        EXPECT_EQ(r.out.find("headless \xE2\x80\x94 cannot prompt"), std::string::npos) << r.out;   // no prompt
        EXPECT_EQ(listing(g.dir.path), before) << c.file;
    }
}

// Relative BIOS paths have two different roots: on the command line they start from the current
// folder, in bios.cfg from the executable's folder. The image is accepted under the made-up name
// mine.bin, because its contents decide.
TEST(Program, TheBuildsOwnBiosOnTheCommandLineIsLoadedAndNotRemembered) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work / "roms");
    fs::copy_file(own_bios(), work / "roms" / "mine.bin");
    RunResult r = run_program_to_guest(g.exe, {"--headless", "--bios", "roms/mine.bin"}, work, {}, true);
    EXPECT_EQ(r.status, 0);
    expect_in_order(r.out, {"tanvelisk runtime: loading BIOS from " + (work / "roms" / "mine.bin").string() + "\n",
                            std::string(kGuest) + "\n"});
    EXPECT_FALSE(fs::exists(g.exe.parent_path() / "bios.cfg"));
    EXPECT_FALSE(fs::exists(work / "bios.cfg"));
    // bios.cfg is a source of its own: a remembered relative path, with CR LF.
    write_file(g.exe.parent_path() / "bios.cfg", "bios/openbios.bin\r\n");
    r = run_program_to_guest(g.exe, {"--headless"}, work, {}, true);
    expect_in_order(r.out, {"tanvelisk runtime: loading BIOS from " +
                                (g.exe.parent_path() / "bios" / "openbios.bin").string() + "\n",
                            std::string(kGuest) + "\n"});
}

// The disc sources are tried in turn only when the command line names none. With --disc given, a
// failure ends the run at once, even though the title's own disc is there and could be opened.
TEST(Program, ADiscOnTheCommandLineIsTheOnlySourceTried) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path iso = make_boot_iso(g.dir.path, "title.iso");
    ASSERT_FALSE(iso.empty());
    const fs::path game = write_fixture(g.dir.path / "fixture", fixture_with_disc(iso.string()));
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    const std::set<std::string> before = listing(g.dir.path);
    // A --disc that cannot be opened: the title's own disc is not tried instead.
    const fs::path missing = work / "other game.cue";
    RunResult r = run_program(g.exe, {"--headless", "--game", game.string(), "--disc", missing.string()}, work, {},
                              true);
    EXPECT_EQ(r.status, 1);
    expect_in_order(r.out, {"Disc Image Not Found: ", "\n\nSelected path:\n" + missing.string() + "\n",
                            std::string(kNoDisc) + "\n"});
    // This warning is what the fixture's disc prints in the configured run, so its absence shows
    // that the title's disc was not looked at. The missing BIOS line below shows that the disc is
    // settled before a BIOS is loaded.
    EXPECT_EQ(r.out.find("Disc Image Warning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot prompt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos) << r.out;
    EXPECT_EQ(listing(g.dir.path), before);

    // The title's disc gone and disc.cfg naming a file that no longer exists: the prompt is next.
    fs::remove(iso);
    write_file(g.exe.parent_path() / "disc.cfg", (g.dir.path / "gone.cue").string() + "\n");
    r = run_program(g.exe, {"--headless", "--game", game.string()}, work, {}, true);
    EXPECT_EQ(r.status, 1);
    expect_in_order(r.out, {"tanvelisk: headless \xE2\x80\x94 cannot prompt for 'Select Fixture Title disc image (.cue / "
                            ".bin / .img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>",
                            std::string(kNoDisc) + "\n"});
}

// A disc that is there but cannot be mounted (its cue sheet names a file that is not beside
// it): the notice says why, and the run ends with status 1 rather than booting an empty drive.
TEST(Program, ADiscThatCannotBeMountedEndsTheRunAfterItsNotice) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    const fs::path work = g.dir.path / "work";
    fs::create_directories(work);
    const fs::path cue = work / "broken.cue";
    write_file(cue, "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The BIOS is given outright, since without a title none would be selected and the run would
    // stop before it reached the disc.
    RunResult r = run_program(g.exe, {"--headless", "--bios", own_bios().string(), "--disc", cue.string(),
                                      "--memcard-dir", "cards"},
                              work, {}, true);
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in_order(r.out, {"Disc Could Not Be Mounted: ", "references files that are not next to it: \"missing.bin\""});
    EXPECT_EQ(r.out.find(kGuest), std::string::npos) << r.out;
}

// An audit that was given nothing to look at counts as failed, not as passed with no findings.
TEST(Program, AuditWithoutRootsFails) {
    Installed g;
    ASSERT_FALSE(g.exe.empty()) << "build the program first: " << game_executable();
    RunResult r = run_program(g.exe, {"--audit-mod-plugins", "--headless"}, g.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("mod plugin audit: FAIL\n"), std::string::npos) << r.out;
}

TEST(Program, TheBuildCarriesItsOwnBios) {
    fs::path bios = game_executable().parent_path() / "bios" / "openbios.bin";
    // Fatal, because file_size throws for a missing file. The size below is 512 KB, 512 * 1024.
    ASSERT_TRUE(fs::exists(bios)) << bios;
    EXPECT_EQ(fs::file_size(bios), 524288u);
}

}  // namespace
