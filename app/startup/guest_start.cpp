/*
 * Takes a prepared console to running guest code. guest_start_step resets the CPU, settles the
 * BIOS mode, loads hotkeys and save-state settings, binds the shared CPU state to its users, arms
 * the traces and enters the scheduler. netplay_step is the gate for online play: it lets an
 * offline launch through and otherwise checks the disc and the bind address before netplay_start.
 * Environment variables are read here, and those for the BIOS mode override the configuration.
 */
#include "app/startup/guest_start.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup/disc_choice.h"
#include "app/frontend/controller_source.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_keymap.h"
#include "app/frontend/pad_mapping.h"
#include "app/frontend/netplay_admission.h"
#include "app/startup/startup.h"
#include "runtime/trace/devtrace.h"
#include "diagnostics/diag_context.h"
#include "runtime/trace/parity_trace.h"
#include "platform/env.h"
#include "runtime/cdrom/disc_inspect.h"
#include "runtime/config/game_config.h"
#include "runtime/core/aux_tag.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/run_loop.h"
#include "runtime/devices/irq.h"
#include "runtime/machine/machine.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/savestate/disc_token.h"
#include "runtime/savestate/launch_mode.h"
#include "runtime/savestate/launch_seams.h"
#include "runtime/savestate/slot_files.h"

namespace fs = std::filesystem;

namespace {

bool env_on(const char* name) { return env_truth(std::getenv(name), EnvRule::NonZero); }

// PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO replace the configured values when set.
void env_on_off(const char* name, bool& value) {
    if (const char* v = std::getenv(name)) value = env_truth(v, EnvRule::NonZero);
}

// Used for log lines only; "?" stands in when there is no active backend or it has no id.
const char* image_id() {
    const BiosBackend* b = bios_backend_active();
    return b && b->descriptor->image_id ? b->descriptor->image_id : "?";
}

// Overrides are written back into ctx, so later readers see the values in force. What was asked
// for and what the image can do are then combined by savestate_mode_flags, and a missing anchor
// only produces a message, not a failed start.
void configure_bios_hle(StartupContext& ctx) {
    env_on_off("PSX_BIOS_HLE", ctx.bios_hle);
    env_on_off("PSX_BIOS_HLE_KEEP_INTRO", ctx.bios_hle_keep_intro);
    const LaunchModeFlags f = savestate_mode_flags({ctx.bios_hle, ctx.bios_hle_keep_intro, ctx.fast_boot,
                                                    psx_bios_image.deliver_event_ret != 0,
                                                    psx_bios_image.shell_entry_phys != 0, ctx.entry_pc != 0});
    if (f.kernel_tier_unavailable)
        std::printf("tanvelisk: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n", image_id());
    if (f.boot_skip_unavailable)
        std::printf("tanvelisk: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image_id());
    // Must come before the summary line, which prints the boot mode actually in effect and not the
    // one requested.
    hle_bios_configure(f.hle_enable, f.boot_skip);
    std::printf("tanvelisk: bios_backend=%s  bios_boot=%s  image=%s\n", bios_mode_name(),
                hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image_id());
}

void load_hotkeys(const StartupContext& ctx) {
    std::error_code ec;
    // The file in the base folder wins over one in the working folder, and null is passed when
    // neither exists. The error_code overload keeps a failing lookup from throwing.
    const fs::path in_base = fs::path(ctx.base_dir) / "config.ini";
    if (!ctx.base_dir.empty() && fs::exists(in_base, ec)) host_keymap_load(in_base.string().c_str());
    else if (fs::exists("config.ini", ec)) host_keymap_load("config.ini");
    else host_keymap_load(nullptr);
}

void configure_save_states(const StartupContext& ctx) {
    // Without an entry address save states are not configured, and PSX_LOAD_SLOT is ignored too.
    if (ctx.entry_pc == 0) return;
    // The token is the disc number counted from 1, or 0 for a title with fewer than two discs.
    // register_disc_list can change selected_disc, so devices_step has to come first for the token
    // to name the booted disc.
    savestate_set_disc_token(ctx.disc_list.size() >= 2 ? ctx.selected_disc : 0);
    const BiosBackend* own = bios_backend_first_with_code();
    // Compared by pointer: the active backend has to be the very first one with code, not just any
    // with code. A null result is ruled out first, since two nulls would compare equal.
    const bool own_image = own != nullptr && bios_backend_active() == own;
    savestate_configure(ctx.memcard_dir.c_str(), bios_image_wordsum, ctx.entry_pc, own_image ? "openbios" : "scph1001",
                        own != nullptr ? own->descriptor->image_wordsum : 0);
    const int slot = load_slot_from_env(std::getenv("PSX_LOAD_SLOT"));
    // Requested after savestate_configure, which supplies the folder and image details. The line
    // is printed only when the request answers 1.
    if (slot >= 0 && savestate_request_load(slot) == 1) std::printf("tanvelisk: PSX_LOAD_SLOT=%d staged\n", slot);
}

}  // namespace

void arm_traces_from_env() {
    const bool parity = env_on("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_uint_or("PSX_PARITY_TCB", 0xA000E35C);
        const uint32_t trigger = env_uint_or("PSX_PARITY_TRIGGER", 0x800CD3F8);
        uint32_t words[6];
        const int count = parity_watch_words(std::getenv("PSX_PARITY_WATCH"), words);
        parity_configure(tcb, trigger, 136, 0, words, count);
        parity_enable(1);
        std::printf("tanvelisk: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    // The parity trace also turns on the device-event trace, whether or not PSX_DEVTRACE is set.
    if (parity || env_on("PSX_DEVTRACE")) {
        devtrace_enable(1);
        std::printf("tanvelisk: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

// Answers -1 for no slot: null or empty text, or a number outside 0 to 11. "7" gives 7 and "12"
// gives -1. strtol clamps a number too large for long, so that ends as -1 as well.
int load_slot_from_env(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return v >= 0 && v <= 11 ? int(v) : -1;
}

// Fills words from a comma-separated list and returns how many were given; null or empty text
// gives the six defaults. "0x80010000,,16" stores 0x80010000 and 16 and returns 2, because empty
// pieces are skipped. Base 0 accepts hexadecimal, decimal and octal with a leading 0. Entries past
// the sixth are ignored.
int parity_watch_words(const char* text, uint32_t words[6]) {
    static const uint32_t defaults[6] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
    // Every word is set first, so those beyond the returned count hold defaults and are never
    // uninitialised.
    for (int i = 0; i < 6; ++i) words[i] = defaults[i];
    if (text == nullptr || *text == '\0') return 6;
    int count = 0;
    const std::string s = text;
    size_t at = 0;
    // at may equal the size, where substr still gives an empty piece; one past that ends the loop
    // before substr could throw.
    while (at <= s.size() && count < 6) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        const std::string piece = s.substr(at, comma - at);
        if (!piece.empty()) words[count++] = uint32_t(std::strtoul(piece.c_str(), nullptr, 0));
        at = comma + 1;
    }
    return count;
}

bool netplay_step(StartupContext& ctx) {
    if (!ctx.netplay.enabled) return true;
    if (!ctx.disc_path.empty()) {
        const NetplayDiscRequirements req = disc_netplay_requirements(ctx.disc_path);
        const DiscInspection insp = disc_inspect(ctx.disc_path, expected_disc_game_id(ctx.disc_path, ctx.game_id), 0,
                                                 false, false, &req);
        // Stored before the test below, so it also holds the fingerprint of a disc that is then
        // refused.
        netplay_disc_fingerprint = insp.toc_fingerprint;
        if (insp.toc_fingerprint.empty() || !insp.netplay_ok) {
            // The most specific reason wins: the netplay message, then the general one, then a
            // fixed text.
            const std::string why = !insp.netplay_message.empty() ? insp.netplay_message
                                    : !insp.message.empty()        ? insp.message
                                                                   : "TOC fingerprint missing or policy failed";
            std::fprintf(stderr, "tanvelisk: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         why.c_str());
            return false;
        }
    } else {
        std::fprintf(stderr, "tanvelisk: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                             "supported .cue dump)\n");
        return false;
    }
    if (ctx.netplay.bind[0] == '\0') {
        std::fprintf(stderr, "tanvelisk: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     ctx.netplay.bind, ctx.netplay.peer, ctx.netplay.session_id);
        return false;
    }
    if (ctx.game_config && ctx.game_config->defaults.guest_cycle_scale != 1)
        std::printf("tanvelisk: netplay requires guest_cycle_scale %u on every peer\n",
                    ctx.game_config->defaults.guest_cycle_scale);
    const int code = netplay_start(&ctx.netplay);
    report_netplay_start_failure(code, ctx.netplay);
    return false;
}

bool guest_start_step(StartupContext& ctx) {
    machine_cpu_reset();
    configure_bios_hle(ctx);
    // 0xBFC00000 is the MIPS reset vector, so the guest starts in the BIOS ROM even when entry_pc
    // is set; that address goes to save states and the self-check instead. It is written after the
    // CPU reset, so the reset cannot overwrite it.
    g_cpu.pc = 0xBFC00000;
    // Sets only the BEV bit, as after a hardware reset, which sends exceptions to the ROM vectors
    // until the BIOS has installed its own in RAM.
    g_cpu.cop0[COP0_SR] = 0x00400000;
    load_hotkeys(ctx);
    configure_save_states(ctx);

    // These calls hand out addresses inside g_cpu, not copies, so the CPU state has to stay this
    // one object for the whole run. They come before scheduler_run, so the bindings are in place
    // at the first guest instruction.
    aux_tag_ptr_set(&g_cpu.cop0[COP0_SR]);
    irq_bind_cause_word(&g_cpu.cop0[COP0_CAUSE]);
    set_guest_frame_counter(&cur_frame, &g_cpu);
    diag_set_cpu_context(&g_cpu);
    selfcheck_init(&g_cpu, bios_image_wordsum, ctx.entry_pc);

    std::printf("tanvelisk runtime: executing from PC=0x%08X\n", g_cpu.pc);
    std::printf("tanvelisk: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // Flushed because the guest runs next and buffered lines could otherwise appear late or be
    // lost.
    std::fflush(stdout);
    arm_traces_from_env();
    // Control stays in the scheduler for the whole run, so true is returned only once it has come
    // back.
    scheduler_run(&g_cpu);
    return true;
}
