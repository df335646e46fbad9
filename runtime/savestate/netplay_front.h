// What two-player online play needs that does no networking: cleaning the pad reports that cross
// between peers, the decision which BIOS the players run, the user texts for a failed start and
// for the end of a match, and the check of a seat-to-slot assignment. Every call accepts null
// pointers and empty buffers; text outputs are always terminated and cut at the capacity.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/savestate/pad_input.h"

// valid = 1; an unknown mode becomes digital; digital reports get centred sticks and analog ones
// a centre dead zone (105..151 -> 128; neGcon only on its twist byte).
void pad_report_normalize(PadReport* report);

struct NetplayBiosReport {
    uint32_t present, has_openbios, has_dump, openbios_requested, dump_crc, dump_requested;
};
struct NetplayBiosDecision {
    uint32_t decision;   // 0 OpenBIOS for all, 1 the common dump, 2 no common BIOS
    uint32_t crc;        // the common dump's CRC for decision 1
    int32_t first, second;
};
void netplay_bios_agreement(NetplayBiosDecision* out, const NetplayBiosReport* players, int count);
void netplay_bios_name(uint32_t crc, char* out, size_t capacity);   // model name or "BIOS %08x"
void netplay_bios_mismatch_text(const NetplayBiosDecision* d, const NetplayBiosReport* players, int count,
                                char* out, size_t capacity);
const char* netplay_bios_folder_name(uint32_t decision);
void netplay_bios_crc_format(uint32_t crc, char* out, size_t capacity);   // "%08x", empty for 0
uint32_t netplay_bios_crc_parse(const char* text);                        // 0 unless strictly well formed

const char* netplay_end_reason_text(const char* reason);   // null for an unknown reason
void netplay_start_error_text(int code, int have_netplay, const char* bind, const char* peer, int stage,
                              int system_error, const char* system_error_text, char* out, size_t capacity);

int netplay_seat_map_build(const int32_t* slot_ids, int by_id, int slot_count, int first_slot_offset,
                           const int32_t* seat_ids, int seat_count, int* out_map, int* out_result);
const char* netplay_seat_map_result_text(int result);

// The session architecture of the netplay status reply: "off" with both counts 0; returns 0.
int netplay_status_architecture(char* text, size_t capacity, int32_t* out_max_players, int32_t* out_players);
void netplay_pads_reset();   // both emulated pads back to power-on

bool elapsed_at_least(uint32_t since, uint32_t now, uint32_t limit);
