// Disc roster, lid and disc switching: a multi-disc title registers up to eight image paths;
// changing discs (or the player's "CD reinsert") is a lid cycle: the lid opens for two seconds
// with an INT5 notification, the image is exchanged while it is open, and the lid closes by
// itself (cdrom_tick).
#pragma once
#include <cstdint>

constexpr int32_t CD_ROSTER_SLOTS = 8;
constexpr uint32_t CD_ROSTER_PATH_MAX = 1023;

// Empties the roster, then registers the first min(count, 8) entries that are non-null and at
// most 1,023 characters, in order without gaps; selected (1-based) is kept when it names one.
void        cdrom_set_disc_list(const char* const* paths, int32_t count, int32_t selected);
int32_t     cdrom_disc_list_count();
int32_t     cdrom_disc_selected();               // 1-based, 0 none
const char* cdrom_disc_list_path(int32_t n);     // null when n is not a registered entry
int32_t     cdrom_select_disc(int32_t n);        // lid cycle with entry n mounted; 1 switched, 0 refused
void        cdrom_open_lid();                    // lid cycle with the same image
uint32_t    cdrom_disc_leadout();                // with derived-disc data; 0 with no image
uint32_t    cdrom_disc_track_count();            // with an appended derived track; 0 with no image
void        cdrom_roster_reset();                // power-on: empty roster
