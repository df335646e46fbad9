// settings.toml writer. A saved file holds only the keys the player chose, so it never pins a
// value that the game's defaults should decide; the file is always replaced atomically.
#include "runtime/config/settings_writer.h"

#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "runtime/config/config_predicates.h"
#include "runtime/config/setting_parsers.h"
#include "runtime/config/text_escape.h"

namespace fs = std::filesystem;

namespace {

// settings.toml is a few kilobytes; anything far larger is not a file the launcher wrote.
constexpr size_t kMaxSettingsBytes = 16u << 20;

// Collects the file text in `s`. The helpers take `left`, the key with its padding and equals
// sign, and write a line only when `has` is true, so an unset flag keeps its key out of the file.
struct Out {
    std::ostringstream s;
    // The classic locale keeps digits free of grouping and the decimal sign a point, whatever the
    // program's global locale: 1920 stays 1920 and 0.5 stays 0.5, as TOML needs.
    Out() { s.imbue(std::locale::classic()); }

    void boolean(const char* left, bool has, bool v) {
        if (has) s << left << (v ? "true" : "false") << '\n';
    }
    void integer(const char* left, bool has, int32_t v) {
        if (has) s << left << v << '\n';
    }
    void number(const char* left, bool has, double v) {
        // A whole number loses its point: 1.0 is written as 1, a TOML integer, which is why
        // toml_number_as_double converts integers too.
        if (has) s << left << v << '\n';   // default notation, six significant digits
    }
    void quoted(const char* left, bool has, const std::string& v) {
        // Escaping happens here and nowhere else in this writer, so callers pass raw text; text
        // escaped beforehand would be escaped twice.
        if (has) s << left << '"' << escape_quoted(v) << "\"\n";
    }
    // A preset value as its quoted key, another value from 2 to 8640 bare, anything else left out.
    void resolution(const char* left, bool has, int32_t v) {
        if (!has) return;
        // The presets are searched before the range test because a value such as -1 has a text
        // form but lies outside 2..8640. With no preset for it, 0 writes no line at all.
        for (const ResolutionPreset& p : kResolutionPresets) {
            if (p.value == v) {
                quoted(left, true, p.key);
                return;
            }
        }
        if (v >= 2 && v <= 8640) s << left << v << '\n';
    }
};

// Takes the stored code to its file text. 2 and 1 have their own names; 0 and any unknown code
// become "software", so the line always holds a valid name.
const char* renderer_text(int32_t v) { return v == 2 ? "vulkan" : v == 1 ? "opengl" : "software"; }
// 3 gives "xbr" and 0 gives "nearest"; everything else, 1 and 2 alike, gives "bilinear".
const char* texture_filter_text(int32_t v) { return v == 3 ? "xbr" : v == 0 ? "nearest" : "bilinear"; }
// Codes 0 to 2 are matched one by one; 3 and any unknown code fall through to "bicubic".
const char* fmv_filter_text(int32_t v) {
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}
// Codes 1 to 3 have names; 0 and any unknown code fall through to "raw".
const char* crt_filter_text(int32_t v) {
    return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw";
}
// The tests run in order: 0 is "immediate", any negative number "adaptive", 2 "vrr", and the rest,
// 1 included, "on".
const char* vsync_text(int32_t v) { return v == 0 ? "immediate" : v < 0 ? "adaptive" : v == 2 ? "vrr" : "on"; }

// The [video] header is written even when no key follows, which is still valid TOML. Value texts
// are worked out before the flag is tested, so the *_text helpers must accept whatever an unset
// field holds.
void write_video(Out& o, const UserSettings& u) {
    o.s << "[video]\n";
    o.quoted("renderer          = ", u.has_renderer, renderer_text(u.renderer));
    o.integer("supersampling     = ", u.has_supersampling, u.supersampling);
    o.resolution("internal_resolution = ", u.has_internal_resolution, u.internal_resolution);
    o.boolean("dynamic_resolution = ", u.has_dynamic_resolution, u.dynamic_resolution);
    o.resolution("dynamic_resolution_min = ", u.has_dynamic_resolution_min, u.dynamic_resolution_min);
    o.integer("window_width      = ", u.has_window_width, u.window_width);
    o.boolean("antialiasing      = ", u.has_antialiasing, u.antialiasing);
    o.quoted("texture_filtering = ", u.has_texture_filtering, texture_filter_text(u.texture_filtering));
    o.quoted("fmv_filter        = ", u.has_fmv_filter, fmv_filter_text(u.fmv_filter));
    o.boolean("geometry_correction   = ", u.has_geometry_correction, u.geometry_correction);
    o.boolean("perspective_texturing = ", u.has_perspective_texturing, u.perspective_texturing);
    o.quoted("crt_filter        = ", u.has_crt_filter, crt_filter_text(u.crt_filter));
    o.boolean("scanlines         = ", u.has_scanlines, u.scanlines);
    o.number("scanline_strength = ", u.has_scanline_strength, u.scanline_strength);
    o.number("fov_scale         = ", u.has_fov_scale, u.fov_scale);
    o.boolean("auto_skip_fmv     = ", u.has_auto_skip_fmv, u.auto_skip_fmv);
    // turbo_loads is deprecated: a saved file drops it.
    o.boolean("fast_boot         = ", u.has_fast_boot, u.fast_boot);
    o.boolean("bios_hle          = ", u.has_bios_hle, u.bios_hle);
    o.integer("fullscreen        = ", u.has_fullscreen, u.fullscreen);
    o.boolean("low_latency_input = ", u.has_low_latency_input, u.low_latency_input);
    o.boolean("render_thread = ", u.has_render_thread, u.render_thread);
    o.boolean("present_thread = ", u.has_present_thread, u.present_thread);
    o.boolean("frame_generation = ", u.has_frame_generation, u.frame_generation);
    o.quoted("vsync             = ", u.has_vsync, vsync_text(u.vsync));
    o.boolean("frame_interpolation = ", u.has_frame_interpolation, u.frame_interpolation);
    o.integer("frame_interpolation_fps = ", u.has_frame_interpolation_fps, u.frame_interpolation_fps);
    o.quoted("aspect_ratio      = ", u.has_aspect_ratio,
             std::to_string(u.aspect_ratio_num) + ":" + std::to_string(u.aspect_ratio_den));
    o.boolean("adaptive_view     = ", u.has_adaptive_view, u.adaptive_view);
    o.boolean("rewind            = ", u.has_rewind, u.rewind);
    o.integer("rewind_depth      = ", u.has_rewind_depth, u.rewind_depth);
    o.integer("rewind_interval   = ", u.has_rewind_interval, u.rewind_interval);
}

// Writes [controller] only if at least one of its flags is set. The flags are gathered first
// because the header has to come before the keys, and it is not known until then whether any key
// follows.
void write_controller(Out& o, const UserSettings& u) {
    bool any = u.has_deadzone || u.has_multitap || u.has_multitap_analog;
    for (int p = 0; p < kUserSettingsPlayers; ++p)
        any = any || u.has_pad_device[p] || u.has_pad_mode[p] || u.has_pad_deadzone[p];
    if (!any) return;
    o.s << "\n[controller]\n";
    for (int p = 0; p < kUserSettingsPlayers; ++p) {
        // Players count from 0 in the record and from 1 in the file: index 0 gives p1_device,
        // p1_mode and p1_deadzone.
        const std::string key = "p" + std::to_string(p + 1);
        o.quoted((key + "_device = ").c_str(), u.has_pad_device[p], u.pad_device[p]);
        o.quoted((key + "_mode   = ").c_str(), u.has_pad_mode[p], pad_mode_name(u.pad_mode[p]));
        o.integer((key + "_deadzone = ").c_str(), u.has_pad_deadzone[p], u.pad_deadzone[p]);
    }
    o.boolean("multitap  = ", u.has_multitap, u.multitap);
    o.boolean("multitap_analog = ", u.has_multitap_analog, u.multitap_analog);
    // The shared key follows player 1 when that player has a value of their own: with deadzone 10
    // and pad_deadzone[0] 12, both p1_deadzone and deadzone are written as 12. Otherwise the
    // stored shared value is used.
    if (u.has_deadzone || u.has_pad_deadzone[0])
        o.integer("deadzone  = ", true, u.has_pad_deadzone[0] ? u.pad_deadzone[0] : u.deadzone);
}

// Builds the whole file in memory, section by section. A TOML key belongs to the last header above
// it, so each header must be written before its keys and no key may move past the next header.
// Apart from [video] and [audio], a section appears only if it has something to hold.
std::string settings_text(const fs::path& settings_path, const UserSettings& u) {
    Out o;
    o.s << "# tanvelisk user settings - written by the launcher. Safe to hand-edit.\n"
        << "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    write_video(o, u);

    o.s << "\n[audio]\n";
    o.integer("frequency = ", u.has_frequency, u.frequency);
    o.boolean("spu_hq = ", u.has_spu_hq, u.spu_hq);

    if (u.has_rewind_pad || u.has_save_state_menu_pad || u.has_fast_forward_pad || u.has_fast_forward_toggle_pad) {
        o.s << "\n[hotkeys]\n";
        o.integer("rewind_pad = ", u.has_rewind_pad, u.rewind_pad);
        o.integer("save_state_menu_pad = ", u.has_save_state_menu_pad, u.save_state_menu_pad);
        o.integer("fast_forward_pad = ", u.has_fast_forward_pad, u.fast_forward_pad);
        o.integer("fast_forward_toggle_pad = ", u.has_fast_forward_toggle_pad, u.fast_forward_toggle_pad);
    }
    if (u.has_skip_launcher) {
        o.s << "\n[launcher]\n";
        o.boolean("skip_launcher = ", true, u.skip_launcher);
    }
    // An empty name or address counts as not chosen, so neither a bare [netplay] header nor an
    // empty string is written for it.
    const bool name = u.has_player_name && !u.player_name.empty();
    const bool lobby = u.has_lobby_url && !u.lobby_url.empty();
    if (name || lobby) {
        o.s << "\n[netplay]\n";
        o.quoted("player_name = ", name, u.player_name);
        o.quoted("lobby_url = ", lobby, u.lobby_url);
    }
    // settings_path is needed because stored paths are made relative to the folder of the settings
    // file, not to the working directory.
    auto path_text = [&](const fs::path& p) { return toml_quote_path(settings_path, p); };
    if (u.has_bios_path) {
        o.s << "\n[bios]\n";
        o.quoted("path = ", true, path_text(u.bios_path));
    }
    if (u.has_disc_path || u.has_disc_selected) {
        o.s << "\n[disc]\n";
        // The flag is tested outside as well, since arguments are evaluated before quoted() looks
        // at `has`; without the `if`, an unset path would still go through the path conversion and
        // its file system lookups.
        if (u.has_disc_path) o.quoted("path = ", true, path_text(u.disc_path));
        o.integer("selected = ", u.has_disc_selected, u.disc_selected);
    }
    if (u.has_memcard_dir || u.has_memcard_card1 || u.has_memcard_card2 || u.has_memcard_enable1 ||
        u.has_memcard_enable2) {
        o.s << "\n[memcard]\n";
        if (u.has_memcard_dir) o.quoted("dir     = ", true, path_text(u.memcard_dir));
        if (u.has_memcard_card1) o.quoted("card1   = ", true, path_text(u.memcard_card1));
        if (u.has_memcard_card2) o.quoted("card2   = ", true, path_text(u.memcard_card2));
        o.boolean("enable1 = ", u.has_memcard_enable1, u.memcard_enable1);
        o.boolean("enable2 = ", u.has_memcard_enable2, u.memcard_enable2);
    }
    write_controller(o, u);
    if (u.has_language) {
        o.s << "\n[localization]\n";
        o.quoted("language = ", true, u.language);
    }
    if (u.has_timing_mode || u.has_timing_extra_early || u.has_timing_extra_late) {
        o.s << "\n[lorrisk_timing]\n";
        o.quoted("mode = ", u.has_timing_mode, u.timing_mode);
        o.integer("extra_early = ", u.has_timing_extra_early, u.timing_extra_early);
        o.integer("extra_late = ", u.has_timing_extra_late, u.timing_extra_late);
    }
    return o.s.str();
}

void create_parent(const fs::path& settings_path) {
    const fs::path parent = settings_path.parent_path();
    // A bare file name has no parent part and goes into the working directory, so there is nothing
    // to create.
    if (parent.empty()) return;
    std::error_code ec;
    fs::create_directories(parent, ec);   // a failure shows when the file is written
}

bool replace_file(const fs::path& path, const std::string& text) {
    return fs_write_file_atomic(path.string(), text.data(), text.size());
}

// A carriage return does not count as blank, so the caller strips it from the line first.
bool blank_or_empty(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The line without its leading blanks (space or tab).
std::string_view trim_front(const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos ? std::string_view() : std::string_view(line).substr(i);
}

// A double bracket, as in [[item]], counts too, because an array-of-tables header also ends the
// section before it.
bool is_header(const std::string& line) {
    const std::string_view t = trim_front(line);
    return !t.empty() && t[0] == '[';
}

// Compares the text between the first '[' and the first ']' as a whole. "[controller]  # pads"
// matches, while "[controller.p1]" and "[[controller]]" do not.
bool is_controller_header(const std::string& line) {
    if (!is_header(line)) return false;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    return close != std::string::npos && close > open && line.compare(open + 1, close - open - 1, "controller") == 0;
}

// Reads settings.toml for the line surgery. A missing file is empty text; an existing file that
// cannot be read (no permission, a folder, too large) is refused, so that it is never replaced
// by a file holding only [controller].
bool read_existing(const fs::path& path, const char* key, std::string& text) {
    // Cleared up front, so both the missing file and a refused one leave the caller with empty
    // text; the return value tells them apart.
    text.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before `ec`, because the library may set an error code for a missing file as well,
    // and that case has to succeed.
    if (st.type() == fs::file_type::not_found) return true;
    std::string error;
    std::vector<uint8_t> bytes;
    bool truncated = false;
    if (ec) {
        error = ec.message();
    } else if (st.type() != fs::file_type::regular) {
        error = "not a regular file";
    } else if (!fs_read_file(path.string(), bytes, kMaxSettingsBytes, &error, &truncated)) {
        // error set by the reader
    } else if (truncated) {
        // The reader reports success for a file cut at the limit. Using the part that was read
        // would drop the rest of the file when it is written back.
        error = "larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
    } else {
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    std::fprintf(stderr,
                 "tanvelisk: %s cannot be read (%s); [controller] %s was not saved and the file was left as it is\n",
                 path.string().c_str(), error.c_str(), key);
    return false;
}

}  // namespace

// Builds the text from the record alone and does not read the old file, so hand-written comments
// and keys without a field in the record are not carried over. The folder is made first because
// the write needs it.
bool user_settings_write(const fs::path& settings_path, const UserSettings& settings) {
    create_parent(settings_path);
    return replace_file(settings_path, settings_text(settings_path, settings));
}

// Edits text rather than a parsed table, so that comments, order and spacing elsewhere survive. It
// reads the file, splits it into lines, finds the [controller] section, changes or adds one line,
// then joins the lines and replaces the file in one write.
bool user_settings_write_controller(const fs::path& settings_path, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    std::string text;
    if (!read_existing(settings_path, key, text)) return false;
    // The key goes into the file as given, without quotes or escapes, so it has to be a valid bare
    // TOML key.
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    // Lines without their line ends; a CR LF file is written back with LF only.
    std::vector<std::string> lines;
    // Splitting drops this detail: "a\n" and "a" both give one line. It is kept here so that
    // join() can restore the ending.
    const bool ended_with_newline = !text.empty() && text.back() == '\n';
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Steps over the line feed. For a last line without one, nl is text.size(), so pos ends
        // past the text and the loop stops.
        pos = nl + 1;
    }
    auto join = [&](bool final_newline) {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || final_newline) out += '\n';
        }
        return out;
    };

    size_t header = 0;
    while (header < lines.size() && !is_controller_header(lines[header])) ++header;
    std::string out;
    // No [controller] section exists, so one is added at the end. The text must first end in a
    // line feed, or the header would not be set off from the last line.
    if (header == lines.size()) {
        out = join(ended_with_newline);
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        // The section runs to the next header or the end of the file; keys beyond `end` belong to
        // other tables and must not be touched.
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        // Starts at the header, so that in an empty section the new line lands right below it.
        size_t last_nonblank = header;
        bool replaced = false;
        for (size_t i = header + 1; i < end && !replaced; ++i) {
            if (blank_or_empty(lines[i])) continue;
            // Comment lines count here too, so an added key goes below them.
            last_nonblank = i;
            const std::string_view t = trim_front(lines[i]);
            if (t[0] == '#') continue;
            const std::string_view k(key);
            if (t.substr(0, k.size()) == k && (t.substr(k.size(), 2) == " =" || t.substr(k.size(), 1) == "=")) {
                // The whole line is replaced, including its indentation and any comment after the
                // value. `t` still points into the old text and must not be used after this.
                lines[i] = new_line;
                replaced = true;
            }
        }
        if (!replaced) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_nonblank + 1), new_line);
        }
        out = join(ended_with_newline);
    }
    return replace_file(settings_path, out);
}

// Adds neither quotes nor escapes; settings_text passes the result to quoted(), which does both.
std::string toml_quote_path(const fs::path& settings_path, const fs::path& path) {
    std::string text = make_base_relative_path(path, settings_path.parent_path()).string();
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

fs::path make_base_relative_path(const fs::path& path, const fs::path& base) {
    // The base is empty when the settings path is a bare file name; the path is then kept as
    // given.
    if (path.empty() || base.empty()) return path;
    if (path.native()[0] != '/') return path;
    std::error_code ec;
    // Both sides are resolved the same way, links and ".." included, so that two spellings of one
    // folder compare equal. The weak form accepts paths whose last parts do not exist yet. If
    // either lookup fails, the path is kept as given.
    const fs::path canon_base = fs::weakly_canonical(base, ec);
    if (ec) return path;
    const fs::path canon_path = fs::weakly_canonical(path, ec);
    if (ec) return path;
    const fs::path rel = canon_path.lexically_relative(canon_base);
    // A first component of ".." means the path lies outside base. With base /data/app,
    // /data/app/bios/a.bin becomes bios/a.bin, while /data/cards would be ../cards and so stays
    // absolute. Comparing a whole component keeps a folder named "..x" inside.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path;
    return rel;
}
