/*
 * Turns host gamepad or keyboard state into the PS1 pad's button word and stick bytes, through
 * tables that tie each pad input to a list of sources. The tables are one default mapping plus
 * copies of it kept per device GUID. parse_controller_config rebuilds them from input.ini, then
 * open_player_controllers lays the port ini's slot settings and per-device overrides on top. That
 * order matters, because parsing empties the device table and would drop overrides added earlier.
 * After that, a slot's GUID picks its mapping, and pad_buttons_from_gamepad and pad_slot_sticks
 * read the device through it.
 */
#include "app/frontend/pad_mapping.h"

#include <cctype>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_map>

#include "app/startup/base_dir.h"
#include "app/frontend/host_input.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/mouse_policy.h"
#include "app/startup/port_ini.h"
#include "platform/fs.h"

PadSlot pad_slots[2];
// Used as the threshold wherever a slot's own deadzone is 0 or less.
int32_t gamepad_deadzone = 3277;
int32_t anti_deadzone = 0;
PadMapping default_mapping;

// default_file_text appends one line per input straight after this text, so [mapping] has to stay
// the last section.
const char* const input_ini_default_text =
    "; Tanvelisk input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

namespace {

// button_mask holds the pad-word bits cleared whenever the input is active; stick_mask holds bits
// cleared only when the pad is read as digital.
struct InputDef {
    const char* name;
    uint16_t button_mask, stick_mask;
    const char* default_source;
};
// Row order is relied on: the stick rows are reached by index, each group as up, down, left,
// right. The ls_ rows carry the d-pad bits as stick_mask, so a digital pad reads left stick up as
// d-pad up (0x0010). The rs_ rows have no bits and affect only the stick bytes.
const InputDef kInputs[PAD_MAPPING_INPUTS] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},      {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},          {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},  {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},   {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},      {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},     {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},         {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},       {"rs_right", 0, 0, "rightx+"},
};
// Indices into kInputs and into a mapping's entries; sixteen button rows come first, hence 16.
// Moving a row means changing these too.
enum : int { LS_UP = 16, LS_DOWN, LS_LEFT, LS_RIGHT, RS_UP, RS_DOWN, RS_LEFT, RS_RIGHT };

// Device mappings by GUID text; looked up with a view so that a frame's lookup allocates nothing.
struct ViewHash {
    using is_transparent = void;
    // The standard library gives a string and a view of the same text equal hashes, which lets a
    // view find a key stored as a string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using DeviceMappings = std::unordered_map<std::string, PadMapping, ViewHash, std::equal_to<>>;
// Built on first use and never deleted, so it stays usable while other static objects are being
// destroyed. Pointers to its mappings survive later insertions, even a rehash, but not clear().
DeviceMappings& devices() {
    static DeviceMappings* m = [] {
        auto* d = new DeviceMappings;
        d->max_load_factor(1.0f);
        return d;
    }();
    return *m;
}

// Text that is all whitespace gives an empty string. The unsigned casts matter because
// std::isspace is undefined for negative char values, such as UTF-8 bytes where char is signed.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Fills the names as well as the masks and sources. mapping_entry_set compares against those
// names, so this must run before any entry is set. Device mappings copied earlier are not changed.
void reset_default_mapping() {
    for (int i = 0; i < PAD_MAPPING_INPUTS; ++i) {
        PadMappingEntry& e = default_mapping.entries[i];
        e.button_mask = kInputs[i].button_mask;
        e.stick_mask = kInputs[i].stick_mask;
        e.name = kInputs[i].name;
        e.sources = parse_mapping_sources(kInputs[i].default_source);
    }
}

PadSlot slot_power_on() {
    PadSlot s{};
    s.mode = 1;
    s.deadzone = 3277;
    s.instance_id = -1;
    s.preferred_instance = -1;
    return s;
}

std::string default_file_text() {
    std::string t = input_ini_default_text;
    for (const InputDef& d : kInputs) t += std::string(d.name) + " = " + d.default_source + "\n";
    return t;
}

// A button counts unless its bit is set in excluded; the index test comes first because shifting a
// 32-bit value by 32 or more is undefined. For axes the comparison is strict: with threshold 3277,
// a positive half-axis is active from 3278 and a negative one from -3278.
bool source_active(const GamepadSource& s, SdlGamepad pad, bool analog, int threshold, uint32_t excluded) {
    if (s.kind == SOURCE_BUTTON) {
        if (s.index <= 31 && ((excluded >> s.index) & 1u)) return false;
        return sdl_gamepad_button(pad, int(s.index));
    }
    // Axes 0 to 3 are the sticks. In analog mode they are reported as stick bytes, so they must
    // not press buttons too; the triggers, axes 4 and 5, still do.
    if (analog && s.index <= 3) return false;
    const int v = sdl_gamepad_axis(pad, int(s.index));
    return s.kind == SOURCE_AXIS_POS ? v > threshold : v < -threshold;
}

// One active source is enough, and an entry with no sources is never active, which is how a
// disabled controller goes quiet.
bool entry_active(const PadMappingEntry& e, SdlGamepad pad, bool analog, int threshold, uint32_t excluded) {
    for (const GamepadSource& s : e.sources)
        if (source_active(s, pad, analog, threshold, excluded)) return true;
    return false;
}

bool single_source(const PadMappingEntry& e, uint32_t kind, uint32_t axis) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == axis;
}

// One stick: analog through the radial deadzone when its four entries are exactly the default
// half-axes, else a digital 0 / 0x80 / 255 stick from whatever the entries name.
void stick_pair(const PadMapping& m, SdlGamepad pad, int threshold, int first, int axis_x, uint8_t* out) {
    const PadMappingEntry& up = m.entries[first];
    const PadMappingEntry& down = m.entries[first + 1];
    const PadMappingEntry& left = m.entries[first + 2];
    const PadMappingEntry& right = m.entries[first + 3];
    // The vertical axis directly follows the horizontal one: 0 and 1 for the left stick, 2 and 3
    // for the right.
    const uint32_t ax = uint32_t(axis_x), ay = uint32_t(axis_x + 1);
    // Any remapped, added or removed source on one of the four directions makes this test fail and
    // turns the whole stick digital.
    if (single_source(up, SOURCE_AXIS_NEG, ay) && single_source(down, SOURCE_AXIS_POS, ay) &&
        single_source(left, SOURCE_AXIS_NEG, ax) && single_source(right, SOURCE_AXIS_POS, ax)) {
        radial_deadzone(sdl_gamepad_axis(pad, axis_x), sdl_gamepad_axis(pad, axis_x + 1), threshold, anti_deadzone,
                        &out[0], &out[1]);
        return;
    }
    // Right beats left, and down beats up, when both are active. analog is passed as false because
    // source_active would otherwise ignore stick axes named as sources here.
    out[0] = entry_active(right, pad, false, threshold, 0) ? 255 : entry_active(left, pad, false, threshold, 0) ? 0 : 0x80;
    out[1] = entry_active(down, pad, false, threshold, 0) ? 255 : entry_active(up, pad, false, threshold, 0) ? 0 : 0x80;
}

// Rumble is stopped first, while the handle is still open. The wheel and rumble fields are cleared
// even if no gamepad was open; kind, guid and preferred_instance are left for the caller.
void close_slot_gamepad(PadSlot& s) {
    if (s.gamepad) {
        if (s.rumble_sent) sdl_gamepad_rumble(s.gamepad, 0, 0, 0);
        sdl_gamepad_close(s.gamepad);
        s.gamepad = nullptr;
        s.instance_id = -1;
    }
    s.is_wheel = 0;
    s.rumble_small = s.rumble_large = s.rumble_sent = s.rumble_rejected = 0;
}

}  // namespace

void pad_mapping_reset() {
    reset_default_mapping();
    devices().clear();
    for (PadSlot& s : pad_slots) s = slot_power_on();
    gamepad_deadzone = 3277;
    anti_deadzone = 0;
}

namespace {
// Fills the tables during static initialization, so they are usable before any config is read. It
// must stay below default_mapping and pad_slots, since objects in one source file are constructed
// in order of definition.
struct PowerOn {
    PowerOn() {
        reset_default_mapping();
        for (PadSlot& s : pad_slots) s = slot_power_on();
    }
} power_on;
}  // namespace

// Splits a comma-separated list into sources, ignoring case and surrounding spaces; "a, leftx-"
// gives button 0 and the negative half of axis 0. Unknown names are dropped, and null text, "none"
// or "disabled" adds nothing. The built-in names are tried before the SDL lookups.
std::vector<GamepadSource> parse_mapping_sources(const char* text) {
    std::vector<GamepadSource> out;
    if (!text) return out;
    const std::string_view all = text;
    size_t start = 0;
    // The last token sets start to size + 1, which ends the loop. Using <= lets empty text or a
    // trailing comma produce one empty token, which is skipped.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string_view::npos) comma = all.size();
        std::string tok = lower(trim(all.substr(start, comma - start)));
        start = comma + 1;
        if (tok.empty() || tok == "none" || tok == "disabled") continue;
        char sign = 0;
        // The sign is split off only after a letter, digit or underscore, so "leftx-" becomes
        // "leftx" with '-', while a lone "+" stays as it is.
        if (tok.size() >= 2 && (tok.back() == '+' || tok.back() == '-')) {
            const unsigned char prev = static_cast<unsigned char>(tok[tok.size() - 2]);
            if (std::isalnum(prev) || prev == '_') {
                sign = tok.back();
                tok.pop_back();
            }
        }
        struct Named {
            const char* name;
            uint32_t index;
        };
        static const Named buttons[] = {
            {"a", 0},  {"b", 1},  {"x", 2},  {"y", 3},  {"back", 4},  {"view", 4},  {"select", 4},  {"guide", 5},
            {"start", 6}, {"menu", 6}, {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},
            {"l1", 9}, {"rightshoulder", 10}, {"rb", 10}, {"r1", 10}, {"dpup", 11}, {"dpadup", 11},
            {"dpdown", 12}, {"dpaddown", 12}, {"dpleft", 13}, {"dpadleft", 13}, {"dpright", 14}, {"dpadright", 14},
        };
        bool done = false;
        for (const Named& b : buttons)
            if (tok == b.name) {
                out.push_back({SOURCE_BUTTON, b.index});
                done = true;
                break;
            }
        if (done) continue;
        // No sign means the positive half, so plain "lefttrigger" works as a pulled trigger.
        const uint32_t signed_kind = sign == '-' ? SOURCE_AXIS_NEG : SOURCE_AXIS_POS;
        static const Named triggers[] = {{"lefttrigger", 4}, {"lt", 4}, {"l2", 4}, {"righttrigger", 5}, {"rt", 5}, {"r2", 5}};
        for (const Named& t : triggers)
            if (tok == t.name) {
                out.push_back({signed_kind, t.index});
                done = true;
                break;
            }
        if (done) continue;
        static const Named axes[] = {{"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}};
        for (const Named& a : axes)
            if (tok == a.name) {
                // A bare stick axis has no direction and adds no source. It still counts as
                // handled, so it cannot reach the SDL lookup below and be taken as positive.
                if (sign) out.push_back({signed_kind, a.index});
                done = true;
                break;
            }
        if (done) continue;
        struct Half {
            const char* name;
            uint32_t kind, index;
        };
        static const Half halves[] = {{"lsright", SOURCE_AXIS_POS, 0}, {"lsleft", SOURCE_AXIS_NEG, 0},
                                      {"lsdown", SOURCE_AXIS_POS, 1},  {"lsup", SOURCE_AXIS_NEG, 1},
                                      {"rsright", SOURCE_AXIS_POS, 2}, {"rsleft", SOURCE_AXIS_NEG, 2},
                                      {"rsdown", SOURCE_AXIS_POS, 3},  {"rsup", SOURCE_AXIS_NEG, 3}};
        for (const Half& h : halves)
            if (tok == h.name) {
                out.push_back({h.kind, h.index});
                done = true;
                break;
            }
        if (done) continue;
        // A negative result means the name is unknown; buttons are tried before axes.
        const int b = sdl_gamepad_button_from_string(tok.c_str());
        if (b >= 0) {
            out.push_back({SOURCE_BUTTON, uint32_t(b)});
            continue;
        }
        const int a = sdl_gamepad_axis_from_string(tok.c_str());
        if (a >= 0) out.push_back({signed_kind, uint32_t(a)});
    }
    return out;
}

// Replaces the entry's whole source list, so the last line for an input wins and an empty value
// unbinds it. Names must match exactly, including case; unknown ones are ignored.
void mapping_entry_set(PadMapping& mapping, const char* input_name, const char* source_text) {
    if (!input_name) return;
    for (PadMappingEntry& e : mapping.entries)
        if (!std::strcmp(e.name, input_name)) {
            e.sources = parse_mapping_sources(source_text);
            return;
        }
}

void parse_controller_config(const char* program_path) {
    // keybinds.ini lies beside the executable. The bindings take a text without a '.' after its
    // last separator for a folder, and this platform's program name has no extension, so they
    // are given the folder itself (ending in '/') rather than the program path.
    const std::filesystem::path base = base_dir_resolve(program_path);
    const std::string folder = base.string() + "/";
    parse_controller_config_file((base / "input.ini").string(), folder.c_str());
}

// Rebuilds the mappings from defaults, then applies the file line by line. gamepad_deadzone is not
// reset here and keeps its value unless the file sets it. The key bindings are loaded at the end
// whether or not the file could be opened.
void parse_controller_config_file(const std::string& path, const char* keybinds_path) {
    reset_default_mapping();
    devices().clear();
    bool enabled = true;
    std::ifstream in;
    if (std::FILE* probe = fs_open_read(path)) {
        std::fclose(probe);
        in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present and is not
        // replaced by a default file.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            const std::string t = default_file_text();
            fs_write_file_atomic(path, t.data(), t.size());
        }
    } else {
        std::string line, section;
        PadMapping* device = nullptr;
        while (std::getline(in, line)) {
            // A comment character cuts the line wherever it stands, even inside a value. The trim
            // that follows also removes the carriage return of CRLF files, which binary mode
            // leaves in.
            const size_t cut = line.find_first_of("#;");
            if (cut != std::string::npos) line.resize(cut);
            line = trim(line);
            if (line.empty()) continue;
            if (line.front() == '[' && line.back() == ']') {
                section = lower(trim(std::string_view(line).substr(1, line.size() - 2)));
                device = nullptr;
                if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                    const std::string key = section.substr(8);
                    auto it = devices().find(key);
                    // A new device starts as a copy of the default mapping as it stands now:
                    // [mapping] lines above this section are inherited, later ones are not. A
                    // repeated section carries on with the existing copy.
                    if (it == devices().end()) it = devices().emplace(key, default_mapping).first;
                    device = &it->second;
                }
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = lower(trim(std::string_view(line).substr(0, eq)));
            const std::string value = trim(std::string_view(line).substr(eq + 1));
            if (section == "controller") {
                if (key == "deadzone") {
                    // Text that is not a number reads as 0, negative values become 0, and 40000
                    // becomes 32767.
                    const long v = std::atol(value.c_str());
                    gamepad_deadzone = v < 1 ? 0 : v > 32767 ? 32767 : int32_t(v);
                } else if (key == "enabled") {
                    const std::string v = lower(value);
                    if (v == "1" || v == "on" || v == "yes" || v == "true") enabled = true;
                    else if (v == "0" || v == "no" || v == "off" || v == "false") enabled = false;
                }
            } else if (section == "mapping") {
                mapping_entry_set(default_mapping, key.c_str(), value.c_str());
            } else if (device) {
                mapping_entry_set(*device, key.c_str(), value.c_str());
            }
        }
    }
    // Done after the whole file is read, so "enabled" works wherever it stands. Only the sources
    // go; names and masks stay, and sticks without sources rest at 0x80.
    if (!enabled) {
        for (PadMappingEntry& e : default_mapping.entries) e.sources.clear();
        for (auto& [guid, m] : devices())
            for (PadMappingEntry& e : m.entries) e.sources.clear();
    }
    keybinds_load(keybinds_path);
}

// Applies the port ini to both slots and to the device mappings, and only then opens controllers,
// so that opening sees the final settings. Missing deadzone and mode keys keep the slot's current
// values.
int open_player_controllers() {
    for (int n = 0; n < 2; ++n) {
        PadSlot& s = pad_slots[n];
        const std::string prefix = "player" + std::to_string(n) + ".";
        const std::string guid = port_ini_get(g_port_ini, prefix + "guid", "");
        const std::string kind = port_ini_get(g_port_ini, prefix + "kind", "");
        // Without a kind key the slot keeps its device, and the guid key is not applied. With one,
        // the old gamepad is closed before the slot's identity changes.
        if (!kind.empty()) {
            close_slot_gamepad(s);
            const int k = port_ini_get_int(g_port_ini, prefix + "kind", 0);
            s.kind = k < 0 ? 0 : k > 2 ? 2 : k;
            std::snprintf(s.guid, sizeof s.guid, "%s", guid.c_str());
            s.preferred_instance = -1;
        }
        const int dz = port_ini_get_int(g_port_ini, prefix + "deadzone", s.deadzone);
        s.deadzone = dz < 0 ? 0 : dz > 32767 ? 32767 : dz;
        s.mode = port_ini_get_int(g_port_ini, prefix + "mode", s.mode) == 2 ? 2 : 1;
    }
    for (const auto& [key, value] : g_port_ini.values) {
        if (key.compare(0, 4, "map.") != 0) continue;
        // Keys have the form map.<guid>.<input>. For "map.abc.cross" the dot is found at 7, giving
        // guid "abc" and input "cross".
        const size_t dot = key.find('.', 4);
        if (dot == std::string::npos) continue;
        const std::string guid = key.substr(4, dot - 4);
        auto it = devices().find(guid);
        if (it == devices().end()) it = devices().emplace(guid, default_mapping).first;
        mapping_entry_set(it->second, key.substr(dot + 1).c_str(), value.c_str());
    }
    return open_controller_for_slot();
}

// Returns null for a null, empty or unknown GUID. The pointer is good only until the device table
// is next cleared, by a reset or a config parse.
const PadMapping* device_mapping(const char* guid) {
    if (!guid || !*guid) return nullptr;
    const auto it = devices().find(std::string_view(guid));
    return it == devices().end() ? nullptr : &it->second;
}

const PadMapping& pad_mapping_for_slot(const PadSlot& slot) {
    const PadMapping* m = device_mapping(slot.guid);
    return m ? *m : default_mapping;
}

// The word is active low: it starts at 0xFFFF and each active entry clears its bits, so cross
// alone gives 0xBFFF. Entries sharing a bit combine, and an idle one never releases what another
// pressed. A null gamepad reads as nothing pressed.
uint16_t pad_buttons_from_gamepad(const PadMapping& mapping, SdlGamepad gamepad, bool analog, int deadzone,
                                  uint32_t excluded_buttons) {
    if (!gamepad) return 0xFFFF;
    const int threshold = deadzone > 0 ? deadzone : gamepad_deadzone;
    uint16_t w = 0xFFFF;
    for (const PadMappingEntry& e : mapping.entries) {
        if (!entry_active(e, gamepad, analog, threshold, excluded_buttons)) continue;
        w &= uint16_t(~e.button_mask);
        if (!analog) w &= uint16_t(~e.stick_mask);
    }
    return w;
}

int pad_slot_threshold(const PadSlot& slot) { return slot.deadzone > 0 ? slot.deadzone : gamepad_deadzone; }

// Bytes are left x, left y, right x, right y, with 0x80 as centre. A slot of kind 0, or of kind 2
// with no open gamepad, stays centred.
void pad_slot_sticks(const PadSlot& slot, int player, uint8_t sticks[4]) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    if (slot.kind == 2 && slot.gamepad) {
        const PadMapping& m = pad_mapping_for_slot(slot);
        const int t = pad_slot_threshold(slot);
        stick_pair(m, slot.gamepad, t, LS_UP, 0, &sticks[0]);
        stick_pair(m, slot.gamepad, t, RS_UP, 2, &sticks[2]);
    } else if (slot.kind == 1) {
        keybinds_stick_axes(keybinds_keyboard_state(), player, sticks);
    }
}

// Only fills in a slot; nothing is opened, and mode and deadzone are stored as given. Empty text
// acts like "auto": kind 2 with an empty guid.
PadSlot pad_slot_from_device(const std::string& device, int mode, int deadzone) {
    PadSlot s{};
    s.mode = mode;
    s.deadzone = deadzone;
    s.instance_id = -1;
    s.preferred_instance = -1;
    const size_t first = device.find_first_not_of(" \t\r\n\f\v");
    const size_t last = device.find_last_not_of(" \t\r\n\f\v");
    const std::string trimmed = first == std::string::npos ? std::string() : device.substr(first, last - first + 1);
    std::string lower = trimmed;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "none") {
        s.kind = 0;
    } else if (lower == "keyboard") {
        s.kind = 1;
    } else {
        s.kind = 2;
        // Any other text is taken as a GUID, copied from the trimmed original so its case is kept,
        // and cut to 39 characters.
        if (lower != "auto" && lower != "gamepad" && lower != "controller")
            std::snprintf(s.guid, sizeof s.guid, "%.39s", trimmed.c_str());
    }
    return s;
}
