/*
 * Turns the selected manifest records of one package into plan entries, then reconciles the
 * entries gathered from several packages. The builders filter records by the player's selection,
 * check the payload, plug-in id or media behind them, and append to the shared ModResolution; a
 * failure adds an error text and the next record is still handled. The merge steps run on the
 * collected lists and rewrite them with the survivors, where an earlier entry wins over a later
 * one. The overlay merge compares with result.patches, so that list has to be merged first.
 */
#include "mods/mod_plan_entries.h"

#include <algorithm>

#include "mods/mod_files.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_patch_assembly.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_selection_query.h"

namespace TanveliskV4 {

namespace {

// The record's feature exists and is enabled, and every condition has its wanted value.
bool record_selected(const ModPlanInput& in, const std::string& feature, const ModConditionMap& conditions) {
    // A record that names a feature the package lacks gets null here and counts as not selected;
    // no error is raised.
    const ModFeature* f = find_feature_record(in.package.features, feature);
    return f && mod_feature_enabled_under(in.package, in.selection, *f) &&
           mod_option_values_match(in.package, in.selection, feature, conditions);
}

// The enabled state of another package's feature, false when that package is not enabled.
bool when_feature_state(const ModPlanInput& in, const ModOverlay& o) {
    auto it = in.enabled.find(o.package);
    if (it == in.enabled.end()) return false;
    const ModPackage& other = *it->second;
    const ModFeature* f = find_feature_record(other.features, o.when_feature);
    // The feature is judged under the other package's own selection, because in.selection belongs
    // to the package that owns the overlay.
    return f && mod_feature_enabled_under(other, mod_selection_of(in.effective, o.package), *f);
}

template <typename Record>
void sort_by_order(std::vector<const Record*>& records) {
    // Records with equal order keep their place in the package's list: orders 5, 0, 5 come out as
    // 0, first 5, second 5. The merges keep the earlier entry, so an unstable sort could change
    // which one survives.
    std::stable_sort(records.begin(), records.end(), [](const Record* a, const Record* b) { return a->order < b->order; });
}

}  // namespace

void mod_plan_derived_discs(const ModPlanInput& in, ModResolution& result) {
    const ModPackage& p = in.package;
    // The empty test has to come before front(), which is undefined on an empty vector.
    if (p.features.empty() || !p.features.front().legacy_feature || !in.selection.enabled) return;
    for (const ModDerivedDisc& d : p.derived_discs) {
        if (!mod_option_values_match(p, in.selection, "legacy", d.conditions)) continue;
        result.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
    }
}

void mod_plan_overlays(const ModPlanInput& in, ModResolution& result) {
    const ModPackage& p = in.package;
    std::vector<const ModOverlay*> kept;
    for (const ModOverlay& o : p.overlays) {
        if (!record_selected(in, o.feature, o.conditions)) continue;
        // An other package that is not enabled counts as state false, so an overlay that wants
        // false still applies then, while one that wants true is left out.
        if (o.when_feature_set && when_feature_state(in, o) != o.enabled) continue;
        kept.push_back(&o);
    }
    sort_by_order(kept);
    for (const ModOverlay* o : kept) {
        std::vector<uint8_t> bytes;
        std::string message;
        // A failure costs only this overlay, so one call can report several bad payloads.
        if (!read_file_bytes(o->file, bytes, &message)) {
            result.errors.push_back(p.id + "/" + o->feature + ": " + message);
            continue;
        }
        // The package was checked at installation; a payload that no longer matches was edited.
        if (bytes.size() != o->size || sha256_hex(bytes) != o->sha256) {
            result.errors.push_back(p.id + "/" + o->feature + ": overlay payload changed after installation");
            continue;
        }
        // The payload is moved in only after its size and digest matched, and the later merge
        // compares these bytes without reading the file again. The expected_sha256 is only carried
        // along here, not tested.
        result.overlays.push_back({o->target, o->offset, std::move(bytes), o->sha256, o->expected_sha256, p.id, o->feature});
    }
}

void mod_plan_plugins(const ModPlanInput& in, ModResolution& result) {
    const ModPackage& p = in.package;
    std::vector<const ModPlugin*> kept;
    for (const ModPlugin& g : p.plugins)
        if (record_selected(in, g.feature, g.conditions)) kept.push_back(&g);
    sort_by_order(kept);
    for (const ModPlugin* g : kept) {
        // Looking up the id before adding the entry keeps ids the registry does not know out of
        // the plan.
        if (!mod_plugin_registry_find(g->id)) {
            result.errors.push_back(p.id + "/" + g->feature + ": trusted plugin is unavailable: " + g->id);
            continue;
        }
        result.plugins.push_back({g->id, p.id, g->feature, uint8_t(g->netplay_local_view), uint8_t(g->netplay_input),
                                  uint8_t(g->netplay_host_output)});
    }
}

void mod_plan_resources(const ModPlanInput& in, ModResolution& result) {
    const ModPackage& p = in.package;
    // A preparer's outputs were recorded by an earlier launch step that this call skips.
    if (in.skip_prepared_resources && !p.prepare.empty()) return;
    for (const ModResource& r : p.resources) {
        if (r.input_only) continue;
        const ModFeature* f = find_feature_record(p.features, r.feature);
        // Resources have no option conditions here, unlike overlays and plug-ins; the feature
        // state alone decides.
        if (!f || !mod_feature_enabled_under(p, in.selection, *f)) continue;
        std::filesystem::path path = mod_resource_path(p, in.selection, r.feature, r.id);
        // An empty path means no file was selected: an error for a required resource, a silent
        // skip for an optional one.
        if (path.empty()) {
            if (r.required) result.errors.push_back(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
            continue;
        }
        // The media pointer starts null and stays so for a resource without a digest;
        // mod_plan_text then names the resource by its path instead of its content.
        ModPlanResource entry{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
        if (!r.sha256.empty()) {
            std::string message;
            if (!donor_media_verify(path, r.format, r.size, r.sha256, entry.media, &message)) {
                result.errors.push_back(p.id + "/" + r.feature + ": " + r.id + ": " + message);
                continue;
            }
        }
        result.resources.push_back(std::move(entry));
    }
}

void mod_plan_check_derived_discs(ModResolution& result) {
    // The list itself is left unchanged; with providers a and b the error ends in "a, b".
    if (result.derived_discs.size() <= 1) return;
    std::string text = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < result.derived_discs.size(); ++i) {
        if (i) text += ", ";
        text += result.derived_discs[i].package_id;
    }
    result.errors.push_back(std::move(text));
}

void mod_plan_merge_plugins(ModResolution& result) {
    std::vector<ModPlanPlugin> kept;
    for (ModPlanPlugin& e : result.plugins) {
        auto k = std::find_if(kept.begin(), kept.end(), [&](const ModPlanPlugin& k) { return k.plugin_id == e.plugin_id; });
        if (k == kept.end()) {
            kept.push_back(std::move(e));
        } else if (k->package_id != e.package_id || k->feature_id != e.feature_id) {
            // The report names the later entry first and the kept owner second; the later entry is
            // then dropped.
            mod_plan_report_clash(result, e.package_id, e.feature_id, " collides at ", "plugin:" + e.plugin_id,
                                  k->package_id, k->feature_id);
        }
    }
    // Replaced only after the loop, since e refers into result.plugins until then.
    result.plugins = std::move(kept);
}

namespace {

// The span points into the payload without copying it, so it must not be used once the overlay has
// been moved from.
ModPlanSpan payload_span(const ModPlanOverlay& o) { return {o.offset, o.payload.data(), o.payload.size()}; }

// The ranges are half-open: [0x100, 0x110) and [0x110, 0x120) touch but do not overlap, as 0x110 <
// 0x110 is false.
bool spans_overlap(const ModPlanSpan& a, const ModPlanSpan& b) {
    return a.start < b.start + b.length && b.start < a.start + a.length;
}

// The first patch write whose written bytes differ from the overlay's, with the lowest such
// address; guards play no part (the overlay replaces those bytes as a whole).
const ModPlanPatch* patch_conflict(const ModPlanOverlay& o, const std::vector<ModPlanPatch>& patches, uint64_t& x) {
    const ModPlanSpan os = payload_span(o);
    for (const ModPlanPatch& w : patches) {
        if (w.target != o.target) continue;
        bool found = false;
        mod_plan_for_each_written(w, [&](const ModPlanSpan& ws) {
            uint64_t at = 0;
            // The lowest address is sought over all runs without relying on their order:
            // differences at 0x20 and then 0x10 leave x at 0x10. The found flag lets the first hit
            // through whatever x held before.
            if (mod_plan_first_difference(os, ws, at) && (!found || at < x)) {
                x = at;
                found = true;
            }
        });
        // The first disagreeing patch in plan order ends the search, so an overlay reports at most
        // one patch clash.
        if (found) return &w;
    }
    return nullptr;
}

}  // namespace

void mod_plan_merge_overlays(ModResolution& result) {
    std::vector<ModPlanOverlay> accepted;
    for (ModPlanOverlay& o : result.overlays) {
        uint64_t x = 0;
        // Patch writes take precedence: the overlay is dropped and the patch list stays as it is.
        if (const ModPlanPatch* w = patch_conflict(o, result.patches, x)) {
            mod_plan_report_clash(result, o.package_id, o.feature_id, " collides at ", plan_location_text(o.target, x),
                                  w->package_id, w->feature_id);
            continue;
        }
        bool keep = true;
        const ModPlanSpan os = payload_span(o);
        for (const ModPlanOverlay& a : accepted) {
            if (a.target != o.target || !spans_overlap(os, payload_span(a))) continue;
            if (a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256) {
                keep = false;   // the same overlay from another package
                break;
            }
            // Overlays that overlap but agree on the shared bytes both stay: AA BB at 0 and BB CC
            // at 1 share only the BB at 1.
            if (mod_plan_first_difference(os, payload_span(a), x)) {
                mod_plan_report_clash(result, o.package_id, o.feature_id, " collides at ", plan_location_text(o.target, x),
                                      a.package_id, a.feature_id);
                keep = false;
                break;
            }
        }
        // Later overlays are compared with accepted ones only, so a dropped overlay causes no
        // further clashes.
        if (keep) accepted.push_back(std::move(o));
    }
    result.overlays = std::move(accepted);
}

}  // namespace TanveliskV4
