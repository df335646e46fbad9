/*
 * Turns the [[patch]] records of a manifest into ModPatch entries: a guard of expected bytes plus
 * one source of new bytes, which is a literal of equal length, a value computed from an integer
 * option, or a list of sparse fields inside the guard. read_manifest_patches drives the work and
 * reads feature, target and guard first, because the readers for option values and fields measure
 * offsets, alignment and register pairs against them. Option values are checked over their whole
 * range here, so a choice made later cannot overflow its encoding. Features and options must
 * already be in the package.
 */
#include "mods/mod_manifest_patches.h"

#include <cctype>

#include "mods/mod_manifest.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_manifest_sections.h"
#include "mods/mod_toml_read.h"

namespace TanveliskV4 {

// Gives 0 to 15, or -1 for other characters, which hex_decode takes as a refusal. For 'b' the
// result is 98 - 97 + 10 = 11.
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Separators are dropped before pairing, so they may even split a pair: "0_8 00" gives the bytes
// 08 00. An odd count leaves the output as it was, while a bad digit leaves the pairs decoded so
// far, so use the output only after true.
bool hex_decode(const std::string& text, std::vector<uint8_t>& bytes) {
    std::string digits;
    // std::isspace is undefined for negative values other than EOF, and a plain char above 0x7F
    // may be negative, hence the cast.
    for (char c : text)
        if (c != '_' && !std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The shift binds tighter than the or: digits 3 and C give 48 | 12 = 60, which is 0x3C.
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

std::optional<ModEncoding> parse_encoding(const std::string& text) {
    if (text == "u8") return MOD_ENCODING_U8;
    if (text == "u16le") return MOD_ENCODING_U16LE;
    if (text == "u32le") return MOD_ENCODING_U32LE;
    if (text == "mips_lui_ori_u32") return MOD_ENCODING_MIPS_LUI_ORI_U32;
    return std::nullopt;
}

// Both 32-bit encodings share the last case: a LUI/ORI pair carries a full 32-bit value, 16 bits
// in each instruction.
uint64_t mod_encoding_max(ModEncoding e) {
    return e == MOD_ENCODING_U8 ? 0xFF : e == MOD_ENCODING_U16LE ? 0xFFFF : 0xFFFFFFFFull;
}

// The last case is the LUI/ORI pair, two instructions of 4 bytes. Its span is therefore larger
// than the 4 bytes of value it holds.
uint32_t mod_encoding_span(ModEncoding e) {
    return e == MOD_ENCODING_U8 ? 1 : e == MOD_ENCODING_U16LE ? 2 : e == MOD_ENCODING_U32LE ? 4 : 8;
}

// The caller must supply 8 readable bytes. For example, 34 12 08 3C 78 56 08 35 gives the words
// 0x3C081234 and 0x35085678: opcodes 15 and 13, register 8 in all three places, so the pair is
// linked and loads 0x12345678.
bool mips_lui_ori_linked(const uint8_t* b) {
    // Words are built byte by byte, so neither host byte order nor alignment matters. The top byte
    // is widened to unsigned first, because shifting it as an int would reach the sign bit from
    // 0x80 upwards.
    const uint32_t lui = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    const uint32_t ori = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    auto op = [](uint32_t w) { return w >> 26; };
    auto rs = [](uint32_t w) { return (w >> 21) & 31; };
    auto rt = [](uint32_t w) { return (w >> 16) & 31; };
    const uint32_t r = rt(lui);
    // Register 0 is excluded because MIPS fixes it at zero, so a constant loaded there would be
    // lost. The ORI must read and write the register of the LUI, or the two halves would not meet
    // in one value.
    return op(lui) == 15 && rs(lui) == 0 && r != 0 && op(ori) == 13 && rs(ori) == r && rt(ori) == r;
}

// Every value of the option plus the addend is a number the encoding can hold. The sums are
// checked for overflow in the signed 64-bit type itself.
static bool fits_encoding(const ModOption& o, int64_t addend, ModEncoding e) {
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
    // Testing the two ends is enough, since the other values lie between them. A range of 0 to 250
    // with addend 10 ends at 260: too large for u8, fine for u16le. A minimum of 0 with addend -1
    // is refused as negative.
    return lo >= 0 && hi >= 0 && static_cast<uint64_t>(hi) <= mod_encoding_max(e);
}

// w bytes starting at offset fit inside n guard bytes.
static bool within(int64_t offset, uint64_t w, size_t n) {
    // Uses a subtraction because offset + w could wrap; the test offset <= n before it keeps the
    // subtraction itself from wrapping. With n = 8 and w = 4, offset 4 passes and offset 5 fails,
    // as 3 bytes remain.
    return offset >= 0 && static_cast<uint64_t>(offset) <= n && n - static_cast<uint64_t>(offset) >= w;
}

// An option of another type is treated like a missing one, so callers need one test and one
// message for both. The lookup takes the feature, which keeps a patch to the options of its own
// feature.
static const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option_record(p.options, feature, id);
    return o && o->type == MOD_OPTION_INTEGER ? o : nullptr;
}

// The dereference relies on manifest_fail not returning.
static ModEncoding encoding_or_fail(const std::string& text, const char* message) {
    const std::optional<ModEncoding> e = parse_encoding(text);
    if (!e) manifest_fail(message);
    return *e;
}

// Needs patch.feature, target, address and expected set before the call, since the checks below
// compare against them.
static void read_replace_from(const toml::value& v, const ModPackage& p, ModPatch& patch) {
    manifest_require_format(p, 2, "replace_from requires format_version 2");
    manifest_require_known_keys(v, {"option", "encoding", "offset", "addend", "omit_when_default"},
                                "replace_from has unknown field: ");
    patch.replace_from = toml_required<std::string>(v, "option");
    const std::string encoding = toml_required<std::string>(v, "encoding");
    patch.replace_from_offset = toml_lenient<int64_t>(v, "offset", 0);
    if (patch.replace_from_offset < 0) manifest_fail("replace_from offset must not be negative");
    patch.addend = toml_lenient<int64_t>(v, "addend", 0);
    patch.omit_when_default = toml_lenient<bool>(v, "omit_when_default", false);
    const ModEncoding e = encoding_or_fail(encoding, "replace_from encoding is unsupported");
    patch.encoding = e;
    // The format needed depends on the content: 2 is enough for replace_from as such, while the
    // MIPS pair or omit_when_default raises it to 3.
    if (e == MOD_ENCODING_MIPS_LUI_ORI_U32 || patch.omit_when_default)
        manifest_require_format(p, 3, "typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = integer_option(p, patch.feature, patch.replace_from);
    if (!o) manifest_fail("replace_from must reference a same-feature integer option");
    const size_t n = patch.expected.size();
    // The value may cover just part of the guard. A u16le at offset 2 of a 4-byte guard ends
    // exactly at its end; at offset 3 it is refused.
    if (!within(patch.replace_from_offset, mod_encoding_span(e), n))
        manifest_fail("replace_from value exceeds expected byte range");
    if (!fits_encoding(*o, patch.addend, e)) manifest_fail("replace_from option range/addend does not fit encoding");
    if (e == MOD_ENCODING_MIPS_LUI_ORI_U32) {
        // Here the guard must be the pair and nothing else. The test n != 8 also ensures that
        // mips_lui_ori_linked below has its eight bytes to read.
        if (patch.target != MOD_TARGET_MAIN_EXE || n != 8 || patch.addend != 0 || patch.replace_from_offset != 0 ||
            patch.address % 4 != 0)
            manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                          "offset zero without an addend");
        if (!mips_lui_ori_linked(patch.expected.data()))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Half-open range of guard offsets: end is one past the last byte.
struct ByteRange {
    int64_t begin, end;
};

// The caller has already set f.offset and refused negative ones. For the plain encodings the
// bounds check is left to the caller; for a MIPS pair it happens here, because the guard bytes are
// inspected.
static void read_dynamic_field(const toml::value& t, const ModPackage& p, const ModPatch& patch, ModPatchField& f) {
    // Also catches a field with an encoding or addend but no option, which read_fields passes on
    // as dynamic.
    if (!toml_key(t, "option") || !toml_key(t, "encoding"))
        manifest_fail("sparse dynamic field requires option and encoding");
    f.option = toml_required<std::string>(t, "option");
    const std::string encoding = toml_required<std::string>(t, "encoding");
    const ModEncoding e = encoding_or_fail(encoding, "sparse dynamic field encoding is unsupported");
    f.encoding = e;
    f.addend = toml_lenient<int64_t>(t, "addend", 0);
    const ModOption* o = integer_option(p, patch.feature, f.option);
    if (!o) manifest_fail("sparse dynamic field must reference a same-feature integer option");
    if (!fits_encoding(*o, f.addend, e)) manifest_fail("sparse dynamic field option range/addend does not fit encoding");
    if (e == MOD_ENCODING_MIPS_LUI_ORI_U32) {
        // address and offset are both non-negative; their remainders add without overflow.
        const bool aligned = (patch.address % 4 + f.offset % 4) % 4 == 0;
        // The order of these tests matters: within must hold before the pointer is advanced by the
        // offset and eight bytes are read. Alignment counts for the sum, so an address with
        // remainder 2 and a field at offset 2 is aligned.
        if (f.addend != 0 || patch.target != MOD_TARGET_MAIN_EXE || !aligned ||
            !within(f.offset, 8, patch.expected.size()) || !mips_lui_ori_linked(patch.expected.data() + f.offset))
            manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
}

static void read_fields(const toml::value& root_patch, const ModPackage& p, ModPatch& patch) {
    manifest_require_format(p, 4, "sparse patch fields require format_version 4");
    const toml::array& fields = *toml_table_array(root_patch, "fields");
    if (fields.empty()) manifest_fail("sparse patch fields must not be empty");
    // Collects the ranges claimed so far, so each new field is compared with all earlier ones and
    // an overlap is found in whichever order the fields are listed.
    std::vector<ByteRange> written;
    for (const toml::value& t : fields) {
        manifest_require_known_keys(t, {"offset", "replace", "option", "encoding", "addend"},
                                    "sparse patch field has unknown field: ");
        ModPatchField f;
        f.offset = toml_optional<int64_t>(t, "offset", 0);
        if (f.offset < 0) manifest_fail("sparse patch field offset must not be negative");
        const bool has_option = toml_key(t, "option"), has_replace = toml_key(t, "replace");
        const bool has_encoding = toml_key(t, "encoding"), has_addend = toml_key(t, "addend");
        const char* const one_kind = "sparse patch field requires exactly one of literal replace or option encoding";
        bool dynamic = false;
        // The keys present decide the kind. An option makes the field dynamic and excludes
        // replace; replace without an option makes it literal and excludes encoding and addend. A
        // leftover encoding or addend counts as an incomplete dynamic field, and a field with none
        // of the four keys is refused here.
        if (has_option) {
            if (has_replace) manifest_fail(one_kind);
            dynamic = true;
        } else if (has_replace) {
            if (has_encoding || has_addend) manifest_fail(one_kind);
        } else {
            if (!has_encoding && !has_addend) manifest_fail(one_kind);
            dynamic = true;
        }
        uint64_t w = 0;
        if (dynamic) {
            read_dynamic_field(t, p, patch, f);
            w = mod_encoding_span(static_cast<ModEncoding>(f.encoding));
        } else {
            if (!hex_decode(toml_required<std::string>(t, "replace"), f.replace) || f.replace.empty())
                manifest_fail("sparse patch literal field must be non-empty hex");
            w = f.replace.size();
        }
        // Must come before the ranges are built: once the field is known to lie in the guard,
        // adding its width to the offset cannot overflow.
        if (!within(f.offset, w, patch.expected.size())) manifest_fail("sparse patch field exceeds expected guard");
        // A MIPS pair writes only the two immediates, so its other bytes stay free for others.
        std::vector<ByteRange> ranges;
        // In a little-endian instruction word the immediate is the low half, so it comes first. A
        // pair at offset 8 claims 8 to 10 and 12 to 14, and a two-byte literal at offset 10 is
        // still allowed.
        if (dynamic && f.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32)
            ranges = {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};
        else
            ranges = {{f.offset, f.offset + static_cast<int64_t>(w)}};
        // Ranges that merely touch do not overlap: 0 to 4 and 4 to 6 pass because 4 < 4 is false,
        // while 0 to 4 and 3 to 5 collide.
        for (const ByteRange& a : ranges)
            for (const ByteRange& b : written)
                if (a.begin < b.end && b.begin < a.end) manifest_fail("sparse patch fields overlap");
        // Added after the comparison; earlier, the field would be found to overlap itself.
        written.insert(written.end(), ranges.begin(), ranges.end());
        patch.fields.push_back(std::move(f));
    }
}

static void read_when_integer(const toml::value& v, const ModPackage& p, ModPatch& patch) {
    manifest_require_format(p, 4, "when_integer requires format_version 4");
    manifest_require_known_keys(v, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.when_integer_set = true;
    patch.when_integer_option = toml_required<std::string>(v, "option");
    static const char* const ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    const std::string op = toml_required<std::string>(v, "op");
    bool known = false;
    // The position in ops is stored as the operator number and compared with MOD_OP_EQ and
    // MOD_OP_NE below, so the order of the names has to match those constants.
    for (uint32_t i = 0; i < 6; ++i)
        if (op == ops[i]) patch.when_integer_op = i, known = true;
    if (!known) manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = toml_required<int64_t>(v, "value");
    const ModOption* o = integer_option(p, patch.feature, patch.when_integer_option);
    if (!o) manifest_fail("when_integer must reference a same-feature integer option");
    const int64_t value = patch.when_integer_value;
    if (value < o->min || value > o->max) manifest_fail("when_integer value is outside option bounds");
    // Ordered comparisons accept any value within the bounds, but equality needs one that the
    // steps reach. With minimum 10 and step 5, the value 20 passes (distance 10) and 22 fails (12
    // % 5 = 2).
    if (patch.when_integer_op == MOD_OP_EQ || patch.when_integer_op == MOD_OP_NE) {
        // min <= value, so the distance fits the unsigned type.
        const uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(o->min);
        // A step below 1 is refused first, because a step of zero would divide by zero.
        if (o->step < 1 || distance % static_cast<uint64_t>(o->step) != 0)
            manifest_fail("when_integer equality value is not selectable");
    }
}

// The key depends on the target: main_exe uses "address", the disc targets use "offset". Both end
// up in patch.address, which therefore means a guest address or a byte position on the disc
// according to patch.target.
static void read_target(const toml::value& t, ModPatch& patch) {
    const std::string target = toml_required<std::string>(t, "target");
    if (target == "main_exe") {
        patch.target = MOD_TARGET_MAIN_EXE;
        patch.address = toml_required<int64_t>(t, "address");
        if (patch.address < 0) manifest_fail("patch address is negative");
        return;
    }
    if (target == "disc_raw" || target == "disc") patch.target = MOD_TARGET_DISC_RAW;
    else if (target == "disc_user") patch.target = MOD_TARGET_DISC_USER;
    else manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    patch.address = toml_required<int64_t>(t, "offset");
    if (patch.address < 0) manifest_fail("patch offset is negative");
}

// The patch can be written without leaving its sector or the 32-bit guest address space.
static void check_patch_range(const ModPatch& patch) {
    const uint64_t n = patch.expected.size();
    const uint64_t address = static_cast<uint64_t>(patch.address);
    const uint64_t space = 1ull << 32;
    if (patch.target == MOD_TARGET_MAIN_EXE) {
        // The first test keeps the subtraction from wrapping. At 0xFFFFFFFC four bytes still fit
        // and five do not.
        if (address >= space || n > space - address)
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    // A raw CD sector has 2352 bytes, its user data 2048, so the same offset falls into different
    // sectors for the two targets.
    const uint64_t s = patch.target == MOD_TARGET_DISC_RAW ? 2352 : 2048;
    // A disc_user patch at offset 2040 may have 8 bytes, as 2040 + 8 = 2048; a ninth would fall
    // into the next sector.
    if (address % s + n > s) manifest_fail("disc patch may not cross a sector boundary");
    // The quotient is the sector number, which has to fit in 32 bits.
    if (address / s >= space) manifest_fail("disc patch LBA exceeds runtime index range");
}

void read_manifest_patches(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* patches = toml_table_array(root, "patch");
    if (!patches) return;
    int64_t index = 0;
    for (const toml::value& t : *patches) {
        ModPatch patch;
        // The name "legacy" gets no exemption: it too must be found in p.features by the next
        // check.
        patch.feature = feature_style ? toml_required<std::string>(t, "feature") : "legacy";
        if (!find_feature_record(p.features, patch.feature)) manifest_fail("patch references unknown feature");
        read_target(t, patch);
        if (!hex_decode(toml_required<std::string>(t, "expected"), patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");
        const toml::value* replace = toml_key(t, "replace");
        const toml::value* replace_from = toml_key(t, "replace_from");
        const bool fields = toml_key(t, "fields") != nullptr;
        // Each term counts as 0 or 1, so the sum is the number of forms present; both none and
        // several are refused.
        if ((replace != nullptr) + (replace_from != nullptr) + fields != 1)
            manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (replace) {
            // Equal length also rules out an empty replace, since expected is known to be
            // non-empty.
            if (!hex_decode(toml::get<std::string>(*replace), patch.replace) ||
                patch.replace.size() != patch.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (replace_from) {
            read_replace_from(*replace_from, p, patch);
        } else {
            read_fields(t, p, patch);
        }
        // The guard size alone is enough here, because each of the three forms has been held to
        // the guard's length.
        check_patch_range(patch);
        // Defaults to the position of the patch in the array, counted from 0.
        patch.order = toml_lenient<int64_t>(t, "order", index);
        read_conditions(t, p.options, patch.feature, patch.conditions, "patch");
        // Copies the first condition into the single pair; with several conditions the map alone
        // has them all.
        if (!patch.conditions.empty()) {
            patch.when_option = patch.conditions.begin()->first;
            patch.when_value = patch.conditions.begin()->second;
        }
        // Kept apart from the conditions, which match option values as text, while this one
        // compares numbers.
        if (const toml::value* when_integer = toml_key(t, "when_integer")) read_when_integer(*when_integer, p, patch);
        p.patches.push_back(std::move(patch));
        ++index;
    }
}

}  // namespace TanveliskV4
