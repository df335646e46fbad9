// The session offer record. No transport writes it in this build.
#include "runtime/savestate/netplay_offer.h"

#include <cstring>

namespace {
NetplaySessionOffer g_offer{};

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }
}  // namespace

NetplaySessionOffer* netplay_session_offer() { return &g_offer; }

void netplay_session_offer_reset() { g_offer = NetplaySessionOffer{}; }

bool netplay_offer_well_formed(const NetplaySessionOffer& offer) {
    // The count is bounded before the loop uses it as an index limit: 12 passes, while 13 is
    // refused before any mod is read.
    if (offer.mod_count > kNetplayOfferMaxMods) return false;
    if (!terminated(offer.mod_plan_fingerprint, sizeof offer.mod_plan_fingerprint)) return false;
    for (int32_t i = 0; i < offer.mod_count; ++i) {
        const NetplayOfferedMod& m = offer.mods[i];
        if (!terminated(m.package_id, sizeof m.package_id) || !terminated(m.version, sizeof m.version) ||
            !terminated(m.feature_list, sizeof m.feature_list))
            return false;
    }
    return true;
}

std::string netplay_offer_text(const char* field, size_t size) {
    // The search stops at size, so a field without a zero byte yields exactly size characters and
    // nothing behind it is read.
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

uint32_t netplay_offer_title_mode(const NetplaySessionOffer& offer) {
    if (offer.offer_present == 0) return 0;
    const std::string aspect = netplay_offer_text(offer.display_aspect, sizeof offer.display_aspect);
    // The match is exact: "21:9" gives 2 and "16:9" gives 1, while "16:10" or "16:9 " with a
    // trailing space falls to 0.
    return aspect == "21:9" ? 2 : aspect == "16:9" ? 1 : 0;
}
