// Arming of game option persistence at start-up.
#include "runtime/config/game_options_arm.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/process.h"
#include "runtime/config/game_options.h"
#include "runtime/config/game_options_persist.h"

namespace fs = std::filesystem;

namespace {

// The id becomes a file name inside the memory-card folder: a single name only, nothing that
// could lead outside it.
bool id_names_one_file(const std::string& id) {
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // string would end before it. An id with an embedded NUL would otherwise be cut short wherever
    // it is passed on as C text.
    if (id.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
    // Two dots are refused anywhere, so "a..b" fails as well as "..". An empty id passes both
    // tests and is replaced by "game" further down.
    return id.find("..") == std::string::npos;
}

}  // namespace

int game_options_arm(const fs::path& game_config_path, const std::string& game_id, const fs::path& memcard_dir) {
    std::vector<GameOptionDef> defs;
    try {
        defs = game_options_load(game_config_path.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tanvelisk: game_options.toml ignored: %s\n", e.what());
        return 0;
    }
    // Tested before the id, so a title without options gets no message about its id.
    if (defs.empty()) return 0;
    if (!id_names_one_file(game_id)) {
        std::fprintf(stderr,
                     "tanvelisk: game options are not kept between runs: the game id '%s' cannot name a file "
                     "(it must be one name without '/', '\\' or '..')\n",
                     game_id.c_str());
        return 0;
    }
    // The extension is appended to the text, not set through the path, so a dot inside the id
    // survives: "ab.01" gives "ab.01.options".
    const fs::path file = memcard_dir / ((game_id.empty() ? std::string("game") : game_id) + ".options");

    const size_t n = defs.size();
    std::vector<uint32_t> addrs(n);
    std::vector<uint8_t> sizes(n);
    std::vector<const char*> names(n);
    std::vector<int32_t> mins(n), maxes(n);
    for (size_t i = 0; i < n; ++i) {
        const GameOptionDef& d = defs[i];
        addrs[i] = d.addr;
        sizes[i] = static_cast<uint8_t>(d.size);
        // Borrowed pointers into defs, which must stay unchanged until game_options_persist_load
        // has copied the names.
        names[i] = d.name.c_str();
        // A range travels as the low 32 bits of its ends.
        mins[i] = d.has_range ? static_cast<int32_t>(static_cast<uint32_t>(d.min)) : INT32_MIN;
        maxes[i] = d.has_range ? static_cast<int32_t>(static_cast<uint32_t>(d.max)) : INT32_MAX;
    }
    game_options_persist_load(file.string().c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                              maxes.data(), static_cast<int>(n));
    std::printf("tanvelisk: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(n),
                file.string().c_str());
    // Reached only once fields are armed; the early returns register no exit write. The handler
    // takes no arguments and works from the global state filled above.
    platform_at_exit(game_options_persist_write);
    // The armed count can be lower than n, because loading stops at kGameOptionsMaxFields: 40
    // entries give 32.
    return game_options_persist.count;
}
