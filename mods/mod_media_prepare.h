// Media preparation: before a launch resolves its mods, each enabled feature of a selected
// package that names a media preparer (manifest key `prepare`) and targets the running game
// hands its selected input files to that trusted preparer, and the files it produces become the
// feature's selected resources. Preparers run one after another in package-id and feature
// order; the selection changes only when every one of them succeeded.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "mods/mod_catalog.h"
#include "mods/mod_package.h"
#include "mods/mod_plugin_registry.h"

namespace TanveliskV4 {

// What one preparer call gets, read-only.
struct MediaPrepareRequest {
    const ModPackage* package = nullptr;           // the package being prepared
    std::string feature_id;                        // the enabled feature
    std::filesystem::path disc_image;              // the game disc image being launched
    std::filesystem::path imports_dir;             // where preparers keep what they produce
    std::filesystem::path mods_root;               // the manager's mods folder
    std::map<std::string, std::string> inputs;     // input resource id -> UTF-8 path ("" unselected)
};

// Runs the preparers for game_id. True: every preparer ran and its outputs are stored in
// manager.selections. False: *error_out (when given) holds the reason and manager.selections
// is exactly as before. use_second runs each registry entry's second callable.
bool mod_media_prepare(ModPackageManager& manager, const std::string& game_id,
                       const std::filesystem::path& disc_image, const std::filesystem::path& imports_dir,
                       std::string* error_out, bool use_second);

// The launch's call: the imports folder comes from mod_imports_dir, located and created only
// when a preparer is about to run; the first callable of each entry runs.
bool mod_media_prepare_for_launch(ModPackageManager& manager, const std::string& game_id,
                                  const std::filesystem::path& disc_image, std::string* error_out);

// The player's private imports folder: $XDG_DATA_HOME/tanvelisk/imports, else
// $HOME/.local/share/tanvelisk/imports (relative values are ignored), created with mode 0700 and
// refused when it exists but is not a folder owned by the user. Without either variable:
// "cannot locate imports folder (set XDG_DATA_HOME or HOME)" and nothing is created.
bool mod_imports_dir(std::filesystem::path& out, std::string* error);

}  // namespace TanveliskV4
