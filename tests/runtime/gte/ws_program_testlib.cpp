/*
 * Finds chosen instruction words in a built guest program and turns their addresses into the
 * widescreen tables of a game.toml, so a test need not hard-code them. ws_sites_program_tables
 * looks up each site with site_of and formats it with site_hex. Its text is meant for
 * ws_title_setup, which writes a small project into a temporary directory, loads the config from
 * there and sets the title up.
 */
#include "ws_program_testlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/startup/title_engine_setup.h"
#include "common/temp_dir.h"
#include "runtime/config/game_config.h"

uint32_t site_of(const std::vector<uint8_t>& program, uint32_t base, uint32_t word, uint32_t mask) {
    // The bound keeps each 4-byte read inside the vector; a tail shorter than a word is ignored.
    for (size_t i = 0; i + 4 <= program.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, &program[i], 4);
        if ((w & mask) == word) return base + uint32_t(i);
    }
    // ADD_FAILURE does not leave the function, so the caller carries on with address 0.
    ADD_FAILURE() << std::hex << "no word " << word;
    return 0;
}

std::string site_hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

std::string ws_sites_program_tables(const std::vector<uint8_t>& program, uint32_t base, const std::string& cull_extra) {
    // Sites by their encodings: bgez $a0 / $a1, slti $t1,$a2,320, addiu $t2,$a3,10, lui $t3,320,
    // lw $t5,0($t4), lw $t6,4($t4), sh $t7,0($s6).
    const uint32_t bgez_a0 = site_of(program, base, 0x04810000, 0xFFFF0000);
    // The mask drops the branch offset; the words below must match whole, immediates included.
    const uint32_t bgez_a1 = site_of(program, base, 0x04A10000, 0xFFFF0000);
    const uint32_t slti = site_of(program, base, 0x28C90140), addiu = site_of(program, base, 0x24EA000A);
    const uint32_t lui = site_of(program, base, 0x3C0B0140), lw0 = site_of(program, base, 0x8D8D0000);
    const uint32_t lw4 = site_of(program, base, 0x8D8E0004), sh = site_of(program, base, 0xA6CF0000);
    // cull_extra follows its table header directly, so it must be whole lines ending in a newline.
    // The SLTI address keeps its low 29 bits: 0x8001002C becomes 0xA001002C.
    return "[[widescreen.signed_x_bound]]\naddress = " + site_hex(lui) + "\nexpected = '0x3C0B0140'\n"
           "[widescreen.backdrop]\nx_sites = [" + site_hex(sh) + "]\n"
           "[widescreen.cull]\n" + cull_extra +
           "bgez_sites = [" + site_hex(bgez_a1) + ", " + site_hex(bgez_a0) + "]\n"
           "slti_sites = [" + site_hex((slti & 0x1FFFFFFF) | 0xA0000000) + "]\n"
           "bias_sites = [" + site_hex(addiu) + "]\n"
           "clip_edge_x_load_sites = [" + site_hex(lw4) + ", " + site_hex(lw0) + "]\n";
}

void ws_title_setup(const std::string& widescreen_tables) {
    ScopedTempDir dir("ws-title");
    std::filesystem::create_directories(dir.path() / "licenses");
    std::ofstream(dir.path() / "licenses" / "tanvelisk-LICENSE").put('\n');
    std::ofstream(dir.path() / "game.toml")
        << "[game]\nname = 'T'\nexe = 'GAME.EXE'\nload_address = '0x80010000'\nentry_pc = '0x80010000'\n"
           "text_size = '0x1000'\nstack_base = '0x801FFFF0'\n[recompiler]\nseeds = 'seeds.toml'\n"
           "[widescreen]\nfull_2d = true\n"
        << widescreen_tables;
    title_engine_setup(game_config_load(dir.path() / "game.toml"));
}
