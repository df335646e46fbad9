// The host's session offer as a joining peer receives it: the host's mod-plan fingerprint and the
// mods it runs. This build has no transport, so nothing fills the record and `offer_present`
// stays 0; tests fill it through netplay_session_offer(). The record comes from a peer: every
// field is fixed-size and read only after netplay_offer_well_formed() accepted it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t kNetplayOfferMaxMods = 12;

struct NetplayOfferedMod {
    char package_id[96];
    char version[96];
    char feature_list[392];   // "feature[=name~value+...],..."; empty names every feature
};

struct NetplaySessionOffer {
    uint32_t offer_present;         // 0: no offer
    char display_aspect[100];       // the host's display aspect text
    char mod_plan_fingerprint[72];  // 64 lower-case hex digits, or empty
    int32_t mod_count;
    NetplayOfferedMod mods[kNetplayOfferMaxMods];
};

// The session's single offer record (never null).
NetplaySessionOffer* netplay_session_offer();
// Back to the all-zero record (no offer).
void netplay_session_offer_reset();
// The peer's counts and texts fit the record: mod_count at most 12, and the fingerprint and every
// counted mod's texts end with a zero byte inside their fixed size.
bool netplay_offer_well_formed(const NetplaySessionOffer& offer);
// A fixed-size text field up to its first zero byte (or the whole field when it has none).
std::string netplay_offer_text(const char* field, size_t size);
// The title display mode the host's aspect asks for: "21:9" 2, "16:9" 1, anything else (and no
// offer) 0.
uint32_t netplay_offer_title_mode(const NetplaySessionOffer& offer);
