// The netplay forms of a mod plan. Every player of a session runs the same plan, named by its
// fingerprint: a joining player rewrites its selection to match the host's offer and commits it
// (the commit's netplay check then compares fingerprints); a player without an offer commits its
// own selection and publishes that plan's fingerprint. The player's own manager is kept aside and
// put back when the session ends before the game starts. With a title netplay profile
// registered, the profile's session check does the whole job instead.
#pragma once
#include <string>

#include "mods/mod_catalog.h"

// Joins the host's offer (netplay_session_offer); without one, publishes this machine's plan.
// False with the reason in *error_out (when given); a failure leaves the catalog, selection and
// netplay fingerprint as they were.
bool netplay_mod_plan_resolve(const std::string& disc_path, std::string* error_out);
// Commits the player's selection without saving it and publishes its content fingerprint.
bool mod_lan_fingerprint(const std::string& disc_path, std::string* error_out);
// The commit's netplay check: true when no netplay fingerprint is set or this machine's content
// fingerprint equals it; else false with the reason in *error_out (when given).
bool netplay_mod_plan_check(std::string* error_out);
// The fingerprint of the current selection resolved without the disc identity, or empty when
// there is no plan or it holds loaded media without a full digest.
std::string mod_plan_content_fingerprint();
// Back to the player's own mods after a session that ended before the game started.
void mod_session_refresh();
// The netplay fingerprint in force (empty: none).
const std::string& netplay_mod_plan_fingerprint();
TanveliskV4::ModPackageManager& mod_runtime_manager();

// Feature lists: items separated by ','; an item is a feature id, optionally '=' and settings
// separated by '+'; a setting is an option name, '~' and a value.
// Applies the options the list gives the feature (the first item of it that carries a value).
bool netplay_feature_options_apply(TanveliskV4::ModPackageManager& manager, const std::string& package_id,
                                   const std::string& feature_id, const std::string& feature_list,
                                   std::string* error_out);
// An empty list names every feature; otherwise true when an item's key is the feature id.
bool option_list_has_feature(const std::string& feature_list, const std::string& feature_id);
// Divides at the first '='; without one the key is the whole item and the value empty.
void split_key_value(const std::string& item, std::string& key, std::string& value);
// A package-style package has exactly one feature, the one that stands for the package itself.
bool mod_package_is_package_style(const TanveliskV4::ModPackage& package);
