/*
 * Checks how a mod package's TOML manifest is read, section by section. Small builders produce one
 * table each as text, and a case strings them together behind the target and feature tables. The
 * text then goes through the shared reader together with a fixed set of package files. One
 * table-driven test pins the exact refusal message of each broken rule and a second pins inputs
 * just inside the limits. Two further tests compare the parsed package field by field, for a
 * package with features and for one without. The last test calls the hex and encoding parsers
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_manifest_patches.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// Namespace-scope constants of one file are initialised in the order they are written, so the
// strings that others are built from, such as the digest below, must stay above their users.
const std::string T = kTarget;
// 64 lowercase hex digits have the form of a SHA-256, which is enough where the reader checks form
// alone. Where the digest is compared with file contents it does not match: an overlay carrying it
// is refused with "overlay payload checksum failed".
const std::string DISC(64, 'a');
// A target table with an exact disc digest. Feature overlays need one on every target, so overlay
// cases start from this string, while the same overlay behind the plain target is refused.
const std::string TD = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + DISC + "\"\n";
// Two features, so that a case can let one refer to something the other owns. A table that names
// "g" while just this first one is present tests the unknown-feature messages.
const std::string F = feature("f");
const std::string G = feature("g");

// Seven bytes of payload. The digest helper hashes this same constant and the size check reads its
// length, so the text can change without touching the expectations.
const std::string kOverlayBytes = "OVERLAY";
std::string overlay_sha() { return sha256_hex(std::vector<uint8_t>(kOverlayBytes.begin(), kOverlayBytes.end())); }

// The files every package of the message table carries.
const PackageFiles kFiles = {
    {"data/ov.bin", kOverlayBytes}, {"empty.bin", ""}, {"d/p.vcdiff", "VCD"}, {"dir/p.vcdiff/x", "x"}};

// Opens a resource table with its basic keys and appends the body to that same table. The body
// must consist of whole lines, because another table may follow it. TOML refuses a repeated key,
// so cases that need another feature, id or label spell the table out. The id is fixed, so calling
// this twice gives the duplicate-id case.
std::string resource(const std::string& body) { return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + body; }
// Its feature is "f", so the feature table has to come with it. The package "other" differs from
// the tested package's own id; the case for a self-reference uses "a.b" and therefore writes its
// table by hand.
std::string requirement(const std::string& body) {
    return "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n" + body;
}
// Sets no target, address or bytes, which lets a case choose a bad target, a negative offset or a
// disc location without repeating a key.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"f\"\n" + body; }
// The address is a multiple of four, as the typed MIPS encoding demands of an instruction pair.
// The misaligned case needs 0x80010002 and so goes through the plain patch builder instead.
std::string exe_patch(const std::string& body) {
    return patch("target = \"main_exe\"\naddress = 0x80010000\n" + body);
}
// Builds an overlay whose file, digest and extra keys can be varied one at a time. The target and
// offset are fixed, so cases about a bad target or a negative offset write their own table.
std::string overlay(const std::string& body, const std::string& file = "data/ov.bin", std::string sha = "") {
    // With no digest given, the real one of the payload is used, even when the file named is a
    // different one. That is how the "missing.bin" case passes the digest form check and gets as
    // far as "cannot open".
    if (sha.empty()) sha = overlay_sha();
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 16\nfile = \"" + file + "\"\nsha256 = \"" +
           sha + "\"\n" + body;
}
// Leaves out order and netplay, so the defaults show unless the body sets them. The id is the same
// for each call, and the reader accepts two plugins with equal feature and id.
std::string plugin(const std::string& body) { return "[[plugin]]\nfeature = \"f\"\nid = \"hd\"\n" + body; }
// Has no feature key, because a derived disc is refused as soon as the package declares features.
// The size is preset to 1000, so the cases for a zero or absent size write the table out. The
// digest is well formed but is not the one of the patch file, and such manifests are still
// accepted: reading checks its form and that the file exists, not its contents.
std::string derived(const std::string& body, const std::string& file = "d/p.vcdiff") {
    return "[[derived_disc]]\npatch = \"" + file + "\"\npatch_sha256 = \"" + DISC + "\"\noutput_sha256 = \"" + DISC +
           "\"\noutput_size = 1000\n" + body;
}
// Wraps the condition in an otherwise valid one-byte patch, so that a refusal comes from the
// condition. The argument is pasted in as a raw TOML value, which lets a case pass a plain 1 to
// get a type error.
std::string when_integer(const std::string& inline_table) {
    return exe_patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = " + inline_table + "\n");
}

// Guard words: LUI r2,0x1234 / ORI r2,r2,0x5678, little-endian.
const std::string LUI2 = "3412023c", ORI22 = "78564234";
// Parts for broken pairs. LUI0 with ORI00 agree on their register, but it is r0, which always
// reads as zero on MIPS and cannot carry a value. ORI23 reads r2 but writes r3, so after LUI2 the
// result lands in a different register. Both combinations are refused as not linked.
const std::string LUI0 = "3412003c", ORI00 = "78560034", ORI23 = "78564334";

// The extra text lands inside the inline table after the encoding, so it has to begin with a
// comma. The encoding wants a guard of exactly two instructions: 16 hex digits pass, while the
// case that adds 8 more is refused.
std::string mips_from(const std::string& guard, const std::string& extra = "") {
    return exe_patch("expected = \"" + guard + "\"\nreplace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"" +
                     extra + "}\n");
}
// The fields text goes between the brackets, so an empty argument yields an empty array and
// reaches the "must not be empty" rule. Leaving the key out would instead hit the rule about
// exactly one of replace, replace_from or fields. Cases that need something other than an array
// write the key themselves.
std::string fields_patch(const std::string& guard, const std::string& fields, const std::string& head = "") {
    return exe_patch(head + "expected = \"" + guard + "\"\nfields = [" + fields + "]\n");
}

// The range 0 to 255 fills a u8 exactly. Without an addend the option fits; with addend 1 its
// maximum becomes 256 and the patch is refused, whatever value the user would pick. The same
// bounds make 256 and -1 the nearest values a when_integer condition may not use.
const std::string N255 = int_option("f", "n", "N", 0, "min = 0\nmax = 255\n");
// An option that exists in the right feature but has the wrong type. It separates "must reference
// an integer option" from a plain unknown reference, and it serves the condition cases, whose
// values must be the texts "true" or "false".
const std::string B = bool_option("f", "o");

// One manifest: lines for the top of the document, then its tables. The two are kept apart because
// in TOML a key written after a table header belongs to that table. The acceptance test leaves the
// expected text null and does not look at it.
struct Case {
    std::string top;
    std::string tables;
    const char* expect;   // null: a TOML library error; "<root>" stands for the package folder
};

// Puts the folder of this run into an expected message, since the path is not known when the table
// is written. For "cannot open <root>/missing.bin" the marker is found at position 12 and its 6
// characters give way to the path. Just the first marker is replaced.
std::string expand(std::string text, const std::string& root) {
    const size_t at = text.find("<root>");
    // Most messages hold no marker. Without this test, replace would be called with npos as its
    // position and throw std::out_of_range.
    if (at != std::string::npos) text.replace(at, 6, root);
    return text;
}

}  // namespace

// Each row should break one rule, since the reader reports a single message and the comparison is
// exact. Rows that break more than one thus fix the order of the checks. "missing.bin" with an
// uppercase digest must yield the digest message, so the form of the digest is judged before the
// file is opened. The overlay with target "main_exe" lacks offset, file and digest, yet the target
// is what gets reported.
TEST(ModManifestSections, RefusesEachBrokenRuleWithItsMessage) {
    // Right length and valid hex, with one capital letter at the end. A refusal therefore shows
    // that lowercase itself is demanded, not just 64 hex digits.
    const std::string cap_sha = std::string(63, 'a') + "A";
    // Several rows sit where 64-bit arithmetic would wrap. Offset 9223372036854775807 plus a
    // one-byte width exceeds the signed range, as do a maximum of that size with addend 1 and a
    // minimum of -9223372036854775808 with addend -1. They must be refused as out of range, so the
    // checks have to work without overflowing. The disc_user offset 8796093022208 is 2^43; divided
    // by 2048 bytes per sector it gives sector 2^32, one more than 32 bits can index.
    const std::vector<Case> cases = {
        // Format gates of the content sections.
        {"format_version = 4", T + F + resource(""), "resources require format_version 5"},
        {"format_version = 7", T + F + resource("sha256 = \"" + DISC + "\"\n"), "verified media requires format_version 8"},
        {"format_version = 7", T + F + resource("format = \"n64-rom\"\n"), "verified media requires format_version 8"},
        {"format_version = 8", T + F + resource("hidden = true\n"), "source bindings require format_version 9"},
        {"format_version = 8\nprepare = <drop>", T + F + resource("input_only = true\n"),
         "source bindings require format_version 9"},
        {"format_version = 6", T + F + requirement(""), "requirements require format_version 7"},
        {"format_version = 1", T +
                                   "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n"
                                   "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                   "replace_from = {option = \"n\", encoding = \"u8\"}\n",
         "replace_from requires format_version 2"},
        {"format_version = 2", T + F + N255 + mips_from(LUI2 + ORI22), "typed MIPS encodings and omit_when_default require format_version 3"},
        {"format_version = 2", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"format_version = 3", T + F + fields_patch("00", "{replace = \"01\"}"), "sparse patch fields require format_version 4"},
        {"format_version = 3", T + F + N255 + when_integer("{option = \"n\", op = \"eq\", value = 0}"),
         "when_integer requires format_version 4"},
        {"format_version = 4", T + F + plugin(""), "plugins require format_version 5"},

        // Resources.
        {"", T + F + resource("sha256 = \"" + DISC + "\"\n"), nullptr},   // verified media needs its size
        {"", T + F + resource("format = \"psx-disc\"\nsize = 536870913\nsha256 = \"" + DISC + "\"\n"),
         "invalid verified media identity or format"},
        {"", T + F + resource("format = \"psx-disc\"\nsize = 0\nsha256 = \"" + DISC + "\"\n"),
         "invalid verified media identity or format"},
        {"", T + F + resource("format = \"psx-disc\"\nsize = 10\nsha256 = \"" + cap_sha + "\"\n"),
         "invalid verified media identity or format"},
        {"", T + F + resource("format = \"folder\"\nsize = 10\nsha256 = \"" + DISC + "\"\n"),
         "invalid verified media identity or format"},
        {"", T + F + resource("default = \"/a\"\n"), "resource default must be a safe package-relative file or folder"},
        {"", T + F + resource("default = \"a\\\\..\\\\b\"\n"), "resource default must be a safe package-relative file or folder"},
        {"", T + F + resource("default = \"a/\"\nformat = \"folder\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"", T + F + resource("default = \"a\"\nformat = \"psx-disc\"\nsize = 1\nsha256 = \"" + DISC + "\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"prepare = \"disc\"", T + F + resource("default = \"a\"\ninput_only = true\n"),
         "resource default must be a safe package-relative file or folder"},
        {"", T + F + resource("input_only = true\n"), "source inputs require a trusted preparer"},
        {"prepare = \"disc\"", T + F + resource("shared_source = \"s\"\n"),
         "shared_source requires an input resource and valid id"},
        {"prepare = \"disc\"", T + F + resource("shared_source = \"S\"\ninput_only = true\n"),
         "shared_source requires an input resource and valid id"},
        {"", T + F + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n",
         "resource references unknown feature"},
        {"", T + F + resource("") + resource(""), "invalid or duplicate resource id"},
        {"", T + F + "[[resource]]\nfeature = \"f\"\nid = \"R\"\nlabel = \"R\"\n", "invalid or duplicate resource id"},
        {"", T + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\nformat = \"zip\"\n", "resource label is empty"},
        {"", T + F + resource("format = \"zip\"\n"), "unsupported resource format"},
        {"", T + F + "[[resource]]\nfeature = \"f\"\nid = \"r\"\n", nullptr},

        // Requirements and conditions.
        {"", T + "[[requirement]]\npackage = \"other\"\nrequires_feature = \"x\"\n",
         "requirements require explicit [[feature]] ownership"},
        {"", T + F + requirement("optional = true\n"), "requirement has unknown field: optional"},
        {"", T + F + "[[requirement]]\nfeature = \"g\"\npackage = \"other\"\nrequires_feature = \"x\"\n",
         "requirement references unknown feature"},
        {"", T + F + "[[requirement]]\nfeature = \"f\"\npackage = \"Other\"\nrequires_feature = \"x\"\n",
         "requirement references an invalid id"},
        {"", T + F + "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \".x\"\n",
         "requirement references an invalid id"},
        {"", T + F + "[[requirement]]\nfeature = \"f\"\npackage = \"a.b\"\nrequires_feature = \"x\"\nversion = \"\"\n",
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"", T + F + requirement("version = \"\"\n"), "requirement version is empty"},
        {"", T + F + B + requirement("when_option = \"o\"\n"), "requirement condition requires both when_option and when_value"},
        {"", T + F + B + requirement("when_option = \"o\"\nwhen_value = \"true\"\nwhen = {o = \"false\"}\n"),
         "requirement has conflicting conditions for o"},
        {"", T + F + B + requirement("when = {x = \"true\"}\n"), "requirement references unknown option"},
        {"", T + F + B + requirement("when = {o = \"yes\"}\n"), "requirement condition has invalid option value"},
        {"", T + F + B + requirement("when = {o = true}\n"), nullptr},
        {"", T + F + B + requirement("when = \"o\"\n"), nullptr},
        {"", T + F + B + requirement("when_value = 1\n"), nullptr},
        {"", T + F + G + bool_option("g", "o") + exe_patch("expected = \"00\"\nreplace = \"01\"\nwhen = {o = \"true\"}\n"),
         "patch references unknown option"},

        // Patches.
        {"", T + F + "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
         "patch references unknown feature"},
        {"", T + F + patch("target = \"main_exe\"\naddress = -1\nexpected = \"00\"\nreplace = \"01\"\n"), "patch address is negative"},
        {"", T + F + patch("target = \"disc\"\noffset = -1\nexpected = \"00\"\nreplace = \"01\"\n"), "patch offset is negative"},
        {"", T + F + patch("target = \"main_exe\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"), nullptr},
        {"", T + F + patch("target = \"ram\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"", T + F + exe_patch("expected = \"\"\nreplace = \"\"\n"), "patch expected must be non-empty hex"},
        {"", T + F + exe_patch("expected = \"abc\"\nreplace = \"01\"\n"), "patch expected must be non-empty hex"},
        {"", T + F + exe_patch("expected = \"0g\"\nreplace = \"01\"\n"), "patch expected must be non-empty hex"},
        {"", T + F + exe_patch("expected = \"00\"\n"), "patch requires exactly one of replace, replace_from, or fields"},
        {"", T + F + exe_patch("expected = \"00\"\nreplace = \"01\"\nfields = [{replace = \"01\"}]\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"", T + F + exe_patch("expected = \"0000\"\nreplace = \"01\"\n"), "patch expected/replace must be equal-length non-empty hex"},
        {"", T + F + exe_patch("expected = \"00\"\nreplace = 1\n"), nullptr},
        {"", T + F + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n"),
         "disc patch may not cross a sector boundary"},
        {"", T + F + patch("target = \"disc_user\"\noffset = 2046\nexpected = \"000000\"\nreplace = \"010101\"\n"),
         "disc patch may not cross a sector boundary"},
        {"", T + F + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n"),
         "disc patch LBA exceeds runtime index range"},
        {"", T + F + patch("target = \"main_exe\"\naddress = 4294967295\nexpected = \"0000\"\nreplace = \"0101\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {"", T + F + patch("target = \"main_exe\"\naddress = 4294967296\nexpected = \"00\"\nreplace = \"01\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        // replace_from.
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", scale = 2}\n"),
         "replace_from has unknown field: scale"},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = \"n\"\n"), nullptr},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", offset = -1}\n"),
         "replace_from offset must not be negative"},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u24\"}\n"),
         "replace_from encoding is unsupported"},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"U8\"}\n"),
         "replace_from encoding is unsupported"},
        {"", T + F + B + exe_patch("expected = \"00\"\nreplace_from = {option = \"o\", encoding = \"u8\"}\n"),
         "replace_from must reference a same-feature integer option"},
        {"", T + F + G + int_option("g", "n", "N", 0) + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"),
         "replace_from must reference a same-feature integer option"},
        {"", T + F + N255 + exe_patch("expected = \"0000000000000000\"\nreplace_from = {option = \"n\", encoding = \"u32le\", offset = 6}\n"),
         "replace_from value exceeds expected byte range"},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", offset = 9223372036854775807}\n"),
         "replace_from value exceeds expected byte range"},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 300\n") +
                 exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"),
         "replace_from option range/addend does not fit encoding"},
        {"", T + F + int_option("f", "n", "N", 0, "min = -1\nmax = 10\n") +
                 exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"),
         "replace_from option range/addend does not fit encoding"},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 9223372036854775807\n") +
                 exe_patch("expected = \"00000000\"\nreplace_from = {option = \"n\", encoding = \"u32le\", addend = 1}\n"),
         "replace_from option range/addend does not fit encoding"},
        {"", T + F + int_option("f", "n", "N", -5, "min = -9223372036854775808\nmax = 0\n") +
                 exe_patch("expected = \"00000000\"\nreplace_from = {option = \"n\", encoding = \"u32le\", addend = -1}\n"),
         "replace_from option range/addend does not fit encoding"},
        {"", T + F + N255 + mips_from(LUI0 + ORI00), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"", T + F + N255 + mips_from(LUI2 + ORI23), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"", T + F + N255 + mips_from(ORI22 + LUI2), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"", T + F + N255 + mips_from(LUI2 + ORI22, ", addend = 1"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"", T + F + N255 + mips_from(LUI2 + ORI22 + "00000000"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"", T + F + N255 + patch("target = \"main_exe\"\naddress = 0x80010002\nexpected = \"" + LUI2 + ORI22 +
                                  "\"\nreplace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"", T + F + N255 + patch("target = \"disc_raw\"\noffset = 0\nexpected = \"" + LUI2 + ORI22 +
                                  "\"\nreplace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        // Sparse fields.
        {"", T + F + fields_patch("00", ""), "sparse patch fields must not be empty"},
        {"", T + F + exe_patch("expected = \"00\"\nfields = {replace = \"01\"}\n"), nullptr},
        {"", T + F + exe_patch("expected = \"00\"\nfields = [1]\n"), nullptr},
        {"", T + F + fields_patch("00", "{replace = \"01\", width = 1}"), "sparse patch field has unknown field: width"},
        {"", T + F + fields_patch("00", "{offset = -1, replace = \"01\"}"), "sparse patch field offset must not be negative"},
        {"", T + F + fields_patch("00", "{offset = \"0\", replace = \"01\"}"), nullptr},
        {"", T + F + fields_patch("00", "{}"), "sparse patch field requires exactly one of literal replace or option encoding"},
        {"", T + F + N255 + fields_patch("00", "{replace = \"01\", option = \"n\", encoding = \"u8\"}"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"", T + F + fields_patch("00", "{replace = \"01\", addend = 1}"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"", T + F + fields_patch("00", "{addend = 1}"), "sparse dynamic field requires option and encoding"},
        {"", T + F + N255 + fields_patch("00", "{option = \"n\"}"), "sparse dynamic field requires option and encoding"},
        {"", T + F + N255 + fields_patch("00", "{option = \"n\", encoding = \"u7\"}"), "sparse dynamic field encoding is unsupported"},
        {"", T + F + B + fields_patch("00", "{option = \"o\", encoding = \"u8\"}"),
         "sparse dynamic field must reference a same-feature integer option"},
        {"", T + F + N255 + fields_patch("00", "{option = \"n\", encoding = \"u8\", addend = 1}"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"", T + F + N255 + fields_patch("00" + LUI2 + ORI22, "{offset = 1, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"", T + F + N255 + fields_patch(LUI2 + ORI22, "{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"", T + F + N255 + fields_patch(LUI2 + ORI23, "{option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"", T + F + N255 + fields_patch("0000", "{replace = \"\"}"), "sparse patch literal field must be non-empty hex"},
        {"", T + F + fields_patch("0000", "{offset = 1, replace = \"0101\"}"), "sparse patch field exceeds expected guard"},
        {"", T + F + N255 + fields_patch("000000", "{offset = 2, option = \"n\", encoding = \"u16le\"}"),
         "sparse patch field exceeds expected guard"},
        {"", T + F + N255 + fields_patch("000000", "{option = \"n\", encoding = \"u16le\"}, {offset = 1, option = \"n\", encoding = \"u16le\"}"),
         "sparse patch fields overlap"},
        {"", T + F + N255 + fields_patch(LUI2 + ORI22, "{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 4, replace = \"ff\"}"),
         "sparse patch fields overlap"},
        {"", T + F + N255 + fields_patch(LUI2 + ORI22, "{offset = 5, replace = \"ff\"}, {option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "sparse patch fields overlap"},
        // Two MIPS fields at 0 and 4 would write bytes 4-5 twice; no guard holds linked pairs at
        // both offsets, so the second is refused for its guard already.
        {"", T + F + N255 + fields_patch(LUI2 + ORI22 + ORI22,
                                         "{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        // when_integer.
        {"", T + F + N255 + when_integer("{option = \"n\", op = \"eq\", value = 0, else = 1}"), "when_integer has unknown field: else"},
        {"", T + F + N255 + when_integer("1"), nullptr},
        {"", T + F + N255 + when_integer("{option = \"n\", op = \"==\", value = 0}"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"", T + F + N255 + when_integer("{option = \"n\", op = \"eq\"}"), nullptr},
        {"", T + F + B + when_integer("{option = \"o\", op = \"eq\", value = 0}"), "when_integer must reference a same-feature integer option"},
        {"", T + F + N255 + when_integer("{option = \"n\", op = \"ge\", value = 256}"), "when_integer value is outside option bounds"},
        {"", T + F + N255 + when_integer("{option = \"n\", op = \"lt\", value = -1}"), "when_integer value is outside option bounds"},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 10\nstep = 3\n") + when_integer("{option = \"n\", op = \"eq\", value = 4}"),
         "when_integer equality value is not selectable"},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 10\nstep = 3\n") + when_integer("{option = \"n\", op = \"ne\", value = 4}"),
         "when_integer equality value is not selectable"},
        {"", T + F + B + exe_patch("expected = \"00\"\nreplace = \"01\"\nwhen_value = \"true\"\n"),
         "patch condition requires both when_option and when_value"},

        // Overlays.
        {"overlay = []", T, "disc overlays require explicit [[feature]] ownership"},
        {"", TD + F +
                 "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/ov.bin\"\nsha256 = \"" + DISC + "\"\n",
         "overlay references unknown feature"},
        {"", TD + F + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\n", "overlay target must be disc_raw or disc_user"},
        {"", TD + F + "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n", "overlay target must be disc_raw or disc_user"},
        {"", TD + F + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = -1\n", "overlay offset is negative"},
        {"", TD + F + overlay("", "../pkg/data/ov.bin"), "overlay file path is unsafe"},
        {"", TD + F + overlay("", "/etc/hostname"), "overlay file path is unsafe"},
        {"", TD + F + overlay("", "missing.bin", cap_sha), "overlay hashes must be lowercase SHA-256"},
        {"", TD + F + overlay("expected_sha256 = \"abc\"\n", "missing.bin"), "overlay hashes must be lowercase SHA-256"},
        {"", TD + F + overlay("", "missing.bin"), "cannot open <root>/missing.bin"},
        {"", TD + F + overlay("", "dir"), "cannot open <root>/dir"},
        {"", TD + F + overlay("", "empty.bin"), "overlay payload is empty"},
        {"", TD + F + overlay("", "data/ov.bin", DISC), "overlay payload checksum failed"},
        {"", TD + F + B + overlay("when_option = \"o\"\nwhen_value = \"true\"\nwhen = {o = \"false\"}\n"),
         "overlay has conflicting conditions for o"},
        {"format_version = 3", TD + F + overlay("when_feature = {package = \"x\", feature = \"y\", enabled = true}\n"),
         "overlay when_feature requires format_version 4"},
        {"", TD + F + overlay("when_feature = {package = \"x\", feature = \"y\", enabled = true, version = \"1\"}\n"),
         "overlay when_feature has unknown field: version"},
        {"", TD + F + overlay("when_feature = {package = \"x\", feature = \"y\"}\n"), nullptr},
        {"", TD + F + overlay("when_feature = {package = \"X\", feature = \"y\", enabled = false}\n"),
         "overlay when_feature references an invalid id"},
        {"", T + F + overlay(""), "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"", TD + "[[target]]\ngame_id = \"SLES-1\"\ndisc_sha256 = \"" + cap_sha + "\"\n" + F + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},

        // Plugins.
        {"", T + "[[plugin]]\nid = \"hd\"\n", "plugins require explicit [[feature]] ownership"},
        {"", T + F + "[[plugin]]\nfeature = \"g\"\nid = \"hd\"\n", "plugin references unknown feature"},
        {"", T + F + "[[plugin]]\nfeature = \"f\"\nid = \"HD\"\n", "invalid plugin id"},
        {"", T + F + plugin("netplay = \"Input\"\n"), "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
        {"", T + F + plugin("when_option = \"o\"\n"), "plugin condition requires both when_option and when_value"},

        // Derived discs.
        {"", T + F + derived(""), "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"", T + derived("kind = \"xdelta\"\n"), "derived_disc kind must be vcdiff"},
        {"", T + derived("", "../d/p.vcdiff"), "derived_disc patch path is unsafe"},
        {"", T + derived("", "C:p.vcdiff"), "derived_disc patch path is unsafe"},
        {"", T + "[[derived_disc]]\npatch = \"d/p.vcdiff\"\npatch_sha256 = \"" +
                 cap_sha + "\"\noutput_sha256 = \"" + DISC + "\"\noutput_size = 1\n",
         "derived_disc hashes must be lowercase SHA-256"},
        {"", T + "[[derived_disc]]\npatch = \"d/p.vcdiff\"\npatch_sha256 = \"" + DISC + "\"\noutput_sha256 = \"" + DISC +
                 "\"\noutput_size = 0\n",
         "derived_disc output_size must be positive"},
        {"", T + "[[derived_disc]]\npatch = \"d/p.vcdiff\"\npatch_sha256 = \"" + DISC + "\"\noutput_sha256 = \"" + DISC + "\"\n",
         nullptr},
        {"", T + derived("when = {o = \"true\"}\n"), "derived_disc references unknown option"},
        {"", T + derived("", "d/q.vcdiff"), "derived_disc patch asset is missing: d/q.vcdiff"},
        {"", T + derived("", "dir//p.vcdiff"), "derived_disc patch asset is missing: dir//p.vcdiff"},
    };
    // Rows are independent of each other: each builds and reads its own manifest, so their order
    // in the table carries no meaning.
    for (const Case& c : cases) {
        // An empty top leaves the defaults of the helper in place, and those include a format
        // version high enough for each section used here. Rows about version gates override it
        // with an older number.
        const std::string text = manifest_text(c.top, c.tables);
        // The files are handed over with the text because some rules look at the package folder.
        // "empty.bin" leads to the empty-payload message, and "dir" exists as a folder, so it
        // cannot be opened as a payload.
        const ManifestRead r = read_manifest_text(text, kFiles);
        // EXPECT instead of ASSERT keeps the loop going, so one run lists all rows that fail. Rows
        // have no names, which is why the manifest text is printed to identify them.
        EXPECT_FALSE(r.ok) << text;
        // Null marks errors raised by the TOML library, such as a missing key or a value of the
        // wrong type. Their wording belongs to the library, so it is enough that some message
        // arrives.
        if (c.expect) {
            // The whole message is compared, not a part of it. Changing the wording in the reader
            // means changing the row here as well.
            EXPECT_EQ(r.message, expand(c.expect, r.root.string())) << text;
        }
        else EXPECT_FALSE(r.message.empty()) << text;
    }
}

// The counterpart of the refusal test: inputs at or just inside a limit must pass, so a check that
// is tightened by one shows up here. For example, media of 536870912 bytes are accepted while the
// other table refuses 536870913.
TEST(ModManifestSections, AcceptsTheEdgesOfEachRule) {
    // Raw sectors have 2352 bytes and user sectors 2048. Three bytes at raw offset 2350 would end
    // at 2353 and are refused, while offset 2352 starts the next sector; three bytes at user
    // offset 2045 end exactly at 2048. A MIPS field claims bytes 0-1 and 4-5 of its pair, the two
    // immediates, so literals at 2-3 and 6-7 do not overlap it. With step 3 the option takes 0, 3,
    // 6 and 9: "eq" needs one of these, but "lt" accepts 4 because it only has to lie within the
    // bounds.
    const std::vector<Case> cases = {
        {"", T + F + patch("target = \"disc_raw\"\noffset = 2352\nexpected = \"000000\"\nreplace = \"010101\"\n"), nullptr},
        {"", T + F + patch("target = \"disc_user\"\noffset = 2045\nexpected = \"000000\"\nreplace = \"010101\"\n"), nullptr},
        {"", T + F + patch("target = \"main_exe\"\naddress = 4294967295\nexpected = \"00\"\nreplace = \"01\"\n"), nullptr},
        {"", T + F + N255 + exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"), nullptr},
        {"", T + F + int_option("f", "n", "N", 0, "min = -1\nmax = 10\n") +
                 exe_patch("expected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", addend = 1}\n"), nullptr},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 4294967295\n") +
                 exe_patch("expected = \"0000000000\"\nreplace_from = {option = \"n\", encoding = \"u32le\", offset = 1}\n"), nullptr},
        {"format_version = 3", T + F + N255 + mips_from(LUI2 + ORI22), nullptr},
        {"", T + F + N255 + fields_patch(LUI2 + ORI22 + LUI2 + ORI22,
                                         "{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 8, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         nullptr},
        {"", T + F + N255 + fields_patch(LUI2 + ORI22, "{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, replace = \"ffff\"}, "
                                                       "{offset = 6, replace = \"ffff\"}"),
         nullptr},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 10\nstep = 3\n") + when_integer("{option = \"n\", op = \"lt\", value = 4}"),
         nullptr},
        {"", T + F + int_option("f", "n", "N", 0, "min = 0\nmax = 10\nstep = 3\n") + when_integer("{option = \"n\", op = \"eq\", value = 9}"),
         nullptr},
        {"", T + F + B + requirement("when_option = \"o\"\nwhen_value = \"true\"\nwhen = {o = \"true\"}\n"), nullptr},
        {"", T + F + resource("default = \"a//b\"\n"), nullptr},
        {"", T + F + resource("default = \"dir\"\nformat = \"directory\"\n"), nullptr},
        {"overlay = []", T + F, nullptr},   // no overlay, so no disc digest is demanded
        {"format_version = 5", T + F + resource("") + plugin(""), nullptr},
        {"format_version = 7", T + F + requirement(""), nullptr},
        {"format_version = 8", T + F + resource("format = \"psx-disc\"\nsize = 536870912\nsha256 = \"" + DISC + "\"\n"), nullptr},
        {"format_version = 4", TD + F + overlay("when_feature = {package = \"x\", feature = \"y\", enabled = false}\n"), nullptr},
        {"", T + derived("", "dir/p.vcdiff/x"), nullptr},
    };
    for (const Case& c : cases) {
        const std::string text = manifest_text(c.top, c.tables);
        const ManifestRead r = read_manifest_text(text, kFiles);
        // The reader's message is printed first, since for a row that should pass it names the
        // rule that got in the way.
        EXPECT_TRUE(r.ok) << r.message << "\n" << text;
    }
}

// Reads one large manifest that uses the sections a feature-style package may have, then compares
// the result. Keys are given in some tables and left out in others, so the test covers both the
// parsed values and the defaults.
TEST(ModManifestSections, ReadsEverySectionOfAFeatureStylePackage) {
    // The parts depend on each other. The input-only resource needs the prepare key, and the
    // overlays need the target with a digest. Features f and g both declare an option "o" and a
    // resource "pack", which is allowed because ids count per feature. The sparse patch sits at
    // 4704, twice 2352, so its 8 guard bytes start a raw sector and do not cross into the next
    // one.
    const std::string text = manifest_text(
        "prepare = \"disc\"",
        TD + F + G + int_option("f", "n", "N", 3, "min = 0\nmax = 9\n") + bool_option("f", "o") + bool_option("g", "o") +
            "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\ndescription = \"D\"\nfile_patterns = \"*.png\"\n"
            "file_description = \"Images\"\nformat = \"folder\"\nrequired = true\ndefault = \"dir\"\nhidden = true\n"
            "[[resource]]\nfeature = \"g\"\nid = \"pack\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\nsize = 1024\nsha256 = \"" +
            DISC + "\"\n[[resource]]\nfeature = \"g\"\nid = \"src\"\nlabel = \"Src\"\ninput_only = true\nshared_source = \"s.1\"\n" +
            "[[requirement]]\nfeature = \"f\"\npackage = \"base\"\nrequires_feature = \"core\"\nversion = \">=1.0.0\"\n"
            "when_option = \"o\"\nwhen_value = \"true\"\nwhen = {n = \"3\"}\n" +
            requirement("") +
            exe_patch("expected = \"00 11_22\"\nreplace = \"AABBCC\"\norder = 7\nwhen = {o = \"true\", n = \"6\"}\n") +
            patch("target = \"disc\"\noffset = 4704\nexpected = \"" + LUI2 + ORI22 + "\"\nfields = [{offset = 1, replace = \"ee\"}, "
                  "{offset = 4, option = \"n\", encoding = \"u16le\", addend = 2}]\nwhen_integer = {option = \"n\", op = \"ge\", value = 2}\n") +
            exe_patch("expected = \"00000000\"\nreplace_from = {option = \"n\", encoding = \"u32le\", addend = 5, "
                      "omit_when_default = true}\norder = -1\n") +
            overlay("expected_sha256 = \"" + DISC + "\"\nwhen_feature = {package = \"other\", feature = \"x\", enabled = false}\n") +
            "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"data//ov.bin\"\nsha256 = \"" +
            overlay_sha() + "\"\norder = \"late\"\n" +
            plugin("netplay = \"input\"\norder = 5\nwhen = {o = \"false\"}\n") + plugin("netplay = \"\"\n") +
            "[[plugin]]\nfeature = \"g\"\nid = \"hd\"\nnetplay = \"host_output\"\n");
    const ManifestRead r = read_manifest_text(text, kFiles);
    // ASSERT, because the checks below read the package and mean nothing after a failed read.
    ASSERT_TRUE(r.ok) << r.message;
    // A reference into the read result, which must stay alive until the last check.
    const ModPackage& p = r.package;

    // The count is asserted before indexing, here and for the other lists: operator[] on a vector
    // does not check its range, so a missing entry would be undefined behaviour instead of a test
    // failure.
    ASSERT_EQ(p.resources.size(), 3u);
    const ModResource& pack = p.resources[0];
    EXPECT_EQ(pack.feature, "f");
    EXPECT_EQ(pack.id, "pack");
    EXPECT_EQ(pack.label, "Pack");
    EXPECT_EQ(pack.description, "D");
    EXPECT_EQ(pack.file_patterns, "*.png");
    EXPECT_EQ(pack.file_description, "Images");
    EXPECT_EQ(pack.format, "folder");
    EXPECT_TRUE(pack.required);
    EXPECT_TRUE(pack.hidden);
    EXPECT_EQ(pack.default_path, "dir");
    // No size was given and none is needed without verified media, so the field stays 0.
    EXPECT_EQ(pack.size, 0u);
    EXPECT_EQ(p.resources[1].feature, "g");   // the same id under another feature
    EXPECT_EQ(p.resources[1].size, 1024u);
    EXPECT_EQ(p.resources[1].sha256, DISC);
    EXPECT_FALSE(p.resources[1].required);
    EXPECT_TRUE(p.resources[2].input_only);
    EXPECT_EQ(p.resources[2].shared_source, "s.1");
    // The manifest names no format for this resource, so this is the default.
    EXPECT_EQ(p.resources[2].format, "file");

    ASSERT_EQ(p.requirements.size(), 2u);
    EXPECT_EQ(p.requirements[0].package, "base");
    EXPECT_EQ(p.requirements[0].requires_feature, "core");
    EXPECT_EQ(p.requirements[0].version, ">=1.0.0");
    // Both ways to write a condition end up in one map: o comes from the when_option and
    // when_value pair, n from the "when" table. The same option may appear in both if the values
    // agree; different values are refused as conflicting.
    EXPECT_EQ(p.requirements[0].conditions, (ModConditionMap{{"n", "3"}, {"o", "true"}}));
    // An absent version means "*". Writing an empty version is a different matter and is refused.
    EXPECT_EQ(p.requirements[1].version, "*");
    EXPECT_TRUE(p.requirements[1].conditions.empty());

    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch& whole = p.patches[0];
    EXPECT_EQ(whole.target, MOD_TARGET_MAIN_EXE);
    EXPECT_EQ(whole.address, 0x80010000);
    // Written as "00 11_22": blanks and underscores are dropped before the digits are paired, so
    // the length rule compares 3 bytes with 3 bytes, not the lengths of the texts.
    EXPECT_EQ(whole.expected, (std::vector<uint8_t>{0x00, 0x11, 0x22}));
    EXPECT_EQ(whole.replace, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(whole.order, 7);
    EXPECT_EQ(whole.when_option, "n");   // the smallest option id of the conditions
    EXPECT_EQ(whole.when_value, "6");
    // The single option and value above show one of the conditions; the map holds both.
    EXPECT_EQ(whole.conditions.size(), 2u);
    EXPECT_FALSE(whole.when_integer_set);
    const ModPatch& sparse = p.patches[1];
    // In a patch, "disc" is another name for "disc_raw". Overlays do not take the short name and
    // refuse it.
    EXPECT_EQ(sparse.target, MOD_TARGET_DISC_RAW);
    EXPECT_EQ(sparse.address, 4704);
    // With no order given, a patch gets its index in the list, here 1.
    EXPECT_EQ(sparse.order, 1);
    ASSERT_EQ(sparse.fields.size(), 2u);
    EXPECT_EQ(sparse.fields[0].offset, 1);
    EXPECT_EQ(sparse.fields[0].replace, std::vector<uint8_t>{0xEE});
    EXPECT_EQ(sparse.fields[1].option, "n");
    EXPECT_EQ(sparse.fields[1].encoding, MOD_ENCODING_U16LE);
    EXPECT_EQ(sparse.fields[1].addend, 2);
    // A field takes its bytes either from a literal or from an option. This one uses an option, so
    // its literal stays empty. Its values run from 0+2 to 9+2 and fit a u16.
    EXPECT_TRUE(sparse.fields[1].replace.empty());
    EXPECT_TRUE(sparse.when_integer_set);
    EXPECT_EQ(sparse.when_integer_option, "n");
    EXPECT_EQ(sparse.when_integer_op, MOD_OP_GE);
    EXPECT_EQ(sparse.when_integer_value, 2);
    const ModPatch& value = p.patches[2];
    EXPECT_EQ(value.replace_from, "n");
    EXPECT_EQ(value.encoding, MOD_ENCODING_U32LE);
    EXPECT_EQ(value.addend, 5);
    EXPECT_EQ(value.replace_from_offset, 0);
    EXPECT_TRUE(value.omit_when_default);
    // Negative orders are kept as they are, unlike addresses and offsets, where a minus sign is
    // refused.
    EXPECT_EQ(value.order, -1);
    // Without conditions the single option is empty, so code reading it has to treat empty as
    // unconditional.
    EXPECT_EQ(value.when_option, "");

    ASSERT_EQ(p.overlays.size(), 2u);
    const ModOverlay& ov = p.overlays[0];
    EXPECT_EQ(ov.target, MOD_TARGET_DISC_RAW);
    EXPECT_EQ(ov.offset, 16u);
    // The path from the manifest is joined to the package folder.
    EXPECT_EQ(ov.file, r.root / "data/ov.bin");
    EXPECT_EQ(ov.sha256, overlay_sha());
    EXPECT_EQ(ov.expected_sha256, DISC);
    // The size comes from the payload file; the manifest has no key for it here.
    EXPECT_EQ(ov.size, kOverlayBytes.size());
    // The separate flag is needed because "enabled" alone cannot tell whether a condition exists:
    // it is true both when requested and, as the second overlay shows, when there is no condition
    // at all.
    EXPECT_TRUE(ov.when_feature_set);
    EXPECT_EQ(ov.package, "other");
    EXPECT_EQ(ov.when_feature, "x");
    EXPECT_FALSE(ov.enabled);
    // The default order counts within its own section. Three patches were read, yet the first
    // overlay starts at 0.
    EXPECT_EQ(ov.order, 0);
    EXPECT_EQ(p.overlays[1].target, MOD_TARGET_DISC_USER);
    EXPECT_EQ(p.overlays[1].order, 1);   // lenient: a text is not an order
    EXPECT_FALSE(p.overlays[1].when_feature_set);
    EXPECT_TRUE(p.overlays[1].enabled);

    ASSERT_EQ(p.plugins.size(), 3u);
    EXPECT_EQ(p.plugins[0].id, "hd");
    EXPECT_EQ(p.plugins[0].order, 5);
    EXPECT_TRUE(p.plugins[0].netplay_input);
    // The netplay text becomes one of three flags, so exactly the matching one may be set.
    EXPECT_FALSE(p.plugins[0].netplay_local_view || p.plugins[0].netplay_host_output);
    EXPECT_EQ(p.plugins[0].conditions, (ModConditionMap{{"o", "false"}}));
    EXPECT_EQ(p.plugins[1].order, 1);
    // An empty netplay text is accepted and sets none of the flags, whereas an unknown one such as
    // "Input" is refused.
    EXPECT_FALSE(p.plugins[1].netplay_input || p.plugins[1].netplay_local_view || p.plugins[1].netplay_host_output);
    EXPECT_EQ(p.plugins[2].feature, "g");
    EXPECT_TRUE(p.plugins[2].netplay_host_output);
    // Derived discs are refused in packages with features, so this list has to be empty here.
    EXPECT_TRUE(p.derived_discs.empty());
}

// A package without feature tables: its entries all go to an implied feature called "legacy", and
// it may contain a derived disc, which the feature style forbids.
TEST(ModManifestSections, LegacyPackageOwnsItsResourcesPatchesAndDerivedDiscs) {
    // The three patches differ in what they leave out: the first has neither order nor condition,
    // the second has an explicit order, the third has a condition in the older two-key form. The
    // derived disc uses the "when" table for the same option, so both forms can be compared.
    const std::string text = manifest_text(
        "", T + "[[option]]\nid = \"lang\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"en\"\n"
                "choices = [{value = \"en\", label = \"E\"}, {value = \"fr\", label = \"F\"}]\n"
                "[[resource]]\nid = \"art\"\nlabel = \"Art\"\nfeature = \"ignored\"\n"
                "[[patch]]\ntarget = \"disc_user\"\noffset = 10\nexpected = \"01\"\nreplace = \"02\"\n"
                "[[patch]]\ntarget = \"disc_user\"\noffset = 20\nexpected = \"01\"\nreplace = \"02\"\norder = 9\n"
                "[[patch]]\ntarget = \"disc_user\"\noffset = 30\nexpected = \"01\"\nreplace = \"02\"\n"
                "when_option = \"lang\"\nwhen_value = \"fr\"\n" +
                derived("when = {lang = \"fr\"}\nkind = \"vcdiff\"\n"));
    const ManifestRead r = read_manifest_text(text, kFiles);
    ASSERT_TRUE(r.ok) << r.message;
    const ModPackage& p = r.package;
    ASSERT_EQ(p.resources.size(), 1u);
    EXPECT_EQ(p.resources[0].feature, "legacy");   // the feature key is not read
    ASSERT_EQ(p.patches.size(), 3u);
    for (const ModPatch& patch : p.patches) {
        EXPECT_EQ(patch.feature, "legacy");
    }
    // The first patch has no order key and takes its index, 0.
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].order, 9);
    EXPECT_EQ(p.patches[2].order, 2);   // its index, whatever the others say
    EXPECT_EQ(p.patches[2].when_option, "lang");
    EXPECT_EQ(p.patches[2].when_value, "fr");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    EXPECT_EQ(d.patch, r.root / "d/p.vcdiff");
    // The digest is stored as written. It does not match the contents of the patch file, and the
    // read still succeeded.
    EXPECT_EQ(d.patch_sha256, DISC);
    EXPECT_EQ(d.output_sha256, DISC);
    EXPECT_EQ(d.output_size, 1000);
    // The manifest gave just a "when" table, yet the single option and value are filled from it
    // too. Readers of either form see the same condition.
    EXPECT_EQ(d.when_option, "lang");
    EXPECT_EQ(d.when_value, "fr");
    EXPECT_EQ(d.conditions.size(), 1u);
}

// Tests the two text parsers alone, where inputs can be tried without a manifest rule around them
// getting in the way.
TEST(ModManifestSections, HexDecodeAndEncodings) {
    // The bytes matter in rows that succeed; in failing rows they are left empty and not compared.
    struct HexCase { const char* text; bool ok; std::vector<uint8_t> bytes; };
    // Empty text decodes successfully to no bytes, although a patch with an empty guard is
    // refused, so being non-empty is a separate demand. An odd number of digits fails, as does a
    // "0x" prefix, because x is not a hex digit.
    const HexCase cases[] = {
        {"", true, {}},
        {"00ff", true, {0x00, 0xFF}},
        {"AbcD", true, {0xAB, 0xCD}},
        {"de_ad be\tef\n", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"d_e", true, {0xDE}},   // separators may even split a pair
        {"abc", false, {}},
        {"0x12", false, {}},
        {"zz", false, {}},
        {"1-", false, {}},
    };
    for (const HexCase& c : cases) {
        // The output starts with a stray byte, so a decoder that appends without clearing would be
        // caught. For empty text the result must be an empty vector, not {0x55}.
        std::vector<uint8_t> bytes = {0x55};
        EXPECT_EQ(hex_decode(c.text, bytes), c.ok) << c.text;
        // After a failure the contents of the output are not specified here, so callers should
        // look at the return value before using it.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(parse_encoding("u8"), MOD_ENCODING_U8);
    EXPECT_EQ(parse_encoding("u16le"), MOD_ENCODING_U16LE);
    EXPECT_EQ(parse_encoding("u32le"), MOD_ENCODING_U32LE);
    EXPECT_EQ(parse_encoding("mips_lui_ori_u32"), MOD_ENCODING_MIPS_LUI_ORI_U32);
    // Unknown names give an empty optional instead of some default encoding. Names are
    // case-sensitive, so "U8" is unknown as well; in a manifest both end in the "encoding is
    // unsupported" message.
    EXPECT_FALSE(parse_encoding("u16be").has_value());
    EXPECT_FALSE(parse_encoding("U8").has_value());
}
