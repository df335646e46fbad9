/*
 * Keeps one process-wide record of the registered title profile, its display mode, the session
 * flag and the settings key, and answers queries from it. Registration comes first: without a
 * profile, mode changes, non-empty keys and active sessions are refused, while the permission
 * queries answer yes. title_profile_mix and title_profile_fingerprint derive their results from
 * this record, so the mode, and for the fingerprint the key, must be set before they are called.
 */
#include "mods/title_profile.h"

#include <cstdio>
#include <cstring>

#include "runtime/cdrom/hash.h"

using namespace TanveliskV4;

const char kTitleFingerprintTag[] = "tanvelisk-title-netplay-fp-v1:";
const char kTitleSettingsTag[] = "tanvelisk-title-set-v1:\n";
static_assert(sizeof kTitleFingerprintTag == 31, "the title tag is 30 characters and its NUL");
static_assert(sizeof kTitleSettingsTag == 25, "the settings tag is 23 characters, a line feed and the NUL");

namespace {

struct TitleRegistry {
    const TitleNetplayProfile* profile = nullptr;
    uint32_t mode = 0;
    bool session = false;
    std::string key;   // empty or 64 lower-case hex digits
};
TitleRegistry g_title;

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

bool absent_or_empty(const char* text) { return text == nullptr || text[0] == 0; }
const char* or_empty(const char* text) { return text ? text : ""; }

// Lower-case fold of hex when it has `length` hex digits; false otherwise.
bool fold_hex(const char* text, size_t length, std::string& out) {
    // The text must not be null. Length 0 accepts just the empty string. A failed fold can leave
    // out partly converted, so callers pass a local string.
    if (std::strlen(text) != length) return false;
    out.assign(text, length);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The terminating NUL is hashed too and separates neighbouring fields: "ab" then "c" gives other
// bytes than "a" then "bc".
void hash_text(Sha256Context& ctx, const char* text) { sha256_update(&ctx, text, std::strlen(text) + 1); }

}  // namespace

// Checks the whole description before storing the pointer, so a refused profile changes nothing
// and later code can rely on these rules without testing them again.
bool title_profile_register(const TitleNetplayProfile* p) {
    if (p == nullptr || absent_or_empty(p->id)) return false;
    if (absent_or_empty(p->name) || std::strlen(p->name) >= 64) return false;
    // Bits 0 to 2 are the valid modes, so 7 is the largest mask.
    if (p->mode_mask > 7) return false;
    if (p->renderer_plugin != nullptr && p->renderer_plugin[0] == 0) return false;
    // Package and feature come together or not at all; the renderer option and its value follow
    // the same rule below.
    if ((p->settings_package == nullptr) != (p->settings_feature == nullptr)) return false;
    if (p->settings_package && (p->settings_package[0] == 0 || p->settings_feature[0] == 0)) return false;
    if ((p->renderer_option == nullptr) != (p->renderer_option_value == nullptr)) return false;
    if (p->renderer_option &&
        (p->renderer_option[0] == 0 || p->renderer_option_value[0] == 0 || !p->renderer_plugin || !p->settings_package))
        return false;
    // Registering the same pointer again succeeds without resetting the selected mode. A different
    // profile is refused until title_profile_reset.
    if (g_title.profile) return g_title.profile == p;
    g_title.profile = p;
    const uint32_t m = p->mode_mask;
    // Starts in the lowest mode the mask permits: mask 6 gives mode 1, mask 4 gives mode 2, and
    // mask 0 or a mask with bit 0 set gives mode 0.
    g_title.mode = (m == 0 || (m & 1)) ? 0 : (m & 2) ? 1 : 2;
    return true;
}

const TitleNetplayProfile* title_profile_get() { return g_title.profile; }

const char* title_profile_name_or(const char* fallback) {
    return g_title.profile ? g_title.profile->name : fallback;
}

// Unlike the save state query below, this one does not depend on an active session.
bool title_profile_allows_rollback() { return !g_title.profile || g_title.profile->allows_rollback != 0; }

bool title_profile_allows_savestates() {
    return !(g_title.session && g_title.profile && g_title.profile->allows_savestates == 0);
}

void title_session_set(bool active) { g_title.session = active && g_title.profile != nullptr; }
bool title_session_active() { return g_title.session; }

void title_session_end() {
    g_title.session = false;
    g_title.key.clear();
}

uint32_t title_profile_mix(uint32_t value) {
    const TitleNetplayProfile* p = g_title.profile;
    if (!p) return value;
    uint32_t h = kFnvBasis;
    // This is the 32-bit FNV-1a hash of the name. The cast keeps characters above 0x7F from being
    // sign-extended into the upper bits.
    for (const char* c = p->name; *c; ++c) h = (h ^ uint8_t(*c)) * kFnvPrime;
    if (p->mode_mask == 0) return value ^ h;
    // One more hash round takes in the mode. It runs for mode 0 as well, so a profile with a mask
    // mixes differently from one without.
    return value ^ ((h ^ g_title.mode) * kFnvPrime);
}

bool title_session_key_set(const char* text) {
    if (text == nullptr) return false;
    // Clearing the key works without a profile, so a session that has no settings can pass its
    // empty fingerprint here.
    if (text[0] == 0) {
        g_title.key.clear();
        return true;
    }
    if (!g_title.profile || !g_title.profile->settings_package) return false;
    std::string folded;
    if (!fold_hex(text, 64, folded)) return false;
    g_title.key = folded;
    return true;
}

const std::string& title_session_key() { return g_title.key; }

bool title_profile_fingerprint(const char* hex, char out[65]) {
    const char* text = hex ? hex : "";
    std::string folded;
    if (!fold_hex(text, 0, folded) && !fold_hex(text, 64, folded)) return false;
    if (out == nullptr) return false;
    const TitleNetplayProfile* p = g_title.profile;
    if (!p) {
        // Without a profile the folded text passes through unhashed. The extra byte copies the
        // NUL, so at most 65 bytes are written.
        std::memcpy(out, folded.c_str(), folded.size() + 1);
        return true;
    }
    Sha256Context ctx;
    sha256_init(&ctx);
    hash_text(ctx, kTitleFingerprintTag);
    hash_text(ctx, folded.c_str());
    hash_text(ctx, p->id);
    hash_text(ctx, p->name);
    const uint8_t low = uint8_t(p->mode_mask & 0xFF);
    // The order of these bytes is part of the fingerprint. Flags are reduced to 0 or 1, so
    // allows_rollback values 1 and 5 hash alike.
    const uint8_t flags[6] = {low,
                              uint8_t(low != 0 ? g_title.mode : 0),
                              uint8_t(p->allows_rollback != 0),
                              uint8_t(p->allows_savestates != 0),
                              uint8_t(p->boot_override != 0),
                              uint8_t(p->gl_textures != 0)};
    sha256_update(&ctx, flags, sizeof flags);
    // The renderer plug-in counts here only in a non-zero mode. Otherwise an empty text still adds
    // its NUL, which keeps the field in place.
    hash_text(ctx, g_title.mode != 0 ? or_empty(p->renderer_plugin) : "");
    if (p->settings_package) {
        // The session key enters the hash here, so the fingerprint changes once
        // title_session_key_set stores a new one. Null texts are hashed as empty ones.
        for (const char* t : {p->settings_package, p->settings_feature, g_title.key.c_str(), p->renderer_plugin,
                              p->renderer_option, p->renderer_option_value})
            hash_text(ctx, or_empty(t));
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    const std::string digits = sha256_hex(digest);
    std::memcpy(out, digits.c_str(), 65);
    return true;
}

bool title_profile_select_mode(uint32_t mode) {
    // The range test comes before the shift, which would be undefined for a mode of 32 or more. A
    // profile with mask 0 refuses every mode, even 0.
    if (mode >= 3 || !g_title.profile || !(g_title.profile->mode_mask & (1u << mode))) return false;
    g_title.mode = mode;
    return true;
}

uint32_t title_profile_mode() { return g_title.mode; }

bool title_profile_sim_hook_present() {
    return g_title.session && g_title.profile && g_title.profile->sim_hook != nullptr;
}

// Returns 0 without calling anything when no session is active or the profile has no hook.
uint32_t title_profile_sim_hook_call() { return title_profile_sim_hook_present() ? g_title.profile->sim_hook(1, 1) : 0; }

bool title_profile_flag_textures() { return g_title.profile && g_title.profile->gl_textures != 0; }

bool title_profile_texture_mode_allowed(uint32_t renderer) {
    // A profile that sets gl_textures limits this to renderer 1; otherwise any renderer passes.
    return !g_title.profile || renderer == 1 || g_title.profile->gl_textures == 0;
}

void title_profile_reset() { g_title = TitleRegistry{}; }
