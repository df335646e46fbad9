/*
 * Turns SPU and host audio state into one JSON reply per debug command. The handlers take
 * snapshots through the device getters, or copy entries out of an event ring, and then format
 * them. Long replies are built in a ReplyBuffer and sent in one go, short ones go straight through
 * reply_printf. Both event commands share events_reply and differ in entry type, count limit,
 * bytes per event and print function. Counts and lengths from a request are clamped before memory
 * is sized from them.
 */
#include "diagnostics/commands/debug_cmd_audio.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_state.h"

namespace {

using ull = unsigned long long;

// Trim values to the digits the replies print: 24 bits give one bit per voice in six hex digits,
// 20 bits give five. %06X sets only a minimum width, so an unmasked 0xFF000001 would print eight
// digits instead of 000001.
constexpr uint32_t MASK24 = 0xFFFFFF, MASK20 = 0xFFFFF;

// The audio commands answer their failures with the key "err".
void reply_err(int32_t id, const char* text) { reply_printf("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text); }

// An event ring reply: the newest count events copied by read, oldest first, in a buffer of
// per_event bytes per event copied plus 256.
template <typename Entry, typename Read, typename Print>
void events_reply(int32_t id, int count, uint64_t total, size_t per_event, Read read, Print print) {
    // count sizes this copy, so the caller must pass at least 1 and a sane upper limit; both
    // callers do so with clamp_int. Entries are copied out first and formatted afterwards from the
    // copy.
    Entry* events = static_cast<Entry*>(std::malloc(sizeof(Entry) * size_t(count)));
    if (!events) return reply_err(id, "alloc");
    const uint32_t n = read(events, uint32_t(count));
    // Sized from n, the number really copied, not from the count asked for: 10 events at 256 bytes
    // reserve 2,816. per_event must therefore cover the longest entry print can produce, its
    // separator included.
    ReplyBuffer b(size_t(n) * per_event + 256);
    if (!b.ok()) {
        // The copy is plain malloc memory with no owning object, so this early exit frees it by
        // hand, as the normal path does after the last print.
        std::free(events);
        return reply_err(id, "alloc");
    }
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, (ull)total, n);
    for (uint32_t i = 0; i < n; ++i) print(b.text, i ? "," : "", events[i]);
    report_append(b.text, "]}");
    std::free(events);
    b.send();
}

}  // namespace

void cmd_spu_status(int32_t id, const char*) {
    SpuStatusSnapshot s{};
    spu_status_get(&s);
    SpuRegsSnapshot r{};
    spu_regs_get(&r);
    // s fills the fields up to cd_underflow_frames, r those from pmon on. The arguments must stay
    // in the order of the format string, and the 64-bit counters are cast to match %llu.
    reply_printf("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
                 "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
                 "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
                 "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                 "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,"
                 "\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
                 "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
                 id, s.ctrl, s.active_mask & MASK24, s.main_l, s.main_r, s.cd_l, s.cd_r, s.key_on_count,
                 (ull)s.render_frames, (ull)s.nonzero_frames, int(s.last_peak), int(s.peak), s.cd_frames,
                 (ull)s.cd_push_frames, (ull)s.cd_overflow_frames, (ull)s.cd_underflow_frames, r.pmon & MASK24,
                 r.non & MASK24, r.eon & MASK24, r.endx & MASK24, r.irq_flag, r.irq_addr & MASK20, r.reverb_enabled,
                 r.reverb_start & MASK20, r.reverb_addr & MASK20, r.capture_pos & 0xFFF, r.noise_level,
                 r.sweep_l_mask & MASK24, r.sweep_r_mask & MASK24, r.main_sweep);
}

void cmd_spu_voices(int32_t id, const char*) {
    // A fixed size is enough because the voice count is fixed: 24 entries of about 300 characters
    // take some 7,300 bytes, and the header adds a few hundred.
    ReplyBuffer b(16384);
    if (!b.ok()) return reply_err(id, "alloc");
    SpuRegsSnapshot r{};
    spu_regs_get(&r);
    report_append(b.text,
                  "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                  "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                  "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                  id, r.ctrl, r.main_l, r.main_r, r.kon & MASK24, r.koff & MASK24, r.pmon & MASK24, r.non & MASK24,
                  r.eon & MASK24, r.endx & MASK24, r.active_mask & MASK24);
    for (uint32_t v = 0; v < 24; ++v) {
        SpuVoiceSnapshot s{};
        spu_voice_get(v, &s);
        // start and repeat count in units of 8 bytes and are scaled to byte addresses here, so
        // 0x1000 prints as 0x08000; cur_addr and loop_addr print unscaled. Mind the keys: "loop"
        // carries s.repeat, while "repeat_addr" carries s.loop_addr.
        report_append(b.text,
                      "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                      "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                      "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                      "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                      v ? "," : "", int(v), s.active, s.vol_l, s.vol_r, s.pitch, uint32_t(s.start) * 8,
                      uint32_t(s.repeat) * 8, s.adsr_lo, s.adsr_hi, s.cur_addr, s.loop_addr, s.flags, s.sample_idx,
                      s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    report_append(b.text, "]}");
    b.send();
}

void cmd_spu_ram(int32_t id, const char* request) {
    const uint32_t addr = uint32_t(json_get_int(request, "addr", 0));
    // The upper limit equals the size of the stack array below; raise both together or the read
    // could run past it.
    const int len = clamp_int(json_get_int(request, "len", 16), 1, 4096);
    uint8_t bytes[4096];
    // 0x7FFFF is the last byte of the 512 KB sound RAM. A start beyond it reads nothing and still
    // answers ok, with len 0 and an empty hex string. A negative addr became a huge unsigned value
    // above and ends up here too.
    const uint32_t n = addr > 0x7FFFF ? 0 : spu_ram_read(addr, bytes, uint32_t(len));
    // Two hex digits per byte plus 128 for the surrounding JSON: 4,096 bytes reserve 8,320.
    ReplyBuffer b(size_t(n) * 2 + 128);
    if (!b.ok()) return reply_err(id, "alloc");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, n);
    for (uint32_t i = 0; i < n; ++i) report_append(b.text, "%02X", bytes[i]);
    report_append(b.text, "\"}");
    b.send();
}

void cmd_spu_events(int32_t id, const char* request) {
    // The largest request, 4,096 events, reserves 1,048,832 bytes for the reply at 256 per event.
    // A new field in the entry below has to fit within that per-event size.
    events_reply<SpuEventEntry>(
        id, clamp_int(json_get_int(request, "count", 256), 1, 4096), spu_event_total(), 256, spu_event_read,
        [](ReportText& t, const char* sep, const SpuEventEntry& e) {
            report_append(t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                          "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                          sep, (ull)e.seq, e.frame, spu_event_name(e.kind), e.v, e.pitch, e.addr, e.adsr_lo, e.adsr_hi,
                          e.vol_l, e.vol_r);
        });
}

void cmd_spu_events_reset(int32_t id, const char*) {
    spu_event_reset();
    reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_audio_stats(int32_t id, const char*) {
    AudioStats s{};
    audio_stats_get(&s);
    // Start values for the case where the host output is not active and the call leaves them
    // alone; the reply then shows zeros and the mode "bridge-pull".
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, overflows = 0;
    bool legacy = false;
    int32_t host_rate = 0;
    const bool active =
        host_audio_stats(&fill_ms, &target_ms, &underruns, &overflows, &correction, &legacy, &host_rate);
    // Taps 0, 1 and 2 are printed as spu_out, cd_in and host, so the indices must keep that order.
    // The top-level underruns come from AudioStats, those inside "out" from the host output. The
    // queued count is raised to at least 0 before the unsigned cast, as -1 would print as
    // 4294967295.
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,"
        "\"peak\":%d,\"rate\":%u},{\"name\":\"cd_in\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
        "\"rate\":%u},{\"name\":\"host\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}],"
        "\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
        "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
        "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
        "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, (ull)s.frames[0], (ull)s.nonzero[0], (ull)s.audible[0], s.peak[0], audio_tap_rate(0), (ull)s.frames[1],
        (ull)s.nonzero[1], (ull)s.audible[1], s.peak[1], audio_tap_rate(1), (ull)s.frames[2], (ull)s.nonzero[2],
        (ull)s.audible[2], s.peak[2], audio_tap_rate(2), (ull)s.pump_calls, (ull)s.pump_skips, (ull)s.underruns,
        s.queue_hiwater, s.queue_lowater, (ull)s.mutes, (ull)s.unmutes, (ull)s.events_total, active ? 1 : 0,
        legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, (ull)underruns, (ull)overflows,
        correction, uint32_t(std::max(0, spu_output_queued())), (ull)spu_output_drops());
}

void cmd_audio_wav(int32_t id, const char* request) {
    char path[512];
    if (!json_get_field(request, "path", path, sizeof path) || path[0] == '\0') return reply_err(id, "missing path");
    const int tap = json_get_int(request, "tap", 0);
    char start_text[32];
    // Base 0 accepts decimal as well as 0x-prefixed text. Without a start field the value is -1,
    // which reaches audio_wav_dump as 0xFFFFFFFF after the cast to uint32_t.
    const long long start =
        json_get_field(request, "start", start_text, sizeof start_text) ? std::strtoll(start_text, nullptr, 0) : -1;
    // The client's path is checked before anything could be written there.
    std::string full;
    if (!debug_client_path_resolve(path, &full)) return reply_err(id, DEBUG_CLIENT_PATH_ERROR);
    // Writes to the resolved path in full, not to the client's own text. A negative result means
    // failure; 0 or more is the number of frames reported.
    const int32_t frames = audio_wav_dump(uint32_t(tap), full.c_str(), uint32_t(start));
    if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
    reply_printf("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                 (long long)frames, audio_tap_rate(uint32_t(tap)), (ull)audio_tap_total(uint32_t(tap)));
}

void cmd_audio_events(int32_t id, const char* request) {
    // Allows twice as many events as the SPU ring command but reserves only 192 bytes for each,
    // since an entry has fewer fields.
    events_reply<AudioEventEntry>(
        id, clamp_int(json_get_int(request, "count", 256), 1, 8192), audio_event_total(), 192, audio_event_read,
        [](ReportText& t, const char* sep, const AudioEventEntry& e) {
            // The cast shows a negative a as its 32-bit pattern, so -1 prints as 0xFFFFFFFF.
            report_append(t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                          sep, (ull)e.seq, (ull)e.smp, e.frame, audio_event_name(e.kind), uint32_t(e.a), e.b);
        });
}
