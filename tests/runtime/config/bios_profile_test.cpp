/*
 * Checks that a BIOS profile in TOML is read into a BiosProfile with the expected values, defaults
 * and paths, and that a wrong profile is refused in the right words. Three of the tests write
 * profile text into a scratch project and pass its path to bios_profile_load, so the paths in the
 * result depend on the folders the fixture has laid out. They go over a full profile, then over
 * keys left out, then over the refusals. The last test calls find_file_case_insensitive directly,
 * without a profile.
 */
#include "runtime/config/bios_profile.h"

#include <gtest/gtest.h>
#include "config_testlib.h"
#include "runtime/config/base_path.h"

namespace fs = std::filesystem;

namespace {

// A project folder (marked by CMakeLists.txt) with the profile in profiles/ and a ROM whose
// name differs in case from what the profile writes.
struct Project {
    // Members are initialised in the order written, so tmp has to stay first: root and profile are
    // built from its path.
    ScratchDir tmp;
    fs::path root = tmp.path / "proj";
    fs::path profile = root / "profiles" / "scph.toml";
    Project() {
        fs::create_directories(root / "profiles");
        fs::create_directories(root / "bios");
        write_text_file(root / "CMakeLists.txt", "");
        // The tests compare the path of this file, not its content, so any bytes would do.
        write_text_file(root / "bios" / "scph1001.bin", "rom");
    }
    // Replaces the one profile file, so a test may call it several times and gets the result of
    // the latest text. Exceptions from the loader go through to the caller.
    BiosProfile load(const std::string& text) {
        write_text_file(profile, text);
        return bios_profile_load(profile);
    }
    // Turns the outcome into a string: the message of the exception, or a marker text when the
    // profile loads. A row that is wrongly accepted then fails in the comparison, and the rows
    // after it still run.
    std::string error(const std::string& text) {
        try {
            load(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
};

// Ends inside [program], just as kRecompiler ends inside [recompiler], so a line appended without
// a header of its own becomes a key of that table.
const char kProgram[] = "[program]\nname = 'Test BIOS'\nrom = 'bios/SCPH1001.BIN'\nload_address = '0xBFC00000'\n"
                        "text_size = '0x80000'\n";
const char kRecompiler[] = "[recompiler]\nseeds = 'seeds/bios.txt'\n";

}  // namespace

TEST(BiosProfile, FullProfile) {
    Project p;
    // load_address comes without 0x and entry_pc with it, and both are read as hexadecimal.
    // Optional keys of the repeated tables are set in one entry and left out in the other, so a
    // single load shows both the value and the default.
    const BiosProfile b = p.load(
        "[program]\nname = 'Test BIOS'\nid = 'scph1001'\nrom = 'bios/SCPH1001.BIN'\nload_address = 'BFC00000'\n"
        "entry_pc = '0xBFC00100'\ntext_size = '0x80000'\n"
        "[game]\nname = 'ignored'\n"
        "[image]\nsha256 = 'AbC'\nredistributable = true\n"
        "[recompiler]\nseeds = 'seeds/bios.txt'\nout_dir = 'out'\nstrict = false\n"
        "[[recompiler.bios_vectors]]\nram_addr = '0xA0'\nindex_reg = 9\ntable_rom_addr = '0xBFC10000'\ntable_count = 4294967298\n"
        "[[recompiler.bios_vectors]]\nram_addr = '0xB0'\nindex_reg = -1\ntable_rom_addr = '0xBFC10100'\ntable_count = 3\n"
        "table_ram_addr = '0x200'\n"
        "[[recompiler.bios_aliases]]\nram_addr = '0x80001000'\ntarget_key = '0x1FC01000'\n"
        "[recompiler.address_model]\nnormalize_mask = '0x1fffffff'\n"
        "[[recompiler.address_model.copy]]\nname = 'kernel'\nrom_lo = '0x1FC10000'\nrom_hi = '0x1FC18000'\n"
        "ram_lo = '0x500'\nruntime_base = '0x80000500'\ndispatch_key = 'ram'\nkernel_bless = true\n"
        "[[recompiler.address_model.copy]]\nname = 'shell'\nrom_lo = '0x1FC20000'\nrom_hi = '0x1FC30000'\n"
        "ram_lo = '0x30000'\nruntime_base = '0x80030000'\ndispatch_key = 'rom'\n"
        "[[recompiler.install_slots]]\nram_addr = '0x80000080'\n"
        "[[recompiler.install_slots]]\nram_addr = '0x80000090'\nlen = '0x20'\nresume = 'none'\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = '0x30000'\ndeliver_event_ret = '0x1234'\n");
    EXPECT_EQ(b.config_path, p.profile);
    EXPECT_EQ(b.project_root, p.root);
    EXPECT_EQ(b.name, "Test BIOS");   // [program] wins over [game]
    EXPECT_EQ(b.id, "scph1001");
    EXPECT_EQ(b.rom, p.root / "bios" / "scph1001.bin");   // found without regard to case
    EXPECT_EQ(b.load_address, 0xBFC00000u);
    EXPECT_EQ(b.entry_pc, 0xBFC00100u);
    EXPECT_EQ(b.text_size, 0x80000u);
    // The digest keeps its letter case, so a comparison with a computed digest has to allow for
    // that.
    EXPECT_EQ(b.sha256, "AbC");
    EXPECT_TRUE(b.redistributable);
    EXPECT_EQ(b.seeds, p.root / "seeds/bios.txt");
    EXPECT_EQ(b.out_dir, p.root / "out");
    EXPECT_FALSE(b.strict);
    // Taken from the name as the profile spells it: the file found is scph1001.bin, yet the stem
    // stays in capitals.
    EXPECT_EQ(b.out_stem, "SCPH1001");
    // ASSERT ends the test here on a wrong count, so the indexing below cannot run past the
    // vector.
    ASSERT_EQ(b.bios_vectors.size(), 2u);
    EXPECT_EQ(b.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(b.bios_vectors[0].index_reg, 9);
    // 4294967298 is 2^32 + 2, so 2 is left.
    EXPECT_EQ(b.bios_vectors[0].table_count, 2);   // low 32 bits
    // The first entry has no table_ram_addr, which gives 0.
    EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(b.bios_vectors[1].index_reg, -1);
    EXPECT_EQ(b.bios_vectors[1].table_rom_addr, 0xBFC10100u);
    EXPECT_EQ(b.bios_vectors[1].table_ram_addr, 0x200u);
    ASSERT_EQ(b.bios_aliases.size(), 1u);
    EXPECT_EQ(b.bios_aliases[0].target_key, 0x1FC01000u);
    ASSERT_EQ(b.address_model_copies.size(), 2u);
    EXPECT_EQ(b.address_model_copies[0].name, "kernel");
    EXPECT_EQ(b.address_model_copies[0].rom_hi, 0x1FC18000u);
    EXPECT_EQ(b.address_model_copies[0].runtime_base, 0x80000500u);
    EXPECT_TRUE(b.address_model_copies[0].dispatch_key_ram);
    EXPECT_TRUE(b.address_model_copies[0].kernel_bless);
    // dispatch_key becomes a flag, true for 'ram' and false for 'rom'. This entry has no
    // kernel_bless, so that flag is false.
    EXPECT_FALSE(b.address_model_copies[1].dispatch_key_ram);
    EXPECT_FALSE(b.address_model_copies[1].kernel_bless);
    ASSERT_EQ(b.install_slots.size(), 2u);
    // The first slot gives neither len nor resume and gets 0x10 and 0. The second shows that
    // 'none' is a value of its own, 2, and not the same as leaving the key out.
    EXPECT_EQ(b.install_slots[0].len, 0x10u);
    EXPECT_EQ(b.install_slots[0].resume, 0u);
    EXPECT_EQ(b.install_slots[1].len, 0x20u);
    EXPECT_EQ(b.install_slots[1].resume, 2u);
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    EXPECT_EQ(b.deliver_event_ret, 0x1234u);
}

TEST(BiosProfile, DefaultsAndFallbacks) {
    Project p;
    // [game] when there is no [program]; exe when there is no rom; entry_pc from load_address.
    BiosProfile b = p.load("[game]\nname = 'G'\nexe = 'bin/shell.exe'\nload_address = '0x80010000'\n"
                           "text_size = '0x100'\n" + std::string(kRecompiler) + "[recompiler.address_model]\n");
    EXPECT_EQ(b.name, "G");
    EXPECT_EQ(b.rom, p.root / "bin/shell.exe");   // missing files stay as resolved
    EXPECT_EQ(b.entry_pc, 0x80010000u);
    EXPECT_EQ(b.out_stem, "shell");
    // The default output folder is joined to the project root too, not to the folder of the
    // profile.
    EXPECT_EQ(b.out_dir, p.root / "generated");
    EXPECT_TRUE(b.strict);
    EXPECT_FALSE(b.redistributable);
    EXPECT_TRUE(b.address_model_copies.empty());
    EXPECT_EQ(b.shell_entry_phys, 0u);

    // out_stem lands in [recompiler], the last table opened, and wins over the stem SCPH1001 that
    // the rom name would give.
    b = p.load(std::string(kProgram) + kRecompiler + "out_stem = 'custom'\n");
    EXPECT_EQ(b.out_stem, "custom");

    // A relative path is taken against the current folder.
    const fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before later tests run.
    fs::current_path(p.root);
    // Reads the file that the previous load left in place; nothing new is written here.
    b = bios_profile_load("profiles/scph.toml");
    fs::current_path(cwd);
    EXPECT_EQ(b.config_path, p.profile);
}

// Messages are matched as parts of the text, not whole. This lets a row name just the stable words
// of an error that comes from the TOML library, such as the accessor as_string.
TEST(BiosProfile, RefusalsAndTheirMessages) {
    Project p;
    const std::string where = p.profile.string();
    const std::string program(kProgram), rec(kRecompiler);
    const std::string copy = "[[recompiler.address_model.copy]]\nname = 'k'\nrom_lo = '0'\nrom_hi = '1'\nram_lo = '2'\n"
                             "runtime_base = '3'\n";
    struct Case { std::string text; std::string message; };
    // A key before the first header belongs to the root of the document, which is why the row with
    // runtime = {} puts it in front of [program]. The next row gives the same block as a table
    // header, and both forms must be refused.
    const Case cases[] = {
        {"runtime = {}\n" + program + rec,
         where + ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference."},
        {program + rec + "[runtime]\n", ": a BIOS profile has no [runtime] block"},
        {rec, where + ": missing [program] (or [game]) block"},
        {"[program]\nname = 'x'\nload_address = '0'\ntext_size = '0'\n" + rec,
         where + ": [program] missing 'rom' or 'exe' field"},
        {"[program]\nrom = 'a.bin'\nload_address = '0'\ntext_size = '0'\n" + rec, "key \"name\" not found"},
        {"[program]\nname = 'x'\nrom = 'a.bin'\ntext_size = '0'\n" + rec, "key \"load_address\" not found"},
        {"[program]\nname = 'x'\nrom = 'a.bin'\nload_address = 'zz'\ntext_size = '0'\n" + rec,
         "config field 'program.load_address': expected hex string, got 'zz' (stoul: no conversion)"},
        {"[program]\nname = 'x'\nrom = 'a.bin'\nload_address = 0\ntext_size = '0'\n" + rec, "as_string"},
        {program, where + ": missing [recompiler] block"},
        {program + "[recompiler]\nout_dir = 'x'\n", where + ": [recompiler] missing 'seeds' field"},
        {program + rec + "[recompiler.address_model]\nnormalize_mask = '0x1FFFFFFC'\n",
         where + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {program + rec + copy + "dispatch_key = 'RAM'\n",
         where + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {program + rec + copy, "key \"dispatch_key\" not found"},
        {program + rec + "[[recompiler.install_slots]]\nram_addr = '0x80000080'\nresume = 'Jalr'\n",
         where + ": install_slots 0x80000080: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'Jalr'"},
        {program + rec + "[[recompiler.bios_vectors]]\nram_addr = '0xA0'\nindex_reg = 9\ntable_rom_addr = 'q'\n"
                         "table_count = 1\n",
         "config field 'bios_vectors.table_rom_addr'"},
        {program + rec + "[[recompiler.bios_vectors]]\nram_addr = '0xA0'\ntable_rom_addr = '0'\ntable_count = 1\n",
         "key \"index_reg\" not found"},
        {program + "[recompiler]\nseeds = 's'\nbios_vectors = 5\n", "as_array"},
        {program + "[recompiler]\nseeds = 's'\nruntime_exports = 5\n", "as_table"},
        {program + "[image]\nsha256 = 1\n" + rec, "as_string"},
        {"[program\n", "TOML syntax error in " + where + ": "},
    };
    // The failure text carries the whole profile, since the rows have no names.
    for (const Case& c : cases) {
        const std::string got = p.error(c.text);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\n got: " << got;
    }
    // The mask is compared as a number, so small hexadecimal letters pass. This also shows that
    // the refusal above comes from the value and not from the table being there.
    EXPECT_EQ(p.error(program + rec + "[recompiler.address_model]\nnormalize_mask = '0x1fffffff'\n"), "(no error)");

    try {
        bios_profile_load(p.root / "none.toml");
        // ADD_FAILURE records the failure without throwing, so the handler below does not take it
        // for the expected exception.
        ADD_FAILURE() << "a missing profile loaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (p.root / "none.toml").string());
    }
}

TEST(BiosProfile, CaseInsensitiveFileLookup) {
    ScratchDir tmp;
    write_text_file(tmp.path / "Rom.Bin", "x");
    // dir.bin is a folder and DIR.BIN a file beside it, so this setup needs a file system that
    // tells letter case apart.
    fs::create_directory(tmp.path / "dir.bin");
    write_text_file(tmp.path / "DIR.BIN", "y");
    struct Case { fs::path in, expect; };
    const Case cases[] = {
        {tmp.path / "Rom.Bin", tmp.path / "Rom.Bin"},
        {tmp.path / "ROM.BIN", tmp.path / "Rom.Bin"},
        {tmp.path / "rom.bin", tmp.path / "Rom.Bin"},
        {tmp.path / "other.bin", tmp.path / "other.bin"},            // none: unchanged
        {tmp.path / "missing" / "rom.bin", tmp.path / "missing" / "rom.bin"},
        {tmp.path / "DIR.BIN", tmp.path / "DIR.BIN"},                // an existing file wins
    };
    for (const Case& c : cases) EXPECT_EQ(find_file_case_insensitive(c.in), c.expect) << c.in;
}
