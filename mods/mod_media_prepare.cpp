/*
 * Runs the media preparers of the enabled features that apply to a game and records the files they
 * return as selected resources. Both public entry points lead to prepare_all, which walks the
 * catalog and hands each feature to prepare_feature, where the request is built, the callable runs
 * and its outputs are checked. Results collect in a working copy of the selections that replaces
 * the manager's own as the last step. A failure anywhere below is thrown by prepare_fail and
 * becomes a false return and a message in prepare_all.
 */
#include "mods/mod_media_prepare.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "mods/mod_requirements.h"
#include "mods/mod_selection_query.h"
#include "platform/env.h"
#include "platform/private_dir.h"
#include "runtime/trace/launch_timing.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

namespace {

// A failure of preparation: caught at the end of the call, which then leaves the selection alone.
struct MediaPrepareFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void prepare_fail(const std::string& message) { throw MediaPrepareFailure(message); }

using ImportsDirSource = std::function<fs::path()>;   // throws MediaPrepareFailure when there is none

// "*" matches every game id. A package with an empty target list matches none, so its preparer
// does not run.
bool targets_game(const ModPackage& p, const std::string& game_id) {
    for (const ModTarget& t : p.targets)
        if (t.game_id == "*" || t.game_id == game_id) return true;
    return false;
}

// Copies text into a 64-byte timing label, cut at 63 bytes; true when it was cut.
bool set_label(char (&label)[64], const std::string& text) {
    // One byte is kept for the terminator: a text of 70 bytes copies 63, puts the zero at index 63
    // and returns true, while one of exactly 63 bytes fits and returns false.
    const size_t n = text.size() < sizeof label - 1 ? text.size() : sizeof label - 1;
    std::memcpy(label, text.data(), n);
    label[n] = '\0';
    return n < text.size();
}

std::string utf8_text(const fs::path& path) {
    // The conversion can throw its own exception types, but prepare_all catches only
    // MediaPrepareFailure, so they are translated here rather than escaping to the caller.
    try {
        const std::u8string u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    } catch (const std::exception&) {
        prepare_fail("locale not supported");
    }
}

// One preparer call inside its own launch timing scope, recorded whether it succeeds or not.
bool run_preparer(const MediaPreparer& callable, const MediaPrepareRequest& request, MediaPrepareOutputs& outputs,
                  std::string& error) {
    PerfScope scope(LAUNCH_MEDIA_PROVIDER);
    bool cut = set_label(scope.sample.package_label, request.package->id);
    // set_label stands left of || so that it runs even when the package label was cut; the other
    // way round, short-circuiting would leave the feature label unwritten.
    cut = set_label(scope.sample.feature_label, request.feature_id) || cut;
    scope.sample.labels_truncated = cut ? 1 : 0;
    // An empty callable counts as a failed run.
    const bool ok = callable && callable(request, outputs, error);
    if (ok) scope.mark_ok();
    perf_scope_end(scope);
    return ok;
}

void prepare_feature(ModPackageManager& m, const ModPackage& p, const ModFeature& f, const ModPreparerEntry& entry,
                     bool use_second, const fs::path& disc_image, const ImportsDirSource& imports_dir,
                     ModSelectionMap& working) {
    MediaPrepareRequest request;
    request.package = &p;
    request.feature_id = f.id;
    request.disc_image = disc_image;
    request.mods_root = m.root;
    for (const ModResource& r : p.resources) {
        if (r.feature != f.id || !r.input_only) continue;
        // Read from the manager, whose selections stay untouched during the run, so outputs stored
        // in working by an earlier feature are not seen here.
        const std::string path = utf8_text(mod_feature_resource_get(m, p.id, f.id, r.id));
        // An optional input without a selection still goes into the request, as an empty text;
        // only a required one stops the run.
        if (path.empty() && r.required) prepare_fail(p.name + ": select " + r.label);
        request.inputs[r.id] = path;
    }
    // Asked for only after the inputs passed, so a missing required input fails before the launch
    // path creates a folder.
    request.imports_dir = imports_dir();

    MediaPrepareOutputs outputs;
    std::string error;
    if (!run_preparer(use_second ? entry.second : entry.first, request, outputs, error))
        prepare_fail(p.name + ": " + error);

    // An output must be declared by this feature, must not be one of its inputs and must have a
    // checksum in the manifest. The file itself is not read or hashed here.
    for (const auto& [id, path] : outputs) {
        const ModResource* r = mod_resource_find(p.resources, f.id, id);
        if (!r || r->input_only || r->sha256.empty())
            prepare_fail("preparer returned an undeclared or unverified output");
        // The subscripts create the package and feature entries when the player's selection has
        // none yet.
        working[p.id].features[f.id].resources[id] = utf8_text(path);
    }
    // Optional outputs may be left out; whatever working already held for them then stays.
    for (const ModResource& r : p.resources)
        if (r.feature == f.id && r.required && !r.input_only && !outputs.count(r.id))
            prepare_fail(p.name + ": preparer omitted " + r.label);
}

bool prepare_all(ModPackageManager& m, const std::string& game_id, const fs::path& disc_image,
                 const ImportsDirSource& imports_dir, std::string* error_out, bool use_second) {
    try {
        // Enabled states come from this one effective snapshot, while results go into a copy of
        // the stored selections, so outputs cannot change which features are visited.
        const ModSelectionMap effective = mod_effective_selection(m, nullptr, nullptr, nullptr);
        ModSelectionMap working = m.selections;
        for (const auto& [id, versions] : m.packages) {
            const ModPackage* p = mod_catalog_find_package(m, id);
            if (!p || p->prepare.empty() || !targets_game(*p, game_id)) continue;
            const ModSelection& selection = mod_selection_of(effective, p->id);
            for (const ModFeature& f : p->features) {
                if (!mod_feature_enabled_under(*p, selection, f)) continue;
                const ModPreparerEntry* entry = mod_preparer_find(p->prepare);
                // Checked per enabled feature: a package whose preparer is not registered causes
                // no failure while all its features are off.
                if (!entry) prepare_fail(p->name + ": media preparer is not installed");
                prepare_feature(m, *p, f, *entry, use_second, disc_image, imports_dir, working);
            }
        }
        // The only write to the manager's selections; a throw before this point discards working
        // with the stack.
        m.selections = std::move(working);
        return true;
    } catch (const MediaPrepareFailure& failure) {
        if (error_out) *error_out = failure.what();
        return false;
    }
}

}  // namespace

bool mod_media_prepare(ModPackageManager& manager, const std::string& game_id, const fs::path& disc_image,
                       const fs::path& imports_dir, std::string* error_out, bool use_second) {
    return prepare_all(manager, game_id, disc_image, [&] { return imports_dir; }, error_out, use_second);
}

bool mod_media_prepare_for_launch(ModPackageManager& manager, const std::string& game_id, const fs::path& disc_image,
                                  std::string* error_out) {
    fs::path located;
    // The path is kept in located, so several features share one lookup. The lambda is called
    // inside prepare_all's try block, which is where its failure is caught.
    const ImportsDirSource imports_dir = [&] {
        std::string error;
        if (located.empty() && !mod_imports_dir(located, &error)) prepare_fail(error);
        return located;
    };
    return prepare_all(manager, game_id, disc_image, imports_dir, error_out, false);
}

bool mod_imports_dir(fs::path& out, std::string* error) {
    fs::path base;
    const fs::path data_home = env_string("XDG_DATA_HOME");
    const fs::path home = env_string("HOME");
    // With XDG_DATA_HOME set to "data" and HOME to "/home/u", the first is relative and the base
    // becomes /home/u/.local/share.
    if (data_home.is_absolute()) base = data_home;
    else if (home.is_absolute()) base = home / ".local" / "share";
    else {
        if (error) *error = "cannot locate imports folder (set XDG_DATA_HOME or HOME)";
        return false;
    }
    const fs::path dir = base / "tanvelisk" / "imports";
    if (!fs_make_private_dir(dir.string(), error)) return false;
    // Assigned only once the folder is ready, so a failed call leaves out as it was.
    out = dir;
    return true;
}

}  // namespace TanveliskV4
