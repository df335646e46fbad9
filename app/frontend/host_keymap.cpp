/*
 * Maps key presses to host hotkey actions through one global table, host_keymap, with up to four
 * bindings per action. Loading clears the table, lets the [KeyMap] section of config.ini fill it
 * line by line, and then gives the built-in bindings to the actions the file did not set. The
 * three query functions share match_any and differ only in how they compare the key itself.
 * Built-in bindings are also applied during static initialisation, so queries work before anything
 * is loaded.
 */
#include "app/frontend/host_keymap.h"
#include "platform/fs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sdl_events.h"

namespace {
// Each mask covers the left and right key of its modifier.
constexpr int32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct DefaultRow {
    const char* name;
    HotkeyBinding bindings[2];
    int count;
};
// Indexed by action number, so the row order must match the HOTKEY_ constants; the names are the
// keys looked up in config.ini. Each binding is keycode, scancode, modifiers. SDL keycodes without
// a character are the scancode plus 0x40000000, as in 0x40000057 for 87.
const DefaultRow kTable[HOTKEY_ACTIONS] = {
    {"Fullscreen", {{13, 40, kAlt}, {0x66, 9, kCtrl}}, 2},
    {"Turbo", {{9, 43, 0}}, 1},
    {"VolumeUp", {{0x40000057, 87, 0}}, 1},
    {"VolumeDown", {{0x40000056, 86, 0}}, 1},
    {"DisplayPerf", {{0x66, 9, 0}}, 1},
    {"Rewind", {}, 0},
    {"SaveStateMenu", {{0x40000040, 64, 0}}, 1},
    {"Scanlines", {{0x4000003F, 63, 0}}, 1},
    {"TurboToggle", {{0x40000042, 66, 0}}, 1},
    {"CaptureMark", {{0x6D, 16, kCtrl}}, 1},
};

// Either side of a modifier sets both its bits and other bits such as Num Lock are dropped: 0x1001
// becomes 0x0003. Two reduced values can then be compared with ==.
int32_t reduce_mods(uint32_t m) {
    int32_t r = 0;
    if (m & kShift) r |= kShift;
    if (m & kCtrl) r |= kCtrl;
    if (m & kAlt) r |= kAlt;
    return r;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool starts_nocase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

void add_token(HotkeyAction& a, std::string token) {
    // An empty token or an explicit "none" adds nothing; if the whole value adds nothing,
    // parse_line marks the action unbound.
    token = trim(token);
    if (token.empty() || names_equal_nocase(token.c_str(), "(unbound)") || names_equal_nocase(token.c_str(), "None"))
        return;
    int32_t mods = 0;
    // Repeats until a pass strips nothing, so prefixes may come in any order. "Ctrl+Shift+F" loses
    // Ctrl+ in the first pass and Shift+ in the second, leaving "F" with modifiers 0x00C3.
    for (bool more = true; more;) {
        more = false;
        static const struct { const char* word; int32_t bits; } words[] = {
            {"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
        for (const auto& w : words)
            if (starts_nocase(token, w.word)) {
                mods |= w.bits;
                token.erase(0, std::strlen(w.word));
                more = true;
            }
    }
    token = trim(token);
    const int32_t keycode = sdl_keycode_from_name(token.c_str());
    // Only this token is lost; the others on the line still count.
    if (keycode == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", token.c_str());
        return;
    }
    // bindings holds four entries, so further keys are ignored.
    if (a.count >= 4) return;
    a.bindings[a.count++] = HotkeyBinding{keycode, sdl_scancode_for_key_name(token.c_str()), mods};
}

void parse_line(const std::string& raw, bool& active) {
    size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    if (i >= raw.size() || raw[i] == '\0' || raw[i] == '#' || raw[i] == ';') return;
    std::string line = raw.substr(i);
    if (line[0] == '[') {
        std::string name = line.substr(1);
        const size_t close = name.find(']');
        if (close != std::string::npos) name.resize(close);
        // Any section header switches parsing on or off, so lines before the first header and in
        // other sections are ignored.
        active = names_equal_nocase(name.c_str(), "KeyMap");
        return;
    }
    if (!active) return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() > 255) value.resize(255);
    for (int k = 0; k < HOTKEY_ACTIONS; ++k) {
        if (!names_equal_nocase(name.c_str(), kTable[k].name)) continue;
        HotkeyAction& a = host_keymap.actions[k];
        // A later line for the same action replaces the earlier one instead of adding to it.
        a.count = 0;
        a.unbound = 0;
        size_t start = 0;
        for (;;) {
            // The comma always separates, so a comma key cannot be written as the character
            // itself.
            const size_t comma = value.find(',', start);
            add_token(a, value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // Records that the file named the action but gave no usable key. Without this mark
        // "Turbo=" would get its built-in key back from apply_defaults.
        if (a.count == 0) a.unbound = 1;
        return;
    }
}
}  // namespace

// The built-in bindings until start-up reads config.ini.
namespace {
void apply_defaults(HostKeymap& map);
}
HostKeymap host_keymap = [] {
    HostKeymap k{};
    apply_defaults(k);
    return k;
}();

// Both strings must end together, which keeps "Turbo" from matching "TurboToggle". A null on
// either side is never equal, not even to another null.
bool names_equal_nocase(const char* text, const char* name) {
    if (!text || !name) return false;
    for (; *text && *name; ++text, ++name)
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*name)))
            return false;
    return *text == '\0' && *name == '\0';
}

namespace {
void apply_defaults(HostKeymap& map) {
    for (int k = 0; k < HOTKEY_ACTIONS; ++k) {
        HotkeyAction& a = map.actions[k];
        // Skips actions the file has bound or deliberately unbound, so calling this again never
        // overrides a configured choice.
        if (a.count != 0 || a.unbound != 0) continue;
        for (int b = 0; b < kTable[k].count; ++b) a.bindings[b] = kTable[k].bindings[b];
        a.count = kTable[k].count;
    }
}
}  // namespace

void host_keymap_defaults() { apply_defaults(host_keymap); }

void host_keymap_load(const char* path) {
    // Clears bindings and unbound marks first, because the defaults are filled in only where both
    // are zero. With a null path or a file that does not open, the result is the plain defaults.
    host_keymap = HostKeymap{};
    if (path != nullptr) {
        // A named pipe at this name would hold start-up for ever: regular files only.
        if (std::FILE* f = fs_open_read(path)) {
            bool active = false;
            char buf[512];
            while (std::fgets(buf, sizeof buf, f) != nullptr) parse_line(buf, active);
            std::fclose(f);
        }
    }
    host_keymap_defaults();
}

namespace {
template <typename Hit>
int match_any(int action, uint32_t mods, Hit hit) {
    if (action < 0 || action >= HOTKEY_ACTIONS) return 0;
    const HotkeyAction& a = host_keymap.actions[action];
    const int32_t want = reduce_mods(mods);
    // Modifiers must match exactly, not merely be included: F alone triggers DisplayPerf, while
    // Ctrl+F triggers Fullscreen and not DisplayPerf.
    for (int b = 0; b < a.count && b < 4; ++b)
        if (reduce_mods(uint32_t(a.bindings[b].mods)) == want && hit(a.bindings[b])) return 1;
    return 0;
}
}  // namespace

int host_keymap_action_pressed(int action, int32_t keycode, int32_t scancode, uint32_t mods) {
    return match_any(action, mods, [&](const HotkeyBinding& b) {
        // Either code is enough. A scancode of 0 or less is not compared, so an unknown key cannot
        // match a binding that has no scancode.
        return b.keycode == keycode || (scancode > 0 && b.scancode == scancode);
    });
}

int host_keymap_action_matches(int action, int32_t keycode, uint32_t mods) {
    return match_any(action, mods, [&](const HotkeyBinding& b) { return b.keycode == keycode; });
}

int host_keymap_action_held(int action, const uint8_t* keys, uint32_t mods) {
    if (keys == nullptr) return 0;
    return match_any(action, mods, [&](const HotkeyBinding& b) {
        // The range keeps the index inside the 512-byte key state and skips bindings without a
        // scancode.
        return b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] != 0;
    });
}

char* host_keymap_binding_text(int action, char* buffer, size_t length) {
    // Gives callers a valid empty string even when they passed no buffer.
    static char empty[1] = {0};
    if (buffer == nullptr || length == 0) return empty;
    buffer[0] = '\0';
    if (action < 0 || action >= HOTKEY_ACTIONS) return buffer;
    const HotkeyAction& a = host_keymap.actions[action];
    std::string text;
    if (a.count > 0) {
        // Only the first binding is shown, with modifiers in a fixed order: Alt+Return becomes
        // "ALT+" style order only for the prefix, and the key name itself is upper-cased below.
        const HotkeyBinding& b = a.bindings[0];
        if (b.mods & kCtrl) text += "Ctrl+";
        if (b.mods & kAlt) text += "Alt+";
        if (b.mods & kShift) text += "Shift+";
        const char* n = sdl_keycode_name(b.keycode);
        std::string name = (n && n[0]) ? n : "?";
        // Single punctuation characters are spelled out; letters and digits match no row and stay
        // as they are.
        if (name.size() == 1) {
            static const struct { const char* chars; const char* word; } words[] = {
                {"'\"", "APOS"}, {"+", "PLUS"}, {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},
                {"/?", "SLASH"}, {":;", "SEMI"}, {"=", "EQUAL"}, {"[{", "LBRK"}, {"\\|", "BSLH"},
                {"]}", "RBRK"}, {"`~", "GRAVE"}};
            for (const auto& w : words)
                if (std::strchr(w.chars, name[0]) != nullptr) {
                    name = w.word;
                    break;
                }
        }
        for (char& c : name) {
            const int u = std::toupper(static_cast<unsigned char>(c));
            // Limits the key name to the characters from space to Z; anything outside, such as an
            // underscore, becomes a question mark.
            c = (u >= ' ' && u <= 'Z') ? char(u) : '?';
        }
        text += name;
    } else if (action == HOTKEY_SAVESTATE_MENU && a.unbound == 0) {
        text = "F7";
    }
    size_t n = 0;
    // Stops one short of length so the terminator always fits; longer text is cut.
    for (; n < text.size() && n + 1 < length; ++n) buffer[n] = text[n];
    buffer[n] = '\0';
    return buffer;
}

const char* host_keymap_config_path(const char* base_dir, char* out, size_t length) {
    if (out == nullptr || length == 0) return "";
    out[0] = '\0';
    std::error_code ec;
    std::string chosen;
    if (base_dir != nullptr && base_dir[0] != '\0') {
        const std::filesystem::path p = std::filesystem::path(base_dir) / "config.ini";
        // The error_code form reports a missing or unreadable path as false instead of throwing.
        if (std::filesystem::is_regular_file(p, ec)) chosen = p.string();
    }
    // The working directory is tried only when base_dir gave no file.
    if (chosen.empty() && std::filesystem::is_regular_file("config.ini", ec)) chosen = "config.ini";
    // A path that does not fit with its terminator is not cut short; out stays empty, the same
    // result as finding no file.
    if (chosen.size() < length) std::memcpy(out, chosen.c_str(), chosen.size() + 1);
    return out;
}
