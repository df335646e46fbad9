/*
 * Writes a finished plan as text, one line per decision, and hashes that text into the
 * fingerprint. Lines follow the order of the result's lists, so a different order, value or
 * separator gives another fingerprint for the same choices. The text is built from the lists after
 * merging, together with the effective selection that supplies feature states and option values.
 */
#include "mods/mod_plan_text.h"

#include <cinttypes>
#include <cstdio>

#include "mods/mod_selection_query.h"
#include "runtime/cdrom/hash.h"

namespace TanveliskV4 {

namespace {

// The value an option had in the plan: the stored text of its feature, else its default.
const std::string& plan_option_value(const ModPackage& p, const ModSelection* s, const ModFeature& f,
                                     const ModOption& o) {
    // The result refers into the selection or the option itself, so both have to outlive its use.
    // A feature without a stored value for this option falls through to the default.
    if (s) {
        const std::map<std::string, std::string>* values = nullptr;
        if (f.legacy_feature) {
            // A legacy feature has its values directly in the package's selection; other features
            // have a selection record of their own.
            values = &s->values;
        } else if (const ModFeatureSelection* fsel = mod_feature_selection(p, *s, f.id)) {
            values = &fsel->values;
        }
        if (values) {
            auto v = values->find(o.id);
            if (v != values->end()) return v->second;
        }
    }
    return o.default_value;
}

void package_lines(std::string& text, const ModPackage& p, const ModSelectionMap& effective) {
    auto entry = effective.find(p.id);
    // A package without an entry in effective is described by its defaults, for feature states as
    // well as option values.
    const ModSelection* s = entry == effective.end() ? nullptr : &entry->second;
    text += p.id + "@" + p.version + "\n";
    for (const ModFeature& f : p.features) {
        const bool on = s ? mod_feature_enabled_under(p, *s, f) : f.default_enabled;
        text += "feature:" + f.id + "=" + (on ? "enabled" : "disabled") + "\n";
        for (const ModOption& o : p.options)
            if (o.feature == f.id) text += "feature:" + f.id + ":" + o.id + "=" + plan_option_value(p, s, f, o) + "\n";
    }
}

void patch_line(std::string& text, const ModPlanPatch& w) {
    const std::string name = plan_target_name(w.target);
    // A plain write reads like main_exe@80010000:0a>0b, guard before replacement. A sparse one
    // lists its guard once and then each run as offset=bytes with a trailing comma, the offsets
    // being relative to the address.
    if (w.sparse.empty()) {
        text += name + "@" + plan_hex_number(w.address) + ":" + hex_encode(w.expected) + ">" + hex_encode(w.replacement);
    } else {
        text += "sparse_" + name + "@" + plan_hex_number(w.address) + ":guard=" + hex_encode(w.expected) + ":owned=";
        for (const ModPlanSparseWrite& run : w.sparse) text += plan_hex_number(run.offset) + "=" + hex_encode(run.bytes) + ",";
    }
    text += ":" + w.package_id + ":" + w.feature_id + "\n";
}

}  // namespace

std::string plan_hex_number(uint64_t v) {
    // The longest value takes 16 digits and the NUL, so 24 characters are enough.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

const char* plan_target_name(uint32_t target) {
    return target == MOD_TARGET_MAIN_EXE ? "main_exe" : target == MOD_TARGET_DISC_RAW ? "disc_raw" : "disc_user";
}

std::string hex_encode(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High digit first: 0x3f gives 3 from the shift and f from the mask.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string mod_plan_text(const ModResolution& result, const std::string& disc_sha256,
                          const ModSelectionMap& effective) {
    // The disc digest opens the text, so the same mods on another disc get another fingerprint.
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* p : result.packages) package_lines(text, *p, effective);
    for (const ModPlanPatch& w : result.patches) patch_line(text, w);
    // The payload is represented by its digest rather than its bytes, which keeps the line short
    // and still ties the plan to the content.
    for (const ModPlanOverlay& o : result.overlays)
        text += std::string(o.target == MOD_TARGET_DISC_RAW ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
                plan_hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
                o.feature_id + "\n";
    for (const ModPlanDerivedDisc& d : result.derived_discs)
        text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
                d.output_sha256 + ":" + d.package_id + "\n";
    for (const ModPlanPlugin& g : result.plugins)
        text += "plugin:" + g.plugin_id + ":" + g.package_id + ":" + g.feature_id + "\n";
    // A resource without verified media is named by its path, so moving that file changes the
    // fingerprint.
    for (const ModPlanResource& r : result.resources) {
        text += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=";
        // Verified donor media are named by content, so the plan does not depend on where
        // the player keeps them.
        if (r.media)
            text += r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256;
        else
            text += r.path.string();
        text += "\n";
    }
    return text;
}

std::string mod_plan_fingerprint(const std::string& text) {
    uint8_t digest[32];
    hash_buffer_sha256(text.data(), text.size(), digest);
    // The leading :: selects the global function, which takes the raw digest; 32 bytes become 64
    // digits.
    return ::sha256_hex(digest);
}

}  // namespace TanveliskV4
