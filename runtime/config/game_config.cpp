// The game.toml loader: reads the sections in a fixed order (which decides which value wins and
// which error is reported first) and returns the complete record or throws.
#include "runtime/config/game_config.h"
#include "runtime/config/toml_file.h"

#include <optional>
#include "runtime/config/base_path.h"
#include "runtime/config/config_value.h"
#include "runtime/config/game_config_read.h"
#include "runtime/config/psx_exe.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDefaultStackBase = 0x801FFFF0;
// The first of the words the console's loader fills in at run time; titles built with a stack
// value leave it there.
constexpr uint32_t kExeStackWord = 0x38;

// Load address, entry point, text size and stack base, from the keys or the executable's header.
void read_exe_layout(GameConfig& c, const toml::value& game) {
    const bool all_given = find_key(game, "load_address") && find_key(game, "entry_pc") &&
                           find_key(game, "text_size") && find_key(game, "stack_base");
    std::optional<PsxExeImage> image;
    if (!all_given) {
        std::string ignored;  // only the header words matter; why the file failed does not
        image = psx_exe_load_file(c.exe, ignored);
    }
    if (!config_read_hex(game, "load_address", "game.load_address", c.load_address)) {
        if (!image)
            game_config_reject("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        c.load_address = image->t_addr();
    }
    if (!config_read_hex(game, "entry_pc", "game.entry_pc", c.entry_pc)) c.entry_pc = image ? image->pc0() : c.load_address;
    if (!config_read_hex(game, "text_size", "game.text_size", c.text_size)) {
        if (!image)
            game_config_reject("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
        c.text_size = (image->t_size() + 4095u) & ~4095u;
    }
    if (!config_read_hex(game, "stack_base", "game.stack_base", c.stack_base)) {
        const uint32_t word = image ? image->word(kExeStackWord) : 0;
        c.stack_base = word != 0 ? word : kDefaultStackBase;
    }
}

}  // namespace

void game_config_read_game(GameConfig& c, GameConfigSource& src, const toml::value& game) {
    c.name = toml::find(game, "name").as_string().str;
    config_read_string(game, "id", c.id);
    config_read_string(game, "region", c.region);
    int64_t players = 1;
    config_read_int(game, "players", players);
    c.players = static_cast<int32_t>(players);
    if (!config_read_string(game, "exe", src.exe_text) && !config_read_string(game, "rom", src.exe_text))
        game_config_reject_at(src, "[game] missing 'exe' or 'rom' field");
    c.exe = resolve_against_base(src.root, fs::path(src.exe_text));
    read_exe_layout(c, game);

    std::vector<std::string> discs;
    if (config_read_strings(game, "discs", discs)) {
        for (const std::string& d : discs) c.discs.push_back(resolve_against_base(src.root, fs::path(d)));
    } else {
        std::string disc;
        if (config_read_string(game, "disc", disc)) c.discs.push_back(resolve_against_base(src.root, fs::path(disc)));
    }
    config_read_strings(game, "disc_serials", c.disc_serials);
    c.has_disc_crc = config_read_hex(game, "disc_crc", "game.disc_crc", c.disc_crc);
    if (config_read_string(game, "disc_sha1", c.disc_sha1)) c.disc_sha1 = config_ascii_lower(c.disc_sha1);
}

GameConfig game_config_load(const fs::path& path) {
    GameConfigSource src;
    src.path = path.is_absolute() ? path : fs::absolute(path);
    src.where = config_path_utf8(src.path);
    if (!fs::exists(src.path)) game_config_reject("game config not found: " + src.where);
    // A folder or a FIFO "opens" but reads as a nonsense size or blocks the start.
    if (!fs::is_regular_file(src.path)) game_config_reject("game config is not a regular file: " + src.where);
    src.root = find_project_root(src.path);

    toml::value root;
    try {
        root = toml_parse_file(src.path.string());
    } catch (const toml::syntax_error& e) {
        game_config_reject(fmt::format("TOML syntax error in {}: {}", src.where, e.what()));
    } catch (const std::runtime_error& e) {   // unreadable, or not UTF-8 text
        game_config_reject(fmt::format("TOML syntax error in {}: {}", src.where, e.what()));
    }

    const toml::value* game = config_find_table(root, "game");
    if (!game) game = config_find_table(root, "program");
    if (!game) game_config_reject_at(src, "missing [game] (or [program]) block");

    GameConfig c;
    c.config_path = src.path;
    c.project_root = src.root;
    game_config_read_game(c, src, *game);
    game_config_read_netplay(c, root);
    game_config_read_recompiler(c, src, root);
    if (const toml::value* video = config_find_table(root, "video")) config_read_bool(*video, "offer_vulkan", c.offer_vulkan);
    game_config_read_function_lists(c, src, root);
    game_config_read_widescreen(c, src, root);
    game_config_read_cull(c, src, root);
    game_config_read_widescreen_extras(c, root);
    game_config_parse_defaults(c.defaults, root, src.root);
    game_config_read_draw_distance(c, src, root);
    return c;
}
