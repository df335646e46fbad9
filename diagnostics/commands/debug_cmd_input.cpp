#include "diagnostics/commands/debug_cmd_input.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_input.h"
#include "runtime/core/host_frame.h"
#include "runtime/devices/pad.h"

namespace {

const char* const PAD_TYPE_ERROR = "pad_type must be -1 (automatic), 0, 1, or 2";

bool pad_type_ok(int type) { return type >= -1 && type <= 2; }

// A stick field: negative (or absent) centres it, else capped at 255.
uint8_t stick_value(int v) { return v < 0 ? 0x80 : uint8_t(v > 255 ? 255 : v); }

// The four stick fields onto the port-1 override; the override applies when any was given.
void set_sticks(DebugInputOverride& o, const char* request) {
    const int lx = json_get_int(request, "lx", -1), ly = json_get_int(request, "ly", -1);
    const int rx = json_get_int(request, "rx", -1), ry = json_get_int(request, "ry", -1);
    o.lx = stick_value(lx);
    o.ly = stick_value(ly);
    o.rx = stick_value(rx);
    o.ry = stick_value(ry);
    o.sticks_on = lx >= 0 || ly >= 0 || rx >= 0 || ry >= 0;
}

// "port" as a number; other (absent, text) gives fallback.
int port_field(const char* request, int fallback) { return json_get_int(request, "port", fallback); }

void set_host_layer(DebugInputOverride& o, const char* request) {
    uint32_t buttons = 0xFFFF;
    o.host_buttons = json_get_hex(request, "buttons", &buttons) ? uint16_t(buttons) : uint16_t(0xFFFF);
    const char* const axes[4] = {"lx", "ly", "rx", "ry"};
    for (int i = 0; i < 4; ++i) {
        const int v = json_get_int(request, axes[i], -1);
        o.host_sticks[i] = v >= 0 ? uint8_t(v > 255 ? 255 : v) : 0x80;
    }
    const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
    o.host_lt = lt >= 0 ? uint8_t(lt > 255 ? 255 : lt) : 0;
    o.host_rt = rt >= 0 ? uint8_t(rt > 255 ? 255 : rt) : 0;
    o.host_on = true;
}

void clear_port1(DebugInputOverride& o) {
    o.pad1_buttons = -1;
    o.pad1_frames = 0;
    o.sticks_on = false;
    o.pad1_type = -1;
}

// Everything but the port-2 override and the trigger override.
void clear_all_but_port2(DebugInputOverride& o) {
    o.route_playing = false;
    o.route_current = 0;
    o.route_frames_left = 0;
    clear_port1(o);
    o.lx = o.ly = o.rx = o.ry = 0x80;
    o.host_on = false;
    o.host_buttons = 0xFFFF;
    for (uint8_t& s : o.host_sticks) s = 0x80;
    o.host_lt = o.host_rt = 0;
}

void clear_port2(DebugInputOverride& o) {
    o.pad2_buttons = -1;
    o.pad2_frames = 0;
}

const char* flag(bool v) { return v ? "true" : "false"; }

void turbo_reply(int32_t id) { reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_input().turbo ? 1 : 0); }

}  // namespace

void cmd_set_input(int32_t id, const char* request) {
    DebugInputOverride& o = debug_input();
    char layer[16] = "";
    json_get_field(request, "layer", layer, sizeof layer);
    if (std::strcmp(layer, "host") == 0) {
        set_host_layer(o, request);
        return reply_ok(id);
    }
    uint32_t buttons = 0;
    if (!json_get_hex(request, "buttons", &buttons)) return reply_error(id, "missing buttons");
    const int pad_type = json_get_int(request, "pad_type", -1);
    if (!pad_type_ok(pad_type)) return reply_error(id, PAD_TYPE_ERROR);
    if (port_field(request, 0) == 2) {
        o.pad2_buttons = int32_t(buttons & 0xFFFF);
        o.pad2_frames = 0;
        return reply_ok(id);
    }
    o.pad1_type = pad_type;
    o.pad1_buttons = int32_t(buttons & 0xFFFF);
    o.pad1_frames = 0;
    set_sticks(o, request);
    const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
    o.triggers_on = lt >= 0 || rt >= 0;
    o.lt = uint8_t(clamp_int(lt, 0, 255));
    o.rt = uint8_t(clamp_int(rt, 0, 255));
    reply_ok(id);
}

void cmd_press(int32_t id, const char* request) {
    DebugInputOverride& o = debug_input();
    const int buttons = json_get_int(request, "buttons", -1);
    if (buttons < 0) return reply_error(id, "missing buttons");
    const int pad_type = json_get_int(request, "pad_type", -1);
    if (!pad_type_ok(pad_type)) return reply_error(id, PAD_TYPE_ERROR);
    const int frames = json_get_int(request, "frames", 2);
    if (port_field(request, 0) == 2) {
        o.pad2_buttons = buttons & 0xFFFF;
        o.pad2_frames = uint32_t(frames);
        return reply_ok(id);
    }
    o.pad1_type = pad_type;
    o.pad1_buttons = buttons & 0xFFFF;
    o.pad1_frames = uint32_t(frames);
    set_sticks(o, request);
    reply_ok(id);
}

void cmd_clear_input(int32_t id, const char* request) {
    DebugInputOverride& o = debug_input();
    const int port = port_field(request, 0);
    if (port == 2) {
        clear_port2(o);
        return reply_ok(id);
    }
    clear_all_but_port2(o);
    if (port == 0) clear_port2(o);
    reply_ok(id);
}

void cmd_pad_status(int32_t id, const char*) {
    const DebugInputOverride& o = debug_input();
    std::string slots;
    for (int port = 0; port < 2; ++port) {
        uint8_t sticks[4] = {};
        uint8_t negcon[3] = {};
        pad_get_sticks(port, sticks);
        pad_get_negcon(port, negcon);
        const int type = pad_get_type(port);
        char text[384];
        std::snprintf(text, sizeof text,
                      "\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s},",
                      port, unsigned(pad_get_buttons(port) & 0xFFFF), flag(pad_is_connected(port) != 0),
                      flag(type == PAD_ANALOG), type, sticks[0], sticks[1], sticks[2], sticks[3], negcon[0], negcon[1],
                      negcon[2], flag(pad_get_mode_locked(port) != 0));
        slots += text;
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",%s\"override\":%d,\"override_frames\":%d,"
                 "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
                 "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
                 "\"host_lt\":%u,\"host_rt\":%u}",
                 id, unsigned(pad_buttons_port0()), slots.c_str(), o.pad1_buttons, int32_t(o.pad1_frames), o.pad1_type,
                 o.pad2_buttons, int32_t(o.pad2_frames), o.lx, o.ly, o.rx, o.ry, flag(o.sticks_on), flag(o.host_on),
                 unsigned(o.host_buttons), o.host_sticks[0], o.host_sticks[1], o.host_sticks[2], o.host_sticks[3],
                 o.host_lt, o.host_rt);
}

// ---- Input route ----

void cmd_input_route_clear(int32_t id, const char*) {
    DebugInputOverride& o = debug_input();
    o.route_playing = false;
    o.route_steps = o.route_current = o.route_frames_left = 0;
    reply_ok(id);
}

void cmd_input_route_append(int32_t id, const char* request) {
    DebugInputOverride& o = debug_input();
    if (o.route_playing) return reply_error(id, "input route is active");
    const int frames = json_get_int(request, "frames", -1);
    if (frames <= 0) return reply_error(id, "frames must be positive");
    const int buttons = json_get_int(request, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return reply_error(id, "buttons must be a 16-bit pad word");
    if (o.route_steps >= INPUT_ROUTE_MAX_STEPS) return reply_error(id, "input route is full");
    o.route[o.route_steps++] = InputRouteStep{uint32_t(frames), uint16_t(buttons)};
    reply_printf("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, o.route_steps);
}

void cmd_input_route_start(int32_t id, const char* request) {
    DebugInputOverride& o = debug_input();
    if (o.route_steps == 0) return reply_error(id, "input route is empty");
    clear_port1(o);
    o.route_current = 0;
    o.route_frames_left = o.route[0].frames;
    const int at = json_get_int(request, "at_frame", 0);
    unsigned long long reported = cur_frame;
    o.route_start_frame = 0;
    if (at > 0 && uint64_t(at) > cur_frame) o.route_start_frame = reported = uint64_t(at);
    o.route_playing = true;
    reply_printf("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, o.route_steps, reported);
}

void cmd_input_route_stop(int32_t id, const char*) {
    DebugInputOverride& o = debug_input();
    o.route_playing = false;
    o.route_frames_left = 0;
    reply_ok(id);
}

void cmd_input_route_status(int32_t id, const char*) {
    const DebugInputOverride& o = debug_input();
    reply_printf("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                 flag(o.route_playing), o.route_steps, o.route_current, o.route_frames_left);
}

// ---- Turbo ----

void cmd_turbo(int32_t id, const char* request) {
    int value = json_get_int(request, "enabled", -1);
    if (value < 0) value = json_get_int(request, "on", -1);
    if (value < 0) return reply_error(id, "missing enabled");
    debug_input().turbo = value != 0;
    turbo_reply(id);
}

void cmd_turbo_state(int32_t id, const char*) { turbo_reply(id); }

// ---- Removed execution control ----

void cmd_pause(int32_t id, const char*) {
    reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead "
                    "of synthesizing a snapshot");
}
void cmd_continue(int32_t id, const char*) {
    reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void cmd_step(int32_t id, const char*) {
    reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                    "synchronously");
}
void cmd_run_to_frame(int32_t id, const char*) {
    reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                    "instead");
}
