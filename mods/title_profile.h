// The title netplay profile: a static description, registered once by title code, of how a
// netplay session of this game is set up: the simulation plug-in that drives it, the display
// aspect modes, whether rollback and save states are allowed, an optional renderer plug-in and an
// optional settings package and feature whose option values every player must share. With a
// profile registered, the netplay launch runs the profile's session check instead of the mod
// plans: every mod is cleared and a small plan with just the title's plug-ins is installed.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_resolution.h"

struct NetplaySessionOffer;

// Owned by the title code and referenced, not copied, once registered. Absent texts are null.
struct TitleNetplayProfile {
    const char* id;                 // also the simulation plug-in's id; not empty
    const char* name;               // 1 to 63 characters
    uint32_t allows_rollback;
    uint32_t allows_savestates;
    uint32_t boot_override;
    uint32_t mode_mask;             // bit m: display aspect mode m (0 4:3, 1 16:9, 2 21:9)
    const char* renderer_plugin;
    uint32_t (*sim_hook)(int, int);
    uint32_t gl_textures;
    const char* settings_package;
    const char* settings_feature;   // present exactly when settings_package is
    const char* renderer_option;
    const char* renderer_option_value;
};

// The two domain tags that begin the hashed texts. Fixed here, the same on every machine that must
// agree; changing either changes every title and settings fingerprint.
extern const char kTitleFingerprintTag[];   // 30 characters, hashed with its NUL
extern const char kTitleSettingsTag[];      // 23 characters and a line feed

bool title_profile_register(const TitleNetplayProfile* profile);
const TitleNetplayProfile* title_profile_get();
const char* title_profile_name_or(const char* fallback);
bool title_profile_allows_rollback();
// False only inside a title netplay session whose profile forbids save states.
bool title_profile_allows_savestates();
void title_session_set(bool active);   // active only while a profile is registered
bool title_session_active();
// Marks the title netplay session inactive and clears its session key.
void title_session_end();
uint32_t title_profile_mix(uint32_t value);
// Empty, or 64 hex digits (stored lower case) while a profile with a settings package is
// registered; a refused text leaves the key as it was.
bool title_session_key_set(const char* text);
const std::string& title_session_key();
// The trusted title fingerprint of hex (empty or 64 hex digits) into out (65 bytes).
bool title_profile_fingerprint(const char* hex, char out[65]);
bool title_profile_select_mode(uint32_t mode);
uint32_t title_profile_mode();
bool title_profile_sim_hook_present();
uint32_t title_profile_sim_hook_call();
bool title_profile_flag_textures();
bool title_profile_texture_mode_allowed(uint32_t renderer);   // 0 software, 1 OpenGL, 2 Vulkan
// The shared settings of the profile as a plan selection and their fingerprint (empty without a
// settings package). offer may be null.
bool title_settings_identity(const TitleNetplayProfile& profile, const NetplaySessionOffer* offer,
                             TanveliskV4::ModResolution& plan, std::string& fingerprint, std::string* error_out);
bool title_settings_offer_check(const NetplaySessionOffer& offer, std::string& fingerprint, std::string* error_out);
// The session check of a netplay launch with a profile; see the header comment.
bool title_profile_verify_session(const std::string& disc_path, std::string* error_out);
// Power-on state: no profile, mode 0, no session, empty key.
void title_profile_reset();
