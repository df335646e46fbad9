// Reader of the per-title defaults sections of game.toml. Every rejected value ends the load with
// a message naming its section and key; the TOML reader's own type errors travel the same way.
#include "runtime/config/game_defaults.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <fmt/format.h>
#include "runtime/config/base_path.h"
#include "runtime/config/config_value.h"
#include "runtime/config/setting_parsers.h"
#include "runtime/config/toml_access.h"

namespace fs = std::filesystem;

namespace {

// A section present in the document; it must be a table.
const toml::value* find_section(const toml::value& root, const char* name) {
    // A missing section gives null, which the caller takes as nothing to read. For a present one,
    // as_table is called just for its type check: it throws when the document holds, say, video =
    // 3, so the readers below can rely on having a table.
    const toml::value* s = find_key(root, name);
    if (s) (void)s->as_table();
    return s;
}

// Range and name failures in this file leave through here as std::runtime_error. Because it never
// returns, callers need no return or else after it, and the statements that follow a failed test
// can count on a valid value.
[[noreturn]] void reject(std::string message) { throw std::runtime_error(std::move(message)); }

// Formats a message whose only placeholder is the rejected value.
template <typename T>
[[noreturn]] void reject_value(const char* message, const T& value) {
    // The message arrives as a function parameter, so fmt cannot check it at compile time and
    // needs fmt::runtime. A placeholder that does not suit the type of value would surface only
    // when a value is rejected, as a formatting exception in place of the intended message.
    reject(fmt::format(fmt::runtime(message), value));
}

// An absent key leaves out as it was, so the default from the struct stands. A value of another
// type, such as 1 or "true", is not converted: as_boolean throws.
void read_bool(const toml::value& t, const char* key, bool& out) {
    if (const toml::value* v = find_key(t, key)) out = v->as_boolean();
}

// As read_bool, but has records that the key was present. That lets a later consumer tell an
// explicit false from a default nobody set. The flag is raised after the conversion, so a wrong
// type throws before it changes.
void read_bool_flag(const toml::value& t, const char* key, bool& out, bool& has) {
    if (const toml::value* v = find_key(t, key)) {
        out = v->as_boolean();
        has = true;
    }
}

// The result says whether the key was present, not whether the text is usable: an empty string
// still returns true. Callers for which empty means unset test for that themselves. When the key
// is absent, out keeps its earlier content.
bool read_string(const toml::value& t, const char* key, std::string& out) {
    const toml::value* v = find_key(t, key);
    if (!v) return false;
    out = v->as_string().str;
    return true;
}

// An integer key tested on its full 64-bit value.
template <typename T>
bool read_int_range(const toml::value& t, const char* key, int64_t lo, int64_t hi, const char* message, T& out) {
    // The limits are compared before the value is narrowed to T. A debug_port of 65536 is
    // therefore rejected, whereas casting to 16 bits first would turn it into 0 and let it pass.
    // Both limits are inclusive, and out is untouched on failure or absence.
    const toml::value* v = find_key(t, key);
    if (!v) return false;
    const int64_t n = v->as_integer();
    if (n < lo || n > hi) reject_value(message, n);
    out = static_cast<T>(n);
    return true;
}

// An integer key of which only the low 32 bits are kept and tested.
bool read_u32_low(const toml::value& t, const char* key, uint32_t& out) {
    // The cast wraps modulo 2^32, so -1 arrives as 4294967295. Callers that need a range test it
    // on the wrapped value after this returns true; the others store the bits as they are.
    const toml::value* v = find_key(t, key);
    if (!v) return false;
    out = static_cast<uint32_t>(v->as_integer());
    return true;
}

// Turns a setting's text into its numeric code by walking the list in order. The comparison is
// exact, so "FXAA" does not match "fxaa". Several texts may share a code, which is how aliases are
// made. An absent key keeps the default; text outside the list throws.
template <typename T>
void read_text_code(const toml::value& t, const char* key, std::initializer_list<TextCode> codes,
                    const char* message, T& out) {
    std::string text;
    if (!read_string(t, key, text)) return;
    for (const TextCode& c : codes) {
        if (text == c.text) {
            out = static_cast<T>(c.code);
            return;
        }
    }
    reject_value(message, text);
}

// An internal-resolution value: an integer 2..8640 or a preset name / decimal text.
void read_resolution(const toml::value& t, const char* key, const char* message, int32_t& out) {
    // The integer test comes first because the two forms follow different rules: a number is taken
    // as a line count and bounded here, while text is left to resolution_name_to_lines. A float,
    // boolean or other type falls through to the final reject. The message is passed on as it
    // stands, without formatting, so it must not rely on a placeholder.
    const toml::value* v = find_key(t, key);
    if (!v) return;
    if (v->is_integer()) {
        const int64_t n = v->as_integer();
        // The lower bound is 2 because 1, 0 and -1 are codes in the stored field, for native, not
        // set and display. Accepting a plain 1 would make a line count look like the native
        // preset.
        if (n < 2 || n > 8640) reject(message);
        out = static_cast<int32_t>(n);
        return;
    }
    // The parsed number goes to a local first, so out changes only once the name has been
    // accepted.
    int32_t lines = 0;
    if (v->is_string() && resolution_name_to_lines(v->as_string().str.c_str(), lines)) {
        out = lines;
        return;
    }
    reject(message);
}

// Folds A to Z only and ignores the locale, so the result is the same on every machine and the
// bytes of UTF-8 text outside ASCII pass through unchanged. The argument is a copy, so the
// caller's string keeps its case.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Shared by the settings that name a file or folder, so that memcard_dir and post_shader are
// resolved by the same rule.
fs::path resolve_text_path(const std::string& text, const fs::path& project_root) {
    return resolve_against_base(project_root, fs::path(text));
}

// The persist directory becomes part of a path below the project: it must stay there.
void check_project_relative(const std::string& text) {
    // The tests work on the raw text rather than on fs::path, whose idea of an absolute path
    // depends on the platform. A game.toml is thus judged alike everywhere: "C:/x" is refused even
    // where a drive letter would be an ordinary file name. Empty text passes.
    const char* key = "runtime.overlay_capture_persist_dir";
    if (text.find('\0') != std::string::npos) reject(fmt::format("{} must not contain a NUL byte", key));
    bool absolute;
    // A colon in second place marks a drive prefix, and "c:cache" counts as absolute although no
    // separator follows, since it would be taken relative to that drive and not to the project.
    // Text without the colon is absolute when it starts with either slash, which also covers
    // "//server/share".
    if (text.size() >= 2 && text[1] == ':') {
        const char c = text[0];
        absolute = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '\\';
    } else {
        absolute = !text.empty() && (text[0] == '/' || text[0] == '\\');
    }
    if (absolute) reject(fmt::format("{} must be project-relative", key));
    size_t start = 0;
    // Walks the components between separators of both kinds. For "a/../b" the slices are "a", ".."
    // and "b", and the second one throws, even though the path as a whole would stay inside. A
    // name such as "a..b" is a single component and passes. The bound includes text.size() so that
    // the empty piece after a trailing slash ends the loop normally.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0 && end - start == 2)
            reject(fmt::format("{} must stay inside the project", key));
        start = end + 1;
    }
}

void read_localization(GameDefaults& d, const toml::value& s) {
    read_string(s, "language", d.language);
    // Read after "language" into the same field, so "default" wins when both are present.
    read_string(s, "default", d.language);
    const toml::value* langs = find_key(s, "languages");
    // A "languages" value that is not an array is ignored rather than rejected, and the list stays
    // empty.
    if (!langs || !langs->is_array()) return;
    for (const toml::value& e : langs->as_array()) {
        GameLanguage lang;
        // An entry without a code, or with an empty one, is skipped while the rest are still read.
        // A code that is not a string throws. Duplicate codes are kept in document order.
        if (!read_string(e, "code", lang.code) || lang.code.empty()) continue;
        // A missing label falls back to the code, so { code = "fr" } is listed as "fr". A label
        // that is present but empty stays empty.
        if (!read_string(e, "label", lang.label)) lang.label = lang.code;
        d.languages.push_back(std::move(lang));
    }
}

void read_runtime(GameDefaults& d, const toml::value& s, const fs::path& root) {
    // Writes the same field as [localization]. That section is read earlier, so a language given
    // here replaces it.
    read_string(s, "language", d.language);
    if (read_int_range(s, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}", d.debug_port))
        d.has_debug_port = true;
    if (read_string(s, "window_title", d.window_title)) d.has_window_title = true;
    std::string controller;
    if (read_string(s, "controller", controller)) {
        // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock". The
        // message for a rejected name shows the lowered text too.
        controller = ascii_lower(controller);
        if (controller != "dualshock" && controller != "digital")
            reject_value("[runtime] controller must be 'digital' or 'dualshock', got '{}'", controller);
        d.controller = controller;
        d.has_controller = true;
    }
    std::string text;
    if (read_string(s, "memcard_dir", text)) {
        d.memcard_dir = resolve_text_path(text, root);
        d.has_memcard_dir = true;
    }
    if (read_string(s, "disc_speed", d.disc_speed)) d.has_disc_speed = true;
    if (read_int_range(s, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}",
                       d.instant_max_per_frame))
        d.has_instant_max_per_frame = true;
    warm_cd_routes_read_runtime(d, s);
    read_bool(s, "fast_boot", d.fast_boot);
    read_bool(s, "openbios", d.openbios);
    read_bool(s, "bios_hle", d.bios_hle);
    read_bool(s, "bios_hle_keep_intro", d.bios_hle_keep_intro);
    read_bool(s, "hide_hidden_mod_features", d.hide_hidden_mod_features);
    read_bool(s, "hle_scheduler", d.hle_scheduler);
    read_bool(s, "overlay_cache", d.overlay_cache);
    read_bool(s, "overlay_capture_history", d.overlay_capture_history);
    // The text is stored first and checked afterwards. That order is harmless for a load that
    // succeeds, because a failed check throws out of the whole parse.
    if (read_string(s, "overlay_capture_persist_dir", d.overlay_capture_persist_dir))
        check_project_relative(d.overlay_capture_persist_dir);
    read_bool_flag(s, "turbo_loads", d.turbo_loads, d.has_turbo_loads);
    read_bool_flag(s, "offer_turbo_loads", d.offer_turbo_loads, d.has_offer_turbo_loads);
    read_bool(s, "turbo_audio_sink", d.turbo_audio_sink);
    read_bool(s, "idle_skip", d.idle_skip);
    // An empty command leaves the flag false, so "" in the file reads the same as a missing key.
    if (read_string(s, "overlay_autocompile_cmd", d.overlay_autocompile_cmd))
        d.has_overlay_autocompile_cmd = !d.overlay_autocompile_cmd.empty();
    if (read_string(s, "overlay_autocompile_cmd_tcc", d.overlay_autocompile_cmd_tcc))
        d.has_overlay_autocompile_cmd_tcc = !d.overlay_autocompile_cmd_tcc.empty();
    read_string(s, "overlay_backend", d.overlay_backend);

    // Two spellings are accepted: text, parsed by config_hex_field, or a TOML integer. The integer
    // is tested against the 32-bit range before narrowing, so a larger number cannot wrap round
    // into an acceptable address.
    if (const toml::value* v = find_key(s, "overlay_region_floor")) {
        uint32_t floor;
        if (v->is_string()) {
            floor = config_hex_field(v->as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = v->as_integer();
            if (n < 0 || n > int64_t(0xFFFFFFFF))
                reject_value("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                             "KSEG0/KSEG1 prefix allowed): {}", n);
            floor = static_cast<uint32_t>(n);
        }
        // Removes the segment prefix and the low 16 bits before the range test, so the floor is
        // judged by its 64 KiB block. For 0x80010000 the result is 0x10000, the lowest block
        // allowed; 0x8000FFFF gives 0 and is rejected; 0x807FFFFF gives 0x7F0000, the highest. The
        // value stored is the unmasked one, so users of the field must still expect a prefix and
        // low bits.
        const uint32_t masked = floor & 0x1FFF0000u;
        if (masked < 0x10000u || masked > 0x7F0000u)
            reject_value("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                         "KSEG0/KSEG1 prefix allowed): 0x{:08X}", floor);
        d.overlay_region_floor = floor;
        d.has_overlay_region_floor = true;
    }
    if (const toml::value* v = find_key(s, "overlay_native_block")) {
        // The elements must be strings: a bare number in the array makes as_string throw. Order
        // and duplicates are kept.
        for (const toml::value& e : v->as_array())
            d.overlay_native_block.push_back(config_hex_field(e.as_string().str, "runtime.overlay_native_block"));
    }
}

void read_lorrisk_timing(GameDefaults& d, const toml::value& s) {
    // Set as soon as the section exists, even if it is empty, so its presence alone can be told
    // from the default values.
    d.has_timing_section = true;
    std::string mode;
    // The mode is lowered but not compared with any list here, so an unknown word is stored and
    // reaches whoever reads timing_mode.
    if (read_string(s, "mode", mode)) d.timing_mode = ascii_lower(mode);
    // The presence test is needed because game_timing_section_parse treats a missing key as an
    // error. With it, each of the two keys may be left out and keeps its default of 0.
    if (find_key(s, "extra_early")) d.timing_extra_early = game_timing_section_parse(s, "extra_early");
    if (find_key(s, "extra_late")) d.timing_extra_late = game_timing_section_parse(s, "extra_late");
}

void read_timing(GameDefaults& d, const toml::value& s) {
    if (const toml::value* v = find_key(s, "guest_cycle_scale")) {
        // Tested as 64 bits before the cast, so neither a negative number nor one above 32 bits
        // can wrap into 1..64.
        const int64_t n = v->as_integer();
        if (n < 1 || n > 64) reject("[timing] guest_cycle_scale must be 1..64");
        d.guest_cycle_scale = static_cast<uint32_t>(n);
    }
    read_bool(s, "guest_cycle_scale_gated", d.guest_cycle_scale_gated);
    cycle_scale_gate_read_timing(d, s);
}

void read_video(GameDefaults& d, const toml::value& s, const fs::path& root) {
    read_int_range(s, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", d.supersampling);
    read_int_range(s, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                   d.depth24_trailing_margin);
    read_resolution(s, "internal_resolution",
                    "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines",
                    d.internal_resolution);
    read_bool(s, "dynamic_resolution", d.dynamic_resolution);
    read_resolution(s, "dynamic_resolution_min",
                    "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines",
                    d.dynamic_resolution_min);
    read_int_range(s, "resolution_reference_lines", 120, 1024,
                   "[video] resolution_reference_lines out of range (120..1024): {}", d.resolution_reference_lines);
    read_int_range(s, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", d.window_width);
    read_bool(s, "antialiasing", d.antialiasing);
    read_text_code(s, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
                   "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", d.antialiasing_mode);
    if (find_key(s, "bloom")) {
        const double v = toml_number_as_double(s, "bloom");
        // Written as a negated "inside the range" so that nan is rejected as well. Every
        // comparison with nan is false, so a test of v < 0.0 || v > 2.0 would let it through.
        if (!(v >= 0.0 && v <= 2.0)) reject_value("[video] bloom out of range (0.0..2.0): {}", v);
        d.bloom = static_cast<float>(v);
    }
    std::string text;
    // Empty text leaves post_shader as an empty path. Resolving it would risk naming the project
    // folder as the shader.
    if (read_string(s, "post_shader", text) && !text.empty()) d.post_shader = resolve_text_path(text, root);
    if (find_key(s, "supersample")) {
        const double v = toml_number_as_double(s, "supersample");
        if (!(v >= 1.0 && v <= 4.0)) reject_value("[video] supersample out of range (1.0..4.0): {}", v);
        // Stored in thousandths, and adding a half before the cast rounds to the nearest one: 1.5
        // becomes 1500. Without it, a product that falls just below a whole number in binary would
        // be cut to the thousandth beneath.
        d.supersample = static_cast<uint32_t>(v * 1000.0 + 0.5);
    }
    read_text_code(s, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
                   "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", d.texture_filtering);
    read_text_code(s, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
                   "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", d.fmv_filter);
    read_text_code(s, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
                   "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", d.renderer);
    read_bool(s, "offer_vulkan", d.offer_vulkan);
    read_bool(s, "geometry_correction", d.geometry_correction);
    read_bool(s, "perspective_texturing", d.perspective_texturing);
    read_bool(s, "pgxp_cpu_mode", d.pgxp_cpu_mode);
    if (find_key(s, "pgxp_tolerance")) {
        d.pgxp_tolerance = toml_number_as_double(s, "pgxp_tolerance");
        d.has_pgxp_tolerance = true;
    }
    read_bool_flag(s, "pgxp_position_fallback", d.pgxp_position_fallback, d.has_pgxp_position_fallback);
    read_bool(s, "pgxp_preserve_projection", d.pgxp_preserve_projection);
    read_bool(s, "fmv_chroma_smoothing", d.fmv_chroma_smoothing);
    read_text_code(s, "texture_lod", {{"off", 0}, {"mipmap", 1}},
                   "[video] texture_lod must be \"off\" or \"mipmap\": {}", d.texture_lod);
    uint32_t u = 0;
    if (read_u32_low(s, "anisotropic_filtering", u)) {
        // The test sees the wrapped value, so -1 arrives as 4294967295 and fails the upper limit.
        // The local u keeps a rejected number out of the field and is reused by later keys, which
        // read it only when their own key was found.
        if (u < 1 || u > 16) reject_value("[video] anisotropic_filtering must be 1..16: {}", u);
        d.anisotropic_filtering = u;
    }
    read_bool(s, "accurate_blending", d.accurate_blending);
    // "scaled" is an alias of "on"; both store 1.
    read_text_code(s, "dithering", {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}},
                   "[video] dithering must be \"on\", \"fine\" or \"off\": {}", d.dithering);
    read_bool(s, "pgxp_depth_buffer", d.pgxp_depth_buffer);
    read_bool(s, "pgxp_color_correction", d.pgxp_color_correction);
    if (find_key(s, "pgxp_depth_threshold")) d.pgxp_depth_threshold = toml_number_as_double(s, "pgxp_depth_threshold");
    read_text_code(s, "pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}},
                   "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", d.pgxp_seam);
    read_bool(s, "pgxp_mod_only", d.pgxp_mod_only);
    read_text_code(s, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
                   "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", d.crt_filter);
    read_bool(s, "scanlines", d.scanlines);
    if (find_key(s, "scanline_strength")) {
        const double v = toml_number_as_double(s, "scanline_strength");
        // Out-of-range numbers are pulled to the nearest limit instead of being rejected, unlike
        // bloom and supersample: 1.7 is stored as 1.0.
        if (!std::isnan(v)) d.scanline_strength = std::clamp(v, 0.0, 1.0);  // nan keeps the default
    }
    read_bool(s, "auto_skip_fmv", d.auto_skip_fmv);
    read_bool(s, "offer_skip_fmv", d.offer_skip_fmv);
    read_u32_low(s, "fmv_skip_total_table", d.fmv_skip_total_table);
    read_u32_low(s, "fmv_skip_movie_id", d.fmv_skip_movie_id);
    read_u32_low(s, "fmv_skip_end_total", d.fmv_skip_end_total);
    read_bool(s, "fmv_skip_no_xa", d.fmv_skip_no_xa);
    if (read_u32_low(s, "fmv_skip_no_xa_hold", u)) {
        if (u < 4 || u > 3600) reject("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        d.fmv_skip_no_xa_hold = u;
    }
    read_bool(s, "low_latency_input", d.low_latency_input);
    read_bool(s, "texture_window_batching", d.texture_window_batching);
    read_bool(s, "render_thread", d.render_thread);
    read_bool(s, "present_thread", d.present_thread);
    read_bool(s, "frame_generation", d.frame_generation);
    read_text_code(s, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
                   "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", d.frame_generation_method);
    // The words "immediate" and "vsync" are aliases of "off" and "on". "adaptive" is negative, so
    // the field has to stay signed.
    read_text_code(s, "vsync", {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}},
                   "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", d.vsync);
    read_bool(s, "frame_interpolation", d.frame_interpolation);
    if (read_u32_low(s, "frame_interpolation_fps", u)) {
        // Back to signed before the test. A value of -60 was read as 4294967236, which would pass
        // as at least 90; as an int32_t it is -60 again and is rejected. 0 is let through as the
        // code for the display's own rate.
        const int32_t fps = static_cast<int32_t>(u);
        if (fps != 0 && fps < 90) reject("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        d.frame_interpolation_fps = fps;
    }
    read_bool(s, "offer_frame_interpolation", d.offer_frame_interpolation);
    if (read_string(s, "aspect_ratio", text)) {
        int w = 0, h = 0;
        // The two numbers are copied to the struct only after the parse succeeds, so numerator and
        // denominator change together and never come from different sources.
        if (!aspect_ratio_parse(text.c_str(), w, h))
            reject_value("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                         "(e.g. \"4:3\", \"16:9\"): {}", text);
        d.aspect_ratio_num = static_cast<uint32_t>(w);
        d.aspect_ratio_den = static_cast<uint32_t>(h);
    }
}

void read_audio(GameDefaults& d, const toml::value& s) {
    read_int_range(s, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", d.buffer_ms);
    read_bool(s, "spu_hq", d.spu_hq);
}

void read_controller(GameDefaults& d, const toml::value& s) {
    // The mode keys are applied from weakest to strongest, each overwriting the last:
    // default_analog, p1_analog and p2_analog, default_mode, then p1_mode and p2_mode. With
    // p1_analog = false and default_mode = "analog", port 1 ends up analog. Moving one of these
    // blocks changes which key wins.
    if (const toml::value* v = find_key(s, "default_analog")) {
        d.p1_mode = d.p2_mode = v->as_boolean() ? kPadModeAnalog : kPadModeDigital;
        d.has_pad_mode = true;
    }
    if (const toml::value* v = find_key(s, "p1_analog")) {
        d.p1_mode = v->as_boolean() ? kPadModeAnalog : kPadModeDigital;
        d.has_pad_mode = true;
    }
    if (const toml::value* v = find_key(s, "p2_analog")) {
        d.p2_mode = v->as_boolean() ? kPadModeAnalog : kPadModeDigital;
        d.has_pad_mode = true;
    }
    std::string text;
    if (read_string(s, "default_mode", text)) {
        // Text that is not a known mode becomes analog through the fallback, and has_pad_mode is
        // still raised, so a misspelt mode counts as a choice of analog. The later p1_mode and
        // p2_mode keys behave the same way.
        d.p1_mode = d.p2_mode = static_cast<uint32_t>(pad_mode_from_text(text, kPadModeAnalog));
        d.has_pad_mode = true;
    }
    if (read_string(s, "p1_mode", text)) {
        d.p1_mode = static_cast<uint32_t>(pad_mode_from_text(text, kPadModeAnalog));
        d.has_pad_mode = true;
    }
    if (read_string(s, "p2_mode", text)) {
        d.p2_mode = static_cast<uint32_t>(pad_mode_from_text(text, kPadModeAnalog));
        d.has_pad_mode = true;
    }
    // As with the autocompile commands, an empty device name counts as not set.
    if (read_string(s, "p1_device", d.p1_device)) d.has_p1_device = !d.p1_device.empty();
    if (read_string(s, "p2_device", d.p2_device)) d.has_p2_device = !d.p2_device.empty();
    read_bool(s, "lock_mode", d.lock_mode);
    read_bool(s, "lock_device", d.lock_device);
    // The flag is what separates a chosen deadzone of 0 from no choice, since the field's default
    // is 0 as well.
    if (read_int_range(s, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", d.deadzone))
        d.has_deadzone = true;
    if (read_int_range(s, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", d.multitap_port))
        d.has_multitap_port = true;
    read_bool_flag(s, "multitap", d.multitap, d.has_multitap);
    read_bool_flag(s, "multitap_analog", d.multitap_analog, d.has_multitap_analog);
    read_bool(s, "legacy_pad_config", d.legacy_pad_config);
    if (read_string(s, "direct_shortcut", d.direct_shortcut)) {
        const std::string& sc = d.direct_shortcut;
        // Compared without lowering, so these names are case-sensitive, unlike the pad modes.
        if (sc != "rewind" && sc != "save_state_menu" && sc != "fast_forward" && sc != "fast_forward_toggle")
            reject_value("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                         "fast_forward_toggle, got '{}'", sc);
        // A shortcut has to come with its button. The button key is looked up only here, so
        // without direct_shortcut it is ignored.
        if (!read_string(s, "direct_shortcut_button", d.direct_shortcut_button))
            reject("[controller] direct_shortcut needs direct_shortcut_button");
    }
    if (read_int_range(s, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}",
                       d.anti_deadzone))
        d.has_anti_deadzone = true;
}

}  // namespace

// Matching ignores ASCII case. "hybrid" is refused outright, because returning the fallback would
// quietly give the author of the file a different mode from the one written.
int pad_mode_from_text(const std::string& text, int fallback) {
    const std::string lower = ascii_lower(text);
    if (lower == "digital") return kPadModeDigital;
    if (lower == "hybrid")
        reject("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
               "game.toml value. Use \"analog\" or \"digital\" here.");
    if (lower == "analog") return kPadModeAnalog;
    return fallback;
}

// toml::find throws when the key is missing, so callers with an optional key must test for it
// first. The limits are inclusive and are checked on the 64-bit value before it is narrowed.
uint32_t game_timing_section_parse(const toml::value& table, const std::string& key) {
    const int64_t n = toml::find(table, key).as_integer();
    if (n < 0 || n > 60) reject(fmt::format("[lorrisk_timing] {} out of range (0..60): {}", key, n));
    return static_cast<uint32_t>(n);
}

void game_config_parse_defaults(GameDefaults& defaults, const toml::value& root, const fs::path& project_root) {
    // Starting from a fresh struct clears the has_ flags and the lists. Without this a second load
    // into the same object would append its languages and native blocks to the old ones. If a
    // reader throws further down, the object is left with the sections read so far, so a caller
    // should not use it after a failure.
    defaults = GameDefaults{};
    // Sections are read in this fixed order, whatever their order in the document. It matters for
    // language, which [runtime] may overwrite after [localization]. A missing section leaves its
    // defaults in place.
    if (const toml::value* s = find_section(root, "localization")) read_localization(defaults, *s);
    if (const toml::value* s = find_section(root, "runtime")) read_runtime(defaults, *s, project_root);
    if (const toml::value* s = find_section(root, "lorrisk_timing")) read_lorrisk_timing(defaults, *s);
    if (const toml::value* s = find_section(root, "timing")) read_timing(defaults, *s);
    if (const toml::value* s = find_section(root, "video")) read_video(defaults, *s, project_root);
    if (const toml::value* s = find_section(root, "audio")) read_audio(defaults, *s);
    if (const toml::value* s = find_section(root, "controller")) read_controller(defaults, *s);
}
