/*
 * Answers which disc image to use, what it should contain and which image is mounted in its place.
 * Comparisons between discs go through disc_key, so list lookups, per-disc game ids and per-disc
 * fingerprints agree on when two paths mean the same disc. The per-disc tables must therefore be
 * keyed by the upper-cased stem. disc_identity_check combines the expected id with one inspection
 * of the image and reports problems as notices.
 */
#include "app/startup/disc_choice.h"

#include <cstdio>
#include <filesystem>

#include "app/startup/startup.h"
#include "app/startup/startup_notice.h"
#include "app/startup/title_config.h"
#include "mods/derived_disc.h"
#include "mods/mod_session.h"
#include "runtime/cdrom/disc_inspect.h"
#include "runtime/cdrom/disc_mount.h"

// For example, "isos/Game (Disc 1).cue" and "Game (disc 1).BIN" both give "GAME (DISC 1)". Only
// the last extension is dropped, and letters outside a to z stay as they are.
std::string disc_key(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return stem;
}

std::string select_disc_by_number(const std::vector<std::string>& discs, int n, const std::string& current) {
    // n is checked against 1 before the cast to size_t, where a negative number would become a
    // huge one.
    if (discs.size() < 2 || n < 1 || static_cast<size_t>(n) > discs.size()) return current;
    const std::string& entry = discs[static_cast<size_t>(n - 1)];
    // Keeps the caller's own path, so a .bin chosen by hand is not swapped for the listed .cue.
    if (!current.empty() && disc_key(current) == disc_key(entry)) return current;
    return entry;
}

int disc_list_index(const std::vector<std::string>& discs, const std::string& path) {
    if (path.empty()) return -1;
    const std::string key = disc_key(path);
    for (size_t i = 0; i < discs.size(); ++i)
        if (disc_key(discs[i]) == key) return static_cast<int>(i);
    return -1;
}

std::string choose_mount_path(const std::string& path) { return disc_mount_resolve(path).mount_path; }

std::string expected_disc_game_id(const std::string& path, const std::string& game_id) {
    // Once the per-disc table has entries, the title's id is no longer a fallback: a disc missing
    // from it gets an empty id, which disc_identity_check takes as nothing to verify.
    if (disc_game_ids.empty()) return game_id;
    auto it = disc_game_ids.find(disc_key(path));
    return it == disc_game_ids.end() ? std::string() : it->second;
}

NetplayDiscRequirements disc_netplay_requirements(const std::string& path) {
    const NetplayDiscRequirement& t = netplay_disc_requirement;
    NetplayDiscRequirements r;
    r.require_cue = t.require_cue ? 1 : 0;
    r.required_tracks = t.required_tracks;
    r.has_required_leadout_lba = t.has_leadout_lba ? 1 : 0;
    r.required_leadout_lba = static_cast<uint32_t>(t.leadout_lba);
    r.required_disc_fp = t.disc_fp;
    // Only the fingerprint varies per disc; an unlisted disc keeps the title's one, and the cue,
    // track and lead-out rules are shared.
    if (!disc_netplay_fingerprints.empty()) {
        auto it = disc_netplay_fingerprints.find(disc_key(path));
        if (it != disc_netplay_fingerprints.end()) r.required_disc_fp = it->second;
    }
    return r;
}

bool disc_identity_check(const std::string& path, const std::string& game_id) {
    const std::string expected = expected_disc_game_id(path, game_id);
    const DiscInspection insp = disc_inspect(path, expected, 0, false, false, nullptr);
    const bool present = expected.empty() || insp.serial_matched;
    std::string text = insp.message;
    // Words a message only when the inspection gave none, the header was readable and the id was
    // absent.
    if (insp.file_opened && insp.iso_header_found && !present && text.empty()) {
        std::string upper = expected;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        text = "The disc header is readable, but it does not contain the expected game ID " + upper +
               " in the early disc metadata.";
    }
    if (!insp.file_opened) {
        startup_notice(StartupNoticeKind::warning, "Disc Image Not Found", text + "\n\nSelected path:\n" + path);
        return false;
    }
    if (!insp.iso_header_found || !present)
        startup_notice(StartupNoticeKind::warning, "Disc Image Warning",
                       text + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

std::string mounted_disc_path(const std::string& stock_path) {
    const std::string derived = mod_session_disc_path();
    if (derived.empty()) return stock_path;
    std::printf("tanvelisk: stock disc remains %s; mounting private mod cache %s\n", stock_path.c_str(),
                derived.c_str());
    return derived;
}
