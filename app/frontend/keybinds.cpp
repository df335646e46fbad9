/*
 * Keeps the bindings of all players in one static record, reads and writes them as ini text, and
 * turns a keyboard snapshot plus the mouse button mask into pad words and stick bytes. Loading
 * sets the path, lays the parsed rows over what memory holds, then restores defaults where a
 * player ended up with no primary. Polling goes through keybinds_binding_pressed, which also
 * clears held-over flags, so reading input changes state. The setters change memory alone;
 * keybinds_save puts the result on disk. The record has no lock, so polling and rebinding must not
 * overlap.
 */
#include "app/frontend/keybinds.h"

#include <cctype>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/sdl_input.h"

namespace {

struct InputRow {
    const char* key;
    const char* label;
    uint16_t bit;        // PS1 bit the row clears, 0 for stick rows
    int32_t default_code;
};
// Row order is a contract: the binding arrays are indexed by it, the pad word takes rows 0 to 15,
// the d-pad test rows 0 to 3, and the enum below repeats the stick positions. A default may
// repeat, as 82 does for up and ls_up, so one arrow key drives both.
const InputRow kRows[KEYBINDS_INPUTS] = {
    {"up", "Up", 0x0010, 82},          {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},      {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},  {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},          {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},           {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},  {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},     {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};
enum : int { ROW_LS_UP = 16, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT, ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT };

// Code of Mouse5, KEYBIND_MOUSE1 + 4. held_over has one entry more than this so that a code is its
// own index.
constexpr int kMaxCode = 517;

const char kHeader[] =
    "# Tanvelisk Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

struct Keybinds {
    int32_t primary[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
    int32_t secondary[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
    // Set for a code whose press was already used elsewhere: its bindings read as up until the key
    // is seen released, so one press does not act twice.
    uint8_t held_over[KEYBINDS_PLAYERS][kMaxCode + 1];
    char path[1024];
};
Keybinds kb;

void default_primaries(int p) {
    for (int r = 0; r < KEYBINDS_INPUTS; ++r) kb.primary[p][r] = kRows[r].default_code;
}

bool player_ok(int player) { return player >= 1 && player <= KEYBINDS_PLAYERS; }
bool row_ok(int row) { return row >= 0 && row < KEYBINDS_INPUTS; }
bool code_ok(int32_t code) { return code >= 1 && code <= kMaxCode; }

bool code_down(const uint8_t* keys, int32_t code) {
    if (code >= 1 && code <= 511) return keys[code] != 0;
    // Code 515 (Mouse3) shifts by 2 and so tests bit 2 of the mask.
    if (code >= KEYBIND_MOUSE1 && code <= kMaxCode) return (sdl_mouse_buttons() >> (code - KEYBIND_MOUSE1)) & 1u;
    return false;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= KEYBIND_MOUSE1 && code <= kMaxCode) return "Mouse" + std::to_string(code - 512);
    const char* n = sdl_scancode_name(code);
    return n && *n ? n : "None";
}

// The path for a directory or file text: "%skeybinds.ini" with the directory part.
void set_path(const char* arg) {
    std::string dir;
    if (arg && *arg) {
        const std::string t = arg;
        const size_t sep = t.find_last_of("/\\");
        if (sep == t.size() - 1) {
            dir = t;
        } else {
            // A dot after the last separator marks a file name, which is dropped: "cfg/my.ini" and
            // "cfg" both give "cfg/keybinds.ini", and "my.ini" gives "keybinds.ini".
            const bool dot_after = t.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
            if (!dot_after) dir = t + "/";
            else if (sep != std::string::npos) dir = t.substr(0, sep + 1);
        }
    }
    std::snprintf(kb.path, sizeof kb.path, "%skeybinds.ini", dir.c_str());
}

void parse_lines(std::FILE* f) {
    char buf[256];
    int player = -1;
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = trim(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string section = line.substr(1);
            const size_t close = section.find(']');
            if (close != std::string::npos) section.resize(close);
            // Cleared before the name is matched, so lines under an unknown section are skipped
            // instead of going to the previous player. [player3] gives index 2; [player] gives 0
            // from atoi and stays at -1.
            player = -1;
            if (section.compare(0, 6, "player") == 0) {
                const int n = std::atoi(section.c_str() + 6);
                if (player_ok(n)) player = n - 1;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        for (int r = 0; r < KEYBINDS_INPUTS; ++r) {
            if (key != kRows[r].key) continue;
            // With no comma, npos makes substr take the whole value and the secondary becomes 0.
            // "X, Mouse1" gives 27 and 513; a name that is not recognised unbinds its slot. Rows
            // absent from the file keep what memory held.
            const size_t comma = value.find(',');
            kb.primary[player][r] = keybinds_parse_key(trim(value.substr(0, comma)).c_str());
            kb.secondary[player][r] =
                comma == std::string::npos ? 0 : keybinds_parse_key(trim(value.substr(comma + 1)).c_str());
            break;
        }
    }
}

}  // namespace

void keybinds_reset() {
    std::memset(&kb, 0, sizeof kb);
    for (int p = 0; p < KEYBINDS_PLAYERS; ++p) default_primaries(p);
}

namespace {
struct PowerOn {
    PowerOn() { keybinds_reset(); }
} power_on;
}  // namespace

void keybinds_load(const char* path) {
    set_path(path);
    std::FILE* f = fs_open_read(kb.path);
    if (!f) {
        // Only a missing file is written; one that exists but cannot be read stays as it is.
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as existing and is not
        // replaced.
        if (!std::filesystem::exists(std::filesystem::symlink_status(kb.path, ec))) {
            keybinds_write();
        } else {
            std::fprintf(stderr, "tanvelisk: %s cannot be read; default keyboard bindings used for this run\n",
                         kb.path);
        }
        return;
    }
    parse_lines(f);
    std::fclose(f);
    for (int p = 0; p < KEYBINDS_PLAYERS; ++p) {
        bool any = false;
        // Secondaries do not count here: a player whose 24 primaries all came out as 0 gets the
        // default primaries back and keeps the secondaries as loaded.
        for (int r = 0; r < KEYBINDS_INPUTS; ++r) any = any || kb.primary[p][r] != 0;
        if (!any) default_primaries(p);
    }
    std::printf("[Keybinds] Loaded %s\n", kb.path);
}

// The whole text is built in memory and handed to the atomic writer in one call. A secondary of 0
// is left out, which parse_lines reads back as 0.
int keybinds_write() {
    std::string text = kHeader;
    char line[160];
    for (int p = 0; p < KEYBINDS_PLAYERS; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int r = 0; r < KEYBINDS_INPUTS; ++r) {
            if (kb.secondary[p][r] == 0)
                std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[r].key, code_name(kb.primary[p][r]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[r].key, code_name(kb.primary[p][r]).c_str(),
                              code_name(kb.secondary[p][r]).c_str());
            text += line;
        }
        text += "\n";
    }
    if (!fs_write_file_atomic(kb.path, text.data(), text.size())) return 0;
    std::printf("[Keybinds] Wrote %s\n", kb.path);
    return 1;
}

int keybinds_save() {
    // The path is empty until keybinds_load runs, and again after keybinds_reset.
    if (!kb.path[0]) std::snprintf(kb.path, sizeof kb.path, "keybinds.ini");
    return keybinds_write();
}

const char* keybinds_file_path() { return kb.path; }

// Names known to SDL win; the alias table, compared in lower case, catches the rest. A result of 0
// means unbound and unknown alike.
int keybinds_parse_key(const char* text) {
    if (!text || !*text) return 0;
    const int sc = sdl_scancode_from_name(text);
    if (sc != 0) return sc;
    const std::string t = lower(std::string(text).substr(0, 31));
    struct Alias {
        const char* text;
        int code;
    };
    static const Alias aliases[] = {
        {"enter", 40},       {"return", 40},       {"tab", 43},        {"space", 44},       {"lshift", 225},
        {"rshift", 229},     {"lctrl", 224},       {"rctrl", 228},     {"lalt", 226},       {"ralt", 230},
        {"backslash", 49},   {"esc", 41},          {"escape", 41},     {"backspace", 42},   {"none", 0},
        {"mouse1", 513},     {"mouse2", 514},      {"mouse3", 515},    {"mouse4", 516},     {"mouse5", 517},
        {"lmb", 513},        {"mouse left", 513},  {"mmb", 514},       {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const Alias& a : aliases)
        if (t == a.text) return a.code;
    return 0;
}

// Answers for either binding and also ages the held-over flags: a flagged code reads as up while
// it is down, and the first poll that sees it up clears the flag, so the next press counts. A
// held-over primary does not block the secondary.
int keybinds_binding_pressed(const uint8_t* keys, const int32_t* table, int row) {
    if (!keys || !table || !row_ok(row)) return 0;
    // The table is one of the players' primary tables; that player owns the held-over flags.
    int p = 0;
    while (p < KEYBINDS_PLAYERS && table != kb.primary[p]) ++p;
    // The player is found by the table's address, so a copy of the table gives 0.
    if (p == KEYBINDS_PLAYERS) return 0;
    const int32_t k = table[row];
    const bool kd = code_down(keys, k);
    if (code_ok(k) && kb.held_over[p][k]) {
        if (!kd) kb.held_over[p][k] = 0;
    } else if (kd) {
        return 1;
    }
    const int32_t s = kb.secondary[p][row];
    const bool sd = code_down(keys, s);
    // An unbound or out-of-range secondary must not index held_over; code_down is false for it, so
    // this gives 0.
    if (!code_ok(s)) return sd ? 1 : 0;
    if (kb.held_over[p][s]) {
        if (!sd) kb.held_over[p][s] = 0;
        return 0;
    }
    return sd ? 1 : 0;
}

uint16_t keybinds_pad_buttons(const uint8_t* keys, int player) {
    if (!keys || !player_ok(player)) return 0xFFFF;
    // Each pressed row clears its bit. Up and cross together take 0x0010 and 0x4000 out of 0xFFFF,
    // which leaves 0xBFEF.
    uint16_t w = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (keybinds_binding_pressed(keys, kb.primary[player - 1], r)) w &= uint16_t(~kRows[r].bit);
    return w;
}

void keybinds_stick_axes(const uint8_t* keys, int player, uint8_t sticks[4]) {
    if (!keys || !player_ok(player) || !sticks) return;
    const int32_t* t = kb.primary[player - 1];
    // Later entries overwrite earlier ones, so left and right held together give 255, as do up and
    // down.
    const struct {
        int row, axis;
        uint8_t value;
    } steps[] = {{ROW_LS_LEFT, 0, 0}, {ROW_LS_RIGHT, 0, 255}, {ROW_LS_UP, 1, 0}, {ROW_LS_DOWN, 1, 255},
                 {ROW_RS_LEFT, 2, 0}, {ROW_RS_RIGHT, 2, 255}, {ROW_RS_UP, 3, 0}, {ROW_RS_DOWN, 3, 255}};
    for (const auto& s : steps)
        if (keybinds_binding_pressed(keys, t, s.row)) sticks[s.axis] = s.value;
}

bool keybinds_any_dpad(const uint8_t* keys, int player) {
    if (!keys || !player_ok(player)) return false;
    bool any = false;
    // The call stands left of || so that it runs for all four rows; short-circuiting would leave
    // held-over flags of later rows uncleared.
    for (int r = 0; r < 4; ++r) any = keybinds_binding_pressed(keys, kb.primary[player - 1], r) || any;
    return any;
}

void keybinds_keyboard_state(const uint8_t* source, uint8_t* destination) {
    if (!destination) return;
    if (source) std::memcpy(destination, source, SDL_INPUT_KEY_COUNT);
    else std::memset(destination, 0, SDL_INPUT_KEY_COUNT);
    // Masks the copy but leaves the flags set. Mouse codes lie past the end of this array and are
    // not covered.
    for (int k = 1; k < SDL_INPUT_KEY_COUNT; ++k)
        if (kb.held_over[0][k]) destination[k] = 0;
}

int keybinds_input_count() { return KEYBINDS_INPUTS; }
const char* keybinds_input_key(int row) { return row_ok(row) ? kRows[row].key : "?"; }
const char* keybinds_input_label(int row) { return row_ok(row) ? kRows[row].label : "?"; }

int32_t keybinds_get(int player, int row) {
    return player_ok(player) && row_ok(row) ? kb.primary[player - 1][row] : 0;
}

int32_t keybinds_get_secondary(int player, int row) {
    if (!row_ok(row)) return 0;
    return kb.secondary[player_ok(player) ? player - 1 : 0][row];
}

// Takes the code away from the player's other rows and from all of that player's secondaries, this
// row's too, so one key drives one input. Setting cross to 82 on the defaults therefore unbinds
// both up and ls_up. Other players are untouched, and the file is not written here.
void keybinds_set(int player, int row, int32_t code) {
    if (!player_ok(player) || !row_ok(row)) return;
    const int p = player - 1;
    if (code != 0) {
        for (int r = 0; r < KEYBINDS_INPUTS; ++r) {
            if (r != row && kb.primary[p][r] == code) kb.primary[p][r] = 0;
            if (kb.secondary[p][r] == code) kb.secondary[p][r] = 0;
        }
    }
    kb.primary[p][row] = code;
}

void keybinds_set_secondary(int player, int row, int32_t code) {
    if (row < 0 || row > 23) return;
    const int p = player_ok(player) ? player - 1 : 0;
    // A code that was this row's primary moves over: the primary becomes 0 and the secondary holds
    // it. With a player number out of range the write goes to player 1 without this sweep.
    if (code != 0 && player_ok(player)) {
        for (int r = 0; r < KEYBINDS_INPUTS; ++r) {
            if (kb.primary[p][r] == code) kb.primary[p][r] = 0;
            if (r != row && kb.secondary[p][r] == code) kb.secondary[p][r] = 0;
        }
    }
    kb.secondary[p][row] = code;
}

// Held-over flags are left alone, so a flagged key that is still down stays masked.
void keybinds_reset_player(int player) {
    if (!player_ok(player)) return;
    default_primaries(player - 1);
    for (int r = 0; r < KEYBINDS_INPUTS; ++r) kb.secondary[player - 1][r] = 0;
}

bool keybinds_key_held_over(int player, int32_t code) {
    return player_ok(player) && code_ok(code) && kb.held_over[player - 1][code] != 0;
}

void keybinds_clear_held_over(int player, int32_t code) {
    if (player_ok(player) && code_ok(code)) kb.held_over[player - 1][code] = 0;
}

// For a press that was used for something other than the pad, as the mouse policy does with the
// click that captures the mouse. Code 0 is ignored.
void keybinds_mark_held_over(int player, int32_t code) {
    if (player_ok(player) && code_ok(code)) kb.held_over[player - 1][code] = 1;
}

// Hands out the live array: keybinds_binding_pressed recognises a player by these addresses, and a
// write through it skips the duplicate sweep of keybinds_set.
int32_t (*keybinds_primary_table())[KEYBINDS_INPUTS] { return kb.primary; }
