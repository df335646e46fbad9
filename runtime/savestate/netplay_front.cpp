/*
 * Holds the decisions and message texts around a netplay session: cleaning pad reports, agreeing
 * on one BIOS, wording start and end failures, and mapping connected seats to session slots. For
 * the BIOS, netplay_bios_agreement yields a decision number and player indices, which the mismatch
 * text and the folder name then interpret. Apart from netplay_pads_reset, the functions work from
 * their arguments and constant tables, so they need no set-up or call order.
 */
#include "runtime/savestate/netplay_front.h"

#include <cstdio>
#include <cstring>

#include "runtime/devices/pad.h"

namespace {

void centre_all(PadReport* r) { std::memset(r->sticks, 0x80, sizeof r->sticks); }

// The band reaches 23 either side of the centre 128: 105 and 151 become 128, while 104 and 152
// pass unchanged. Values outside it are not rescaled.
uint8_t dead_zone(uint8_t v) { return (v >= 105 && v <= 151) ? 128 : v; }

// Passing the text through "%s" keeps a percent sign in it from being read as a format.
void put(char* out, size_t capacity, const char* text) {
    if (out && capacity) std::snprintf(out, capacity, "%s", text);
}

struct KnownBios {
    uint32_t crc;
    const char* name;
};
const KnownBios KNOWN[] = {
    {0x37157331u, "SCPH-1001"}, {0x8D8CB7E4u, "SCPH-5501"}, {0xD786F0B9u, "SCPH-5552"}, {0xFF3EEB8Cu, "SCPH-5500"}};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One failure has several numbers: 13, 48, 49, 98 and 99 are errno values on Unix-like systems,
// the ones above 10000 are Winsock's. 0 selects the general wording.
int error_class(int e) {
    if (e == 13 || e == 10013) return 1;                 // access refused
    if (e == 48 || e == 98 || e == 10048) return 2;      // address in use
    if (e == 49 || e == 99 || e == 10049) return 3;      // address not available
    return 0;
}

}  // namespace

void pad_report_normalize(PadReport* r) {
    if (!r) return;
    r->present = 1;
    // Unknown types fall back to type 0, whose stick bytes are all centred whatever was reported.
    if (r->type > 3) r->type = 0;
    if (r->type == 0) return centre_all(r);
    // For type 3 only the first stick byte gets the dead zone; the others keep their reported
    // values.
    if (r->type == 3) {
        r->sticks[0] = dead_zone(r->sticks[0]);
        return;
    }
    for (uint8_t& s : r->sticks) s = dead_zone(s);
}

// Decision 0 is OpenBIOS, 1 the common dump with its checksum in crc, and 2 no common BIOS. With
// no players the result stays at 0 with both indices -1.
void netplay_bios_agreement(NetplayBiosDecision* out, const NetplayBiosReport* players, int count) {
    if (!out) return;
    *out = NetplayBiosDecision{0, 0, -1, -1};
    if (!players || count <= 0) return;
    bool agree = true, all_openbios = true, any_openbios_req = false, any_dump_req = false;
    int first_valid = -1;
    uint32_t crc = 0;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosReport& p = players[i];
        const bool valid = p.present && p.has_dump && p.dump_crc;
        // Only the first disagreement is recorded. Checksums A, A, B give first 0 and second 2; a
        // player without a usable dump is named in first, and second stays -1. The loop still runs
        // on, because the OpenBIOS flags below depend on the later players too.
        if (agree) {
            if (!valid) {
                agree = false;
                out->first = i;
            } else if (first_valid < 0) {
                first_valid = i;
                crc = p.dump_crc;
            } else if (p.dump_crc != crc) {
                agree = false;
                out->first = first_valid;
                out->second = i;
            }
        }
        if (!p.present) continue;
        if (!p.has_openbios) all_openbios = false;
        if (p.openbios_requested) any_openbios_req = true;
        // A player who asked for both counts as asking for OpenBIOS only.
        if (p.dump_requested && p.has_dump && !p.openbios_requested) any_dump_req = true;
    }
    if (agree) {
        out->first = out->second = -1;
        // With matching dumps, OpenBIOS is chosen only if someone asked for it, no present player
        // lacks it and nobody asked for the dump alone.
        if (any_dump_req || !any_openbios_req || !all_openbios) {
            out->decision = 1;
            out->crc = crc;
        }
        return;
    }
    // Decision 2 keeps the indices for the mismatch text. Otherwise differing dumps do not matter:
    // the decision stays 0 and the indices are cleared.
    if (!all_openbios) {
        out->decision = 2;
        return;
    }
    out->first = out->second = -1;
}

void netplay_bios_name(uint32_t crc, char* out, size_t capacity) {
    for (const KnownBios& k : KNOWN)
        if (k.crc == crc) return put(out, capacity, k.name);
    // An unlisted dump is named by its checksum, such as "BIOS 0000abcd".
    if (out && capacity) std::snprintf(out, capacity, "BIOS %08x", crc);
}

void netplay_bios_mismatch_text(const NetplayBiosDecision* d, const NetplayBiosReport* players, int count,
                                char* out, size_t capacity) {
    // Cleared first, so that the early return below leaves an empty string.
    put(out, capacity, "");
    if (!d || d->decision != 2 || !out || !capacity) return;
    // Both dumps can be named only when both indices are valid; a second of -1 leads to the
    // general sentence.
    if (players && d->first >= 0 && d->first < count && d->second >= 0 && d->second < count) {
        char a[32], b[32];
        netplay_bios_name(players[d->first].dump_crc, a, sizeof a);
        netplay_bios_name(players[d->second].dump_crc, b, sizeof b);
        std::snprintf(out, capacity,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      a, b);
        return;
    }
    put(out, capacity,
        "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char* netplay_bios_folder_name(uint32_t decision) {
    return decision == 0 ? "openbios" : decision == 1 ? "scph1001" : "";
}

void netplay_bios_crc_format(uint32_t crc, char* out, size_t capacity) {
    if (!out || !capacity) return;
    // Zero stands for no checksum and becomes empty text, which netplay_bios_crc_parse turns back
    // into 0.
    if (crc == 0) out[0] = 0;
    else std::snprintf(out, capacity, "%08x", crc);
}

// Takes exactly eight hex digits with blanks around them: "8d8cb7e4" and a newline parse, seven or
// nine digits give 0. The terminator is not a hex digit, so a short string stops the loop at its
// end.
uint32_t netplay_bios_crc_parse(const char* t) {
    if (!t) return 0;
    while (*t == ' ' || *t == '\t') ++t;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i, ++t) {
        if (!is_hex(*t)) return 0;
        const char c = *t;
        // Setting bit 0x20 lower-cases a letter: 'D' becomes 'd', which gives 13.
        v = v << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n') ++t;
    return *t ? 0 : v;
}

// Reasons must match exactly; null tells the caller that there is no text for this one.
const char* netplay_end_reason_text(const char* reason) {
    static const struct {
        const char* reason;
        const char* text;
    } TEXTS[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!reason) return nullptr;
    for (const auto& t : TEXTS)
        if (!std::strcmp(t.reason, reason)) return t.text;
    return nullptr;
}

// The checks go from general to specific: a build without netplay, then code -4, then any code but
// -3. Only -3 uses the stage and the system error.
void netplay_start_error_text(int code, int have_netplay, const char* bind, const char* peer, int stage,
                              int system_error, const char* system_error_text, char* out, size_t capacity) {
    if (!out || !capacity) return;
    out[0] = 0;
    if (!bind) bind = "";
    if (!peer) peer = "";
    char host[64] = "", port[64] = "";
    if (const char* colon = std::strrchr(bind, ':')) {
        const size_t host_len = size_t(colon - bind);
        if (host_len <= 63) {
            std::memcpy(host, bind, host_len);
            host[host_len] = 0;
            std::snprintf(port, sizeof port, "%s", colon + 1);
            if (!host[0]) std::strcpy(host, "0.0.0.0");
        }
    }
    // The system's own text is shown only if it is printable ASCII of at most 80 characters;
    // otherwise the number stands alone.
    bool printable = system_error_text && *system_error_text && std::strlen(system_error_text) <= 80;
    for (const char* p = system_error_text; printable && *p; ++p)
        if (*p < 0x20 || *p > 0x7E) printable = false;
    // The longest case is 14 + 11 + 2 + 80 + 1 = 108 characters plus the terminator, so it fits.
    char sys[112];
    if (printable) std::snprintf(sys, sizeof sys, "(system error %d: %s)", system_error, system_error_text);
    else std::snprintf(sys, sizeof sys, "(system error %d)", system_error);

    if (!have_netplay) return put(out, capacity, "This build has no netplay: it was built without the netplay library.");
    if (code == -4) return put(out, capacity, "Netplay could not start the online connection.");
    if (code != -3) {
        std::snprintf(out, capacity, "Netplay could not start (code %d).", code);
        return;
    }
    switch (stage) {
    case 1:
        switch (error_class(system_error)) {
        case 1:
        case 2:
            // The precisions match the longest port, 65535, and the longest dotted IPv4 address,
            // 255.255.255.255.
            std::snprintf(out, capacity,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). %s Choose another port and "
                          "start again.",
                          port, host, system_error,
                          error_class(system_error) == 1
                              ? "The operating system does not allow this port."
                              : "Another program or the operating system holds that port.");
            break;
        case 3:
            std::snprintf(out, capacity,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, system_error);
            break;
        default:
            std::snprintf(out, capacity, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys);
        }
        break;
    case 2:
        std::snprintf(out, capacity, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      bind);
        break;
    case 3: std::snprintf(out, capacity, "Netplay could not open a network socket %s.", sys); break;
    case 4:
        std::snprintf(out, capacity, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer);
        break;
    default: std::snprintf(out, capacity, "Netplay could not start its connection on %.60s.", bind);
    }
}

// Gives each connected seat a slot from 1 up and requires each of those slots to be filled; slot 0
// is never assigned. Returns 0 or -1, with the detailed result in out_result. On failure out_map
// may already hold some entries, so use it only after 0.
int netplay_seat_map_build(const int32_t* slot_ids, int by_id, int slot_count, int first_slot_offset,
                           const int32_t* seat_ids, int seat_count, int* out_map, int* out_result) {
    int result = 0;
    bool taken[32] = {};
    // The limit of 32 slots is the size of taken, which is indexed by slot.
    if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || !seat_ids || !out_map ||
        (by_id && !slot_ids)) {
        result = 1;
    } else {
        for (int i = 0; i < seat_count && !result; ++i) {
            const int32_t id = seat_ids[i];
            if (id < 0) {
                result = 2;
                break;
            }
            for (int j = 0; j < i; ++j)
                if (seat_ids[j] == id) result = 3;
            if (result) break;
            int slot = -1;
            if (by_id) {
                for (int j = 1; j < slot_count && slot < 0; ++j)
                    if (slot_ids[j] == id) slot = j;
            } else {
                // Without ids the slot follows from the number: seats 0 and 1 with the offset give
                // slots 1 and 2. The 64-bit sum keeps the largest id from overflowing.
                const int64_t s = int64_t(id) + (first_slot_offset ? 1 : 0);
                if (s >= 1 && s < slot_count) slot = int(s);
            }
            if (slot < 0) result = 2;
            else if (taken[slot]) result = 3;
            else {
                taken[slot] = true;
                out_map[i] = slot;
            }
        }
        // Three slots with a single seat in slot 1 leave slot 2 empty and give result 4.
        for (int j = 1; j < slot_count && !result; ++j)
            if (!taken[j]) result = 4;
    }
    if (out_result) *out_result = result;
    return result ? -1 : 0;
}

const char* netplay_seat_map_result_text(int result) {
    // The order must follow the result numbers of netplay_seat_map_build.
    static const char* const TEXTS[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                                        "two connections for one seat", "a session slot has no connection"};
    return (result >= 0 && result <= 4) ? TEXTS[result] : "unknown";
}

// A since of 0 means the timer is not running. Unsigned subtraction survives a counter wrap: from
// 0xFFFFFFF0 to 0x10 is 32.
bool elapsed_at_least(uint32_t since, uint32_t now, uint32_t limit) { return since != 0 && now - since >= limit; }

int netplay_status_architecture(char* text, size_t capacity, int32_t* out_max_players, int32_t* out_players) {
    put(text, capacity, "off");
    if (out_max_players) *out_max_players = 0;
    if (out_players) *out_players = 0;
    return 0;
}

void netplay_pads_reset() { pad_reset_all(); }
