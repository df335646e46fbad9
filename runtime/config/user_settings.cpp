// settings.toml reader. The player's file never stops the start: each key is read on its own,
// and a key of the wrong type or with a value outside its accepted set is skipped; the skipped
// keys are listed in the record (section, key and value as written) for start-up to tell.
#include "runtime/config/user_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <vector>
#include <system_error>
#include <toml.hpp>
#include "runtime/config/setting_parsers.h"
#include "runtime/config/toml_access.h"
#include "runtime/config/toml_file.h"

namespace fs = std::filesystem;

namespace {

// Where the skipped keys of the load in progress are listed, and the section being read.
std::vector<std::string>* g_skipped = nullptr;
// Both globals hold the state of one load, so two loads must not run at the same time.
const char* g_section = "";

// The value as the file gives it: strings quoted, numbers and booleans as written, other
// types by their kind.
std::string value_text(const toml::value& v) {
    // The is_ tests come before the as_ calls because an as_ call on another type throws, and this
    // function also runs for values that have just failed a type check.
    if (v.is_string()) return "\"" + v.as_string().str + "\"";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", v.as_floating());
        return buf;
    }
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_array()) return "(an array)";
    if (v.is_table()) return "(a table)";
    return "(a date or time)";
}

// Runs one key's read; the read answers whether it took the value. A value it does not take,
// or the TOML reader's type error, skips only that key, and the key is listed as skipped.
template <typename F>
void guarded(const toml::value& section, const char* key, F read) {
    // An absent key is no error: its flag stays false, the initial value stands and nothing is
    // listed.
    const toml::value* v = find_key(section, key);
    if (!v) return;
    bool taken = false;
    try {
        // A throw from read leaves taken false, so a type error from as_boolean or as_integer ends
        // in the same list as a value that read refused.
        taken = read(*v);
    } catch (const std::exception&) {
    }
    // The list is filled only while user_settings_load has g_skipped pointing at its record; with
    // a null pointer a refused key is dropped silently.
    if (!taken && g_skipped) g_skipped->push_back(std::string("[") + g_section + "] " + key + " = " + value_text(*v));
}

// as_boolean throws before the assignment, so a value of another type leaves both out and has as
// they were. The other readers keep the same order: test first, then store, then set the flag.
void read_bool(const toml::value& s, const char* key, bool& has, bool& out) {
    guarded(s, key, [&](const toml::value& v) {
        out = v.as_boolean();
        has = true;
        return true;
    });
}

// Both bounds are inclusive and must fit in int32_t.
void read_int_range(const toml::value& s, const char* key, int64_t lo, int64_t hi, bool& has, int32_t& out) {
    guarded(s, key, [&](const toml::value& v) {
        const int64_t n = v.as_integer();
        // The test is made on the 64-bit number, before narrowing: 4294967297 would otherwise
        // become 1 and pass a 1..32 range.
        if (n < lo || n > hi) return false;
        out = static_cast<int32_t>(n);
        has = true;
        return true;
    });
}

// Keys whose low 32 bits are kept and tested as a signed 32-bit value.
int32_t low32(const toml::value& v) { return static_cast<int32_t>(static_cast<uint32_t>(v.as_integer())); }

// Turns a word from a fixed list into its code. The match is exact, case included, so "OpenGL" is
// refused where "opengl" is listed. Several words may share one code.
void read_text_code(const toml::value& s, const char* key, std::initializer_list<TextCode> codes, bool& has,
                    int32_t& out) {
    guarded(s, key, [&](const toml::value& v) {
        const std::string& text = v.as_string().str;
        for (const TextCode& c : codes) {
            if (text == c.text) {
                out = c.code;
                has = true;
                return true;
            }
        }
        return false;
    });
}

// An empty string counts as a refused value: it is listed as skipped and the initial value stays,
// so has being true means that out holds some text.
void read_nonempty(const toml::value& s, const char* key, bool& has, std::string& out) {
    guarded(s, key, [&](const toml::value& v) {
        const std::string& text = v.as_string().str;
        if (text.empty()) return false;
        out = text;
        has = true;
        return true;
    });
}

// The text goes through read_nonempty into a local first, so out is replaced only when the key was
// taken; an empty path is listed as skipped there.
void read_path(const toml::value& s, const char* key, bool& has, fs::path& out) {
    std::string text;
    bool got = false;
    read_nonempty(s, key, got, text);
    if (got) {
        out = fs::path(text);
        has = true;
    }
}

// Takes either a line count from 2 to 8640 or a name known to resolution_name_to_lines. Other
// types reach the final false without a throw, with the same result as a type error.
void read_resolution(const toml::value& s, const char* key, bool& has, int32_t& out) {
    guarded(s, key, [&](const toml::value& v) {
        if (v.is_integer()) {
            const int64_t n = v.as_integer();
            if (n < 2 || n > 8640) return false;
            out = static_cast<int32_t>(n);
            has = true;
            return true;
        }
        if (v.is_string() && resolution_name_to_lines(v.as_string().str.c_str(), out)) {
            has = true;
            return true;
        }
        return false;
    });
}

// Lets a whole number stand for a decimal one, so fov_scale = 1 works like 1.0. A value that is
// neither makes as_floating throw, and guarded then skips the key.
double number_of(const toml::value& v) {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

// Nearest candidate; a tie keeps the smaller one (the candidates are ascending).
int32_t snap_to(int32_t value, std::initializer_list<int32_t> candidates) {
    // The candidate list must not be empty, because its first element is read at once.
    int32_t best = *candidates.begin();
    // -1 means that no candidate has been measured yet; real differences are never negative.
    int64_t best_diff = -1;
    for (int32_t c : candidates) {
        // The subtraction is done in 64 bits so that a value near the int32_t limits cannot
        // overflow.
        const int64_t diff = std::llabs(int64_t(value) - c);
        // The strict comparison keeps the earlier candidate on a tie: 125 is 25 away from both 100
        // and 150 and becomes 100.
        if (best_diff < 0 || diff < best_diff) {
            best = c;
            best_diff = diff;
        }
    }
    return best;
}

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The keys do not depend on each other here; the order of the calls only sets the order in which
// refused keys appear in the skipped list.
void read_video(UserSettings& u, const toml::value& s) {
    read_text_code(s, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, u.has_renderer, u.renderer);
    read_int_range(s, "supersampling", 1, 32, u.has_supersampling, u.supersampling);
    read_resolution(s, "internal_resolution", u.has_internal_resolution, u.internal_resolution);
    read_bool(s, "dynamic_resolution", u.has_dynamic_resolution, u.dynamic_resolution);
    read_resolution(s, "dynamic_resolution_min", u.has_dynamic_resolution_min, u.dynamic_resolution_min);
    read_int_range(s, "window_width", 640, 7680, u.has_window_width, u.window_width);
    read_bool(s, "antialiasing", u.has_antialiasing, u.antialiasing);
    read_text_code(s, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}}, u.has_texture_filtering,
                   u.texture_filtering);
    read_text_code(s, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, u.has_fmv_filter,
                   u.fmv_filter);
    read_bool(s, "geometry_correction", u.has_geometry_correction, u.geometry_correction);
    read_bool(s, "perspective_texturing", u.has_perspective_texturing, u.perspective_texturing);
    read_text_code(s, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, u.has_crt_filter,
                   u.crt_filter);
    read_bool(s, "scanlines", u.has_scanlines, u.scanlines);
    guarded(s, "scanline_strength", [&](const toml::value& v) {
        const double x = number_of(v);
        if (std::isnan(x)) return false;  // no place in 0..1 to clamp it to
        // A number outside the range is pulled to the nearer end and counts as taken, so 1.7
        // becomes 1.0 and is not listed as skipped.
        u.scanline_strength = std::clamp(x, 0.0, 1.0);
        u.has_scanline_strength = true;
        return true;
    });
    guarded(s, "fov_scale", [&](const toml::value& v) {
        // Any number is stored, since no range is applied at this point.
        u.fov_scale = number_of(v);
        u.has_fov_scale = true;
        return true;
    });
    read_bool(s, "auto_skip_fmv", u.has_auto_skip_fmv, u.auto_skip_fmv);
    read_bool(s, "turbo_loads", u.has_turbo_loads, u.turbo_loads);
    read_bool(s, "fast_boot", u.has_fast_boot, u.fast_boot);
    read_bool(s, "bios_hle", u.has_bios_hle, u.bios_hle);
    guarded(s, "fullscreen", [&](const toml::value& v) {
        // Older launchers wrote a boolean; newer ones the screen mode number.
        int32_t mode = v.is_integer() ? low32(v) : (v.as_boolean() ? 1 : 0);
        // A mode number outside 0..2 becomes 0 (windowed) and still sets the flag, so fullscreen =
        // 7 overrides the default instead of being listed as skipped.
        if (mode < 0 || mode >= 3) mode = 0;
        u.fullscreen = mode;
        u.has_fullscreen = true;
        return true;
    });
    read_bool(s, "low_latency_input", u.has_low_latency_input, u.low_latency_input);
    read_bool(s, "render_thread", u.has_render_thread, u.render_thread);
    read_bool(s, "present_thread", u.has_present_thread, u.present_thread);
    read_bool(s, "frame_generation", u.has_frame_generation, u.frame_generation);
    // Each state has more than one spelling except vrr and adaptive; adaptive is the one negative
    // code, so the code cannot be used as a plain on/off value.
    read_text_code(s, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"vrr", 2}, {"adaptive", -1}},
                   u.has_vsync, u.vsync);
    read_bool(s, "frame_interpolation", u.has_frame_interpolation, u.frame_interpolation);
    guarded(s, "frame_interpolation_fps", [&](const toml::value& v) {
        const int32_t fps = low32(v);
        // 0 is accepted as a value of its own; 1 to 89 and negative numbers are refused, so 60 is
        // listed as skipped while 90 is taken.
        if (fps != 0 && fps < 90) return false;
        u.frame_interpolation_fps = fps;
        u.has_frame_interpolation_fps = true;
        return true;
    });
    guarded(s, "aspect_ratio", [&](const toml::value& v) {
        // The parser writes into locals, so a text it refuses leaves the 4:3 pair in the record,
        // and both halves change together.
        int w = 0, h = 0;
        if (!aspect_ratio_parse(v.as_string().str.c_str(), w, h)) return false;
        u.aspect_ratio_num = w;
        u.aspect_ratio_den = h;
        u.has_aspect_ratio = true;
        return true;
    });
    read_bool(s, "adaptive_view", u.has_adaptive_view, u.adaptive_view);
    read_bool(s, "rewind", u.has_rewind, u.rewind);
    guarded(s, "rewind_depth", [&](const toml::value& v) {
        // Integers are not refused here but moved to the nearest allowed depth: 0 gives 50 and
        // 1000 gives 200.
        u.rewind_depth = snap_to(low32(v), {50, 100, 150, 200});
        u.has_rewind_depth = true;
        return true;
    });
    guarded(s, "rewind_interval", [&](const toml::value& v) {
        // Same snapping with uneven steps: 10 lies 2 away from both 8 and 12 and becomes 8.
        u.rewind_interval = snap_to(low32(v), {1, 4, 8, 12, 15});
        u.has_rewind_interval = true;
        return true;
    });
}

void read_audio(UserSettings& u, const toml::value& s) {
    guarded(s, "frequency", [&](const toml::value& v) {
        const int32_t hz = low32(v);
        // Unlike the rewind values, a rate is not moved to its nearest neighbour: anything but
        // these four is skipped and the initial 44100 stays.
        if (hz != 32000 && hz != 32040 && hz != 44100 && hz != 48000) return false;
        u.frequency = hz;
        u.has_frequency = true;
        return true;
    });
    read_bool(s, "spu_hq", u.has_spu_hq, u.spu_hq);
}

void read_hotkeys(UserSettings& u, const toml::value& s) {
    // Inclusive upper bound shared by the four hotkey codes; 0 is accepted as well.
    constexpr int64_t kMaxPadCode = 2098151;
    read_int_range(s, "rewind_pad", 0, kMaxPadCode, u.has_rewind_pad, u.rewind_pad);
    read_int_range(s, "save_state_menu_pad", 0, kMaxPadCode, u.has_save_state_menu_pad, u.save_state_menu_pad);
    read_int_range(s, "fast_forward_pad", 0, kMaxPadCode, u.has_fast_forward_pad, u.fast_forward_pad);
    read_int_range(s, "fast_forward_toggle_pad", 0, kMaxPadCode, u.has_fast_forward_toggle_pad,
                   u.fast_forward_toggle_pad);
}

void read_disc(UserSettings& u, const toml::value& s) {
    read_path(s, "path", u.has_disc_path, u.disc_path);
    guarded(s, "selected", [&](const toml::value& v) {
        const int32_t n = low32(v);
        // Disc numbers start at 1, so 0 and negative numbers select disc 1 and count as taken. No
        // upper bound is tested here.
        u.disc_selected = n < 2 ? 1 : n;
        u.has_disc_selected = true;
        return true;
    });
}

void read_memcard(UserSettings& u, const toml::value& s) {
    read_path(s, "dir", u.has_memcard_dir, u.memcard_dir);
    read_path(s, "card1", u.has_memcard_card1, u.memcard_card1);
    read_path(s, "card2", u.has_memcard_card2, u.memcard_card2);
    read_bool(s, "enable1", u.has_memcard_enable1, u.memcard_enable1);
    read_bool(s, "enable2", u.has_memcard_enable2, u.memcard_enable2);
}

void read_lorrisk_timing(UserSettings& u, const toml::value& s) {
    guarded(s, "mode", [&](const toml::value& v) {
        // The text is lowered before the comparison and the lowered form is stored, so "Stock" is
        // accepted and later code sees "stock".
        const std::string mode = ascii_lower(v.as_string().str);
        for (const char* known : {"off", "easy", "stock", "medium", "custom", "permissive"}) {
            if (mode == known) {
                u.timing_mode = mode;
                u.has_timing_mode = true;
                return true;
            }
        }
        return false;
    });
    // Values outside 0..60 are refused, not clamped: 61 is listed as skipped and leaves the field
    // at 0.
    read_int_range(s, "extra_early", 0, 60, u.has_timing_extra_early, u.timing_extra_early);
    read_int_range(s, "extra_late", 0, 60, u.has_timing_extra_late, u.timing_extra_late);
}

void read_controller(UserSettings& u, const toml::value& s) {
    for (int p = 0; p < kUserSettingsPlayers; ++p) {
        // Players are counted from 0 in the arrays and from 1 in the file, so p = 0 reads
        // p1_device and p = 4 reads p5_device.
        const std::string prefix = "p" + std::to_string(p + 1) + "_";
        // The temporary key string lives until the call returns, which is long enough because
        // guarded uses the key only during the call.
        read_nonempty(s, (prefix + "device").c_str(), u.has_pad_device[p], u.pad_device[p]);
        guarded(s, (prefix + "analog").c_str(), [&](const toml::value& v) {
            u.pad_mode[p] = v.as_boolean() ? kPadModeAnalog : kPadModeDigital;
            u.has_pad_mode[p] = true;
            return true;
        });
        // This is read after the analog key and writes the same field, so with both present the
        // mode text wins. If the mode value is not a string, the result of the analog key stays.
        guarded(s, (prefix + "mode").c_str(), [&](const toml::value& v) {
            u.pad_mode[p] = pad_mode_from_text_lenient(v.as_string().str, kPadModeAnalog);
            u.has_pad_mode[p] = true;
            return true;
        });
        read_int_range(s, (prefix + "deadzone").c_str(), 0, 32767, u.has_pad_deadzone[p], u.pad_deadzone[p]);
    }
    read_bool(s, "multitap", u.has_multitap, u.multitap);
    read_bool(s, "multitap_analog", u.has_multitap_analog, u.multitap_analog);
    read_int_range(s, "deadzone", 0, 32767, u.has_deadzone, u.deadzone);
}

// The shared deadzone fills every player that has no deadzone of its own.
void fill_deadzones(UserSettings& u) {
    // Without an accepted shared deadzone the players keep their own or their initial values.
    if (!u.has_deadzone) return;
    for (int p = 0; p < kUserSettingsPlayers; ++p) {
        // With deadzone = 4000 and p2_deadzone = 8000, player 2 keeps 8000 and the others get
        // 4000. A player whose own key was refused has no flag and gets the shared value too.
        if (u.has_pad_deadzone[p]) continue;
        u.pad_deadzone[p] = u.deadzone;
        // The flag is set as if the file had named this player, so a user of the record needs to
        // look only at the per-player fields.
        u.has_pad_deadzone[p] = true;
    }
}

}  // namespace

// Goes through the path, the status and the parse in turn, each with its own early return, and
// only then hands each section table to its reader.
UserSettings user_settings_load(const fs::path& path) {
    UserSettings u;
    if (path.empty()) return u;
    std::error_code ec;
    // The error_code overload reports failure through the result instead of throwing; a status
    // that cannot be determined has type none and is treated like a missing file.
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return u;

    toml::value root;
    try {
        // Only a regular file of UTF-8 text is parsed; anything else is a file that cannot be read.
        root = toml_parse_file(path.string());
    } catch (const std::exception&) {
        // No section has been read yet, so the record holds just initial values and an empty
        // skipped list next to this flag.
        u.parse_failed = true;
        return u;
    }

    using Reader = void (*)(UserSettings&, const toml::value&);
    // The array order is the order of the skipped list, whatever order the file uses. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointer.
    static const struct {
        const char* name;
        Reader read;
    } sections[] = {
        {"video", read_video},
        {"audio", read_audio},
        {"hotkeys", read_hotkeys},
        {"launcher", [](UserSettings& x, const toml::value& s) { read_bool(s, "skip_launcher", x.has_skip_launcher, x.skip_launcher); }},
        {"netplay", [](UserSettings& x, const toml::value& s) {
             read_nonempty(s, "player_name", x.has_player_name, x.player_name);
             read_nonempty(s, "lobby_url", x.has_lobby_url, x.lobby_url);
         }},
        {"bios", [](UserSettings& x, const toml::value& s) { read_path(s, "path", x.has_bios_path, x.bios_path); }},
        {"disc", read_disc},
        {"memcard", read_memcard},
        {"localization", [](UserSettings& x, const toml::value& s) { read_nonempty(s, "language", x.has_language, x.language); }},
        {"lorrisk_timing", read_lorrisk_timing},
        {"controller", read_controller},
    };
    // From here to the reset below, guarded appends to this local record. The pointer has to be
    // cleared before the return, since it must not outlive u.
    g_skipped = &u.skipped;
    for (const auto& sec : sections) {
        const toml::value* s = find_key(root, sec.name);
        // A section name bound to something other than a table (video = 1) is skipped like an
        // absent section: the rest of the file still counts.
        if (!s || !s->is_table()) continue;
        g_section = sec.name;
        sec.read(u, *s);
    }
    g_skipped = nullptr;
    g_section = "";
    // Has to follow the whole loop: only then is it known which players have a deadzone of their
    // own.
    fill_deadzones(u);
    return u;
}
