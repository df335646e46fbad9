// Finding widescreen sites in a built guest program, naming them in a game.toml and setting the
// title up from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Address of the first instruction word of program (loaded at base) that matches word under
// mask; a test failure and 0 when there is none.
uint32_t site_of(const std::vector<uint8_t>& program, uint32_t base, uint32_t word, uint32_t mask = 0xFFFFFFFF);
// The address as a quoted TOML string ("0x8001002C").
std::string site_hex(uint32_t v);
// The widescreen tables of the site program (ws_sites.bin, loaded at base): its BGEZ, SLTI
// (listed in its KSEG1 form), ADDIU, edge loads, screen-bound LUI and backdrop store at their
// sites, with cull_extra added to its cull table.
std::string ws_sites_program_tables(const std::vector<uint8_t>& program, uint32_t base, const std::string& cull_extra);
// A title whose game.toml has full 2D widescreen and these [widescreen] tables, set up.
void ws_title_setup(const std::string& widescreen_tables);
