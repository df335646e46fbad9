/*
 * Turns a package's patches into planned writes and merges the writes of a resolution into a set
 * without conflicts. The two planners append to the same kind of list: one evaluates the
 * manifest's patches against the selection, the other hands the work to a registered resolver.
 * Each planned write carries its guard, the bytes expected in the game, and either a whole
 * replacement or sparse runs at offsets inside that guard. mod_plan_merge_patches then works on
 * result.patches in list order, so an earlier write wins over a later one that clashes with it.
 * Failures become error texts, and the remaining patches are still processed.
 */
#include "mods/mod_patch_assembly.h"

#include <algorithm>
#include <limits>

#include "mods/canonical_integer.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_plan_text.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_selection_query.h"

namespace TanveliskV4 {

namespace {

// The option's value text as a canonical integer plus addend; false when either fails or the
// sum leaves the signed 64-bit range.
bool option_integer(const std::string& text, int64_t addend, int64_t& out) {
    int64_t v = 0;
    if (!parse_canonical_integer(text, v)) return false;
    // The builtin returns true on overflow, hence the negation.
    return !__builtin_add_overflow(v, addend, &out);
}

// An unknown operator never holds, which leaves the patch out.
bool compare_holds(int64_t v, uint32_t op, int64_t w) {
    switch (op) {
        case MOD_OP_EQ: return v == w;
        case MOD_OP_NE: return v != w;
        case MOD_OP_LT: return v < w;
        case MOD_OP_LE: return v <= w;
        case MOD_OP_GT: return v > w;
        case MOD_OP_GE: return v >= w;
        default: return false;
    }
}

// Writes v little-endian into the width bytes at offset of out; false when v is outside the
// encoding's range or the bytes would not lie inside out.
bool put_le(std::vector<uint8_t>& out, int64_t offset, int64_t v, uint32_t width) {
    // The limit follows the width: 300 is refused for one byte, but fits two and is stored as 2C
    // 01.
    const uint64_t max = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFull;
    if (v < 0 || uint64_t(v) > max) return false;
    // The offset is compared with the size before the subtraction, because the unsigned difference
    // would wrap for an offset past the end.
    if (offset < 0 || uint64_t(offset) > out.size() || out.size() - uint64_t(offset) < width) return false;
    for (uint32_t i = 0; i < width; ++i) out[size_t(offset) + i] = uint8_t(uint64_t(v) >> (8 * i));
    return true;
}

// Gives 0 for the LUI/ORI pair and for unknown codes. Callers handle the pair beforehand and treat
// a 0 as an encoding failure.
uint32_t encoding_width(uint32_t encoding) {
    return encoding == MOD_ENCODING_U8 ? 1 : encoding == MOD_ENCODING_U16LE ? 2 : encoding == MOD_ENCODING_U32LE ? 4 : 0;
}

// All tests must pass: the owning feature exists and is enabled, the conditions match, and the
// integer comparison, if there is one, holds. An option text that is no canonical integer
// deselects the patch without an error.
bool patch_selected(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
    const ModFeature* f = find_feature_record(p.features, patch.feature);
    if (!f || !mod_feature_enabled_under(p, s, *f)) return false;
    if (!mod_option_values_match(p, s, patch.feature, patch.conditions)) return false;
    if (patch.when_integer_set) {
        int64_t v = 0;
        if (!parse_canonical_integer(mod_option_value(p, s, patch.feature, patch.when_integer_option), v)) return false;
        return compare_holds(v, patch.when_integer_op, patch.when_integer_value);
    }
    return true;
}

// The replace_from form: the option value encoded into a copy of the guard.
void build_encoded(const ModPackage& p, const ModSelection& s, const ModPatch& patch, ModPlanPatch& w,
                   std::vector<ModPlanPatch>& patches, std::vector<std::string>& errors) {
    const std::string text = mod_option_value(p, s, patch.feature, patch.replace_from);
    if (patch.omit_when_default) {
        const ModOption* o = find_option_record(p.options, patch.feature, patch.replace_from);
        // The comparison is on the text, before any encoding, so a default value produces no write
        // even if its encoded bytes would differ from the guard.
        if (o && text == o->default_value) return;
    }
    int64_t v = 0;
    bool ok = option_integer(text, patch.addend, v);
    // Starting from the guard keeps every byte that the encoding does not touch, and gives the
    // replacement the length that write_valid demands.
    w.replacement = w.expected;
    if (ok && patch.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
        // The two immediates: bits 16..31 into the LUI, bits 0..15 into the ORI.
        ok = v >= 0 && v <= 0xFFFFFFFFll && put_le(w.replacement, 0, (v >> 16) & 0xFFFF, 2) &&
             put_le(w.replacement, 4, v & 0xFFFF, 2);
    } else if (ok) {
        const uint32_t width = encoding_width(patch.encoding);
        ok = width != 0 && put_le(w.replacement, patch.replace_from_offset, v, width);
    }
    if (!ok) {
        errors.push_back(p.id + "/" + patch.feature + ": could not encode replace_from option " + patch.replace_from);
        return;
    }
    // A write that changes nothing is dropped, except under omit_when_default: there a non-default
    // value is planned even when its bytes equal the guard.
    if (w.replacement == w.expected && !patch.omit_when_default) return;
    patches.push_back(std::move(w));
}

// Adds the run at offset unless it only repeats the guard.
void add_run(const ModPlanPatch& w, uint64_t offset, std::vector<uint8_t>&& bytes, std::vector<ModPlanSparseWrite>& runs) {
    // Reads the guard at offset without a bounds check, so callers must first have established
    // that the run lies inside it.
    if (std::equal(bytes.begin(), bytes.end(), w.expected.begin() + ptrdiff_t(offset))) return;
    runs.push_back({offset, std::move(bytes)});
}

// The fields form: literal and encoded runs inside the guard. False when a field fails.
bool build_sparse_runs(const ModPackage& p, const ModSelection& s, const ModPatch& patch, const ModPlanPatch& w,
                       std::vector<ModPlanSparseWrite>& runs, std::string& failed_option) {
    const uint64_t n = w.expected.size();
    // Subtracting from n after the offset check avoids the wrap that offset + width could produce.
    // With an 8-byte guard, offset 6 and width 2 pass, offset 7 and width 2 do not.
    auto inside = [n](int64_t offset, uint64_t width) {
        return offset >= 0 && uint64_t(offset) <= n && n - uint64_t(offset) >= width;
    };
    for (const ModPatchField& field : patch.fields) {
        // Set before any check, so that each false return leaves the option of the field that
        // failed for the caller's message.
        failed_option = field.option;
        if (!field.replace.empty()) {
            if (!inside(field.offset, field.replace.size())) return false;
            add_run(w, uint64_t(field.offset), std::vector<uint8_t>(field.replace), runs);
            continue;
        }
        int64_t v = 0;
        if (!option_integer(mod_option_value(p, s, patch.feature, field.option), field.addend, v)) return false;
        if (field.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
            std::vector<uint8_t> hi(2), lo(2);
            if (v < 0 || v > 0xFFFFFFFFll || !inside(field.offset, 8)) return false;
            put_le(hi, 0, (v >> 16) & 0xFFFF, 2);
            put_le(lo, 0, v & 0xFFFF, 2);
            // The halves are separate runs, so the opcode bytes between them are not written, and
            // a half that equals the guard is left out on its own.
            add_run(w, uint64_t(field.offset), std::move(hi), runs);
            add_run(w, uint64_t(field.offset) + 4, std::move(lo), runs);
            continue;
        }
        const uint32_t width = encoding_width(field.encoding);
        std::vector<uint8_t> bytes(width);
        // The order matters: a width of 0 must stop before put_le, and the range must be inside
        // the guard before add_run compares against it.
        if (width == 0 || !put_le(bytes, 0, v, width) || !inside(field.offset, width)) return false;
        add_run(w, uint64_t(field.offset), std::move(bytes), runs);
    }
    return true;
}

}  // namespace

std::string plan_location_text(uint32_t target, uint64_t address) {
    // The end is exclusive, so the text names the single byte at address.
    return std::string(plan_target_name(target)) + ":0x" + plan_hex_number(address) + "-0x" + plan_hex_number(address + 1);
}

void mod_plan_declarative_patches(const ModPackage& p, const ModSelection& s, std::vector<ModPlanPatch>& patches,
                                  std::vector<std::string>& errors) {
    std::vector<const ModPatch*> kept;
    for (const ModPatch& patch : p.patches)
        if (patch_selected(p, s, patch)) kept.push_back(&patch);
    // Patches of equal order keep their manifest order. The sequence counts because the merge
    // favours the earlier of two clashing writes.
    std::stable_sort(kept.begin(), kept.end(), [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });

    for (const ModPatch* patch : kept) {
        ModPlanPatch w;
        w.target = patch->target;
        w.address = uint64_t(patch->address);
        w.expected = patch->expected;
        w.package_id = p.id;
        w.feature_id = patch->feature;
        // The form is chosen by which members are filled: neither fields nor replace_from means a
        // whole replacement. Its length is not compared with the guard here; write_valid does that
        // during the merge.
        if (patch->fields.empty() && patch->replace_from.empty()) {
            w.replacement = patch->replace;
            patches.push_back(std::move(w));
        } else if (patch->fields.empty()) {
            build_encoded(p, s, *patch, w, patches, errors);
        } else {
            std::string failed_option;
            // w is passed both as the source of the guard and, through w.sparse, as the
            // destination. This works because add_run reads only w.expected.
            if (!build_sparse_runs(p, s, *patch, w, w.sparse, failed_option)) {
                errors.push_back(p.id + "/" + patch->feature + ": could not encode sparse field option " + failed_option);
                continue;
            }
            // Every run repeated the guard, so there is nothing to write. An empty list must not
            // go on, since write_valid takes empty sparse to mean the whole-replacement form.
            if (w.sparse.empty()) continue;
            // Fields may come in any order, but write_valid requires ascending runs. Overlapping
            // fields are not detected here; the merge rejects them as an invalid write.
            std::sort(w.sparse.begin(), w.sparse.end(),
                      [](const ModPlanSparseWrite& a, const ModPlanSparseWrite& b) { return a.offset < b.offset; });
            patches.push_back(std::move(w));
        }
    }
}

void mod_plan_builtin_patches(const ModPackage& p, const ModSelection& s, const ModResolveContext& context,
                              std::vector<ModPlanPatch>& patches, std::vector<std::string>& errors) {
    // The resolver id is whatever follows the first eight characters; a text of eight or fewer
    // gives an empty id.
    const std::string id = p.resolver.size() > 8 ? p.resolver.substr(8) : std::string();
    const ModBuiltinResolver* resolver = mod_resolver_find(id);
    if (!resolver) return;   // validation has reported it
    // The general message is added only when the list is empty, so a failed resolver leaves at
    // least one error without burying a more precise one.
    if (!(*resolver)(p, s, context, patches, errors) && errors.empty())
        errors.push_back(p.id + ": built-in resolver failed");
}

// Compares only the addresses both spans cover. Spans of 4 bytes at 10 and 12 share 12 and 13,
// read as a.bytes[2] and b.bytes[0] onwards. Spans that do not meet give lo >= hi and return
// false. Neither start + length may overflow, which write_valid ensures for merged writes.
bool mod_plan_first_difference(const ModPlanSpan& a, const ModPlanSpan& b, uint64_t& address) {
    const uint64_t lo = std::max(a.start, b.start);
    const uint64_t hi = std::min(a.start + a.length, b.start + b.length);
    for (uint64_t x = lo; x < hi; ++x)
        if (a.bytes[x - a.start] != b.bytes[x - b.start]) {
            address = x;
            return true;
        }
    return false;
}

namespace {

// A write the merge can compare: a non-empty guard, a whole replacement of the same length or
// ascending disjoint non-empty runs inside the guard, and no range past the end of the
// address space.
bool write_valid(const ModPlanPatch& w) {
    const uint64_t n = w.expected.size();
    // Written as a subtraction because address + n could itself wrap; the later range arithmetic
    // relies on this check.
    if (n == 0 || w.address > std::numeric_limits<uint64_t>::max() - n) return false;
    if (w.sparse.empty()) return w.replacement.size() == n;
    if (!w.replacement.empty()) return false;
    uint64_t end = 0;
    for (const ModPlanSparseWrite& run : w.sparse) {
        // end is where the previous run stopped. Runs at 0 and 4 of two bytes each pass in an
        // 8-byte guard, and a run may begin exactly at end, but one at offset 1 after the first
        // would overlap and fail.
        if (run.bytes.empty() || run.offset < end || run.offset > n || n - run.offset < run.bytes.size()) return false;
        end = run.offset + run.bytes.size();
    }
    return true;
}

// Does not look at the target, which the caller has compared already, nor at the owners: two
// features asking for the same write count as duplicates. A whole and a sparse write with the same
// effect do not.
bool write_duplicate(const ModPlanPatch& a, const ModPlanPatch& b) {
    return a.address == b.address && a.expected == b.expected && a.replacement == b.replacement && a.sparse == b.sparse;
}

// Borrows the guard's bytes, so the span is valid only while w.expected is left unchanged.
ModPlanSpan guard_span(const ModPlanPatch& w) { return {w.address, w.expected.data(), w.expected.size()}; }

// Lowest address written by both where the guards or the written bytes differ.
bool write_clash(const ModPlanPatch& w, const ModPlanPatch& a, uint64_t& address) {
    bool found = false;
    const ModPlanSpan wg = guard_span(w), ag = guard_span(a);
    mod_plan_for_each_written(w, [&](const ModPlanSpan& ws) {
        mod_plan_for_each_written(a, [&](const ModPlanSpan& as) {
            const uint64_t lo = std::max(ws.start, as.start);
            const uint64_t hi = std::min(ws.start + ws.length, as.start + as.length);
            // Once a clash is known, later pairs of spans are searched only below it, so the
            // result is the lowest address whatever order the spans come in. Overlapping writes
            // with equal bytes are no clash.
            for (uint64_t x = lo; x < hi && (!found || x < address); ++x) {
                if (ws.bytes[x - ws.start] != as.bytes[x - as.start] ||
                    wg.bytes[x - wg.start] != ag.bytes[x - ag.start]) {
                    address = x;
                    found = true;
                    break;
                }
            }
        });
    });
    return found;
}

}  // namespace

// Records a clash twice, as text in errors and as a structured issue. how carries its own spaces,
// giving for example "a/f collides at KEY with b/g".
void mod_plan_report_clash(ModResolution& result, const std::string& package_id, const std::string& feature_id,
                           const char* how, const std::string& key, const std::string& other_package_id,
                           const std::string& other_feature_id) {
    ModIssue issue;
    issue.message = package_id + "/" + feature_id + how + key + " with " + other_package_id + "/" + other_feature_id;
    issue.key = key;
    issue.package_id = package_id;
    issue.feature_id = feature_id;
    issue.other_package_id = other_package_id;
    issue.other_feature_id = other_feature_id;
    // The message is copied before issue is moved from on the next line.
    result.errors.push_back(issue.message);
    result.issues.push_back(std::move(issue));
}

void mod_plan_merge_patches(ModResolution& result) {
    std::vector<ModPlanPatch> accepted;
    for (ModPlanPatch& w : result.patches) {
        if (!write_valid(w)) {
            // An invalid write is reported and dropped before any comparison, as the span
            // arithmetic below needs the limits that write_valid checks.
            result.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        // Only accepted writes are compared, so a rejected one cannot block a later write. The
        // first clash ends the search, which gives at most one report per write.
        for (const ModPlanPatch& a : accepted) {
            if (a.target != w.target) continue;
            if (write_duplicate(w, a)) {
                // A duplicate is dropped silently, since the accepted write already has the same
                // effect.
                keep = false;
                break;
            }
            // Written ranges lie inside the guards: apart guards cannot clash at all.
            if (w.address >= a.address + a.expected.size() || a.address >= w.address + w.expected.size()) continue;
            uint64_t x = 0;
            // Guards must agree wherever they overlap, even at bytes neither patch writes, because
            // both expectations cannot hold for the same game data.
            if (mod_plan_first_difference(guard_span(w), guard_span(a), x)) {
                mod_plan_report_clash(result, w.package_id, w.feature_id, " has an incompatible guard at ",
                                      plan_location_text(w.target, x), a.package_id, a.feature_id);
                keep = false;
                break;
            }
            if (write_clash(w, a, x)) {
                mod_plan_report_clash(result, w.package_id, w.feature_id, " collides at ",
                                      plan_location_text(w.target, x), a.package_id, a.feature_id);
                keep = false;
                break;
            }
        }
        if (keep) accepted.push_back(std::move(w));
    }
    // The elements of the old list may have been moved from, so the whole list is replaced by the
    // accepted writes, still in their original order.
    result.patches = std::move(accepted);
}

}  // namespace TanveliskV4
